/*
 * Checks that each configuration call which rewrites an existing file keeps its owner, group and
 * mode, puts the new content in place by rename (a new inode), and leaves no extra names in the
 * folder. kRewrites pairs a label with a lambda so one loop can run all nine operations against
 * the same prepared file. RewriteTest works in a temporary folder from ConfFileTest, while
 * ApplianceRewriteTest goes through the sandbox to reach appliance paths, a read-only volume and a
 * small tmpfs. Other tests kill a writer mid-rewrite, plant leftover temporary names and switch
 * users, and check that failures leave the original file as it was.
 */
#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <dirent.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <ostream>
#include <string>

#include "conf_fixture.h"
#include "harness/sandbox_test.h"
#include "tavo/conf.h"
#include "tavo/err.h"

namespace {

using namespace conftest;
using tavo::harness::VolumeOptions;

// Who owns a file and its permission bits, compared in one go.
struct Owner {
    uid_t uid;
    gid_t gid;
    mode_t mode;
    // The defaulted equality compares all three fields, so one EXPECT_EQ covers owner, group and
    // mode together.
    bool operator==(const Owner &) const = default;
    friend std::ostream &operator<<(std::ostream &os, const Owner &o)
    {
        // The mode prints in octal so failure messages read like chmod arguments; std::dec
        // restores the base for anything streamed afterwards.
        return os << "uid " << o.uid << " gid " << o.gid << " mode 0" << std::oct << o.mode << std::dec;
    }
};

Owner OwnerOf(const struct stat &st)
{
    // Masking with 07777 keeps permission, setuid, setgid and sticky bits but drops the file-type
    // bits, so a regular file with 0600 compares as 0600 and not as 0100600.
    return {st.st_uid, st.st_gid, st.st_mode & 07777};
}

class RewriteTest : public ConfFileTest {
protected:
    struct stat Stat(const std::string &name = "test.conf") const
    {
        // Zero-initialised so a failed lstat returns a defined struct; the failure itself is
        // recorded by the EXPECT below.
        struct stat st {};
        // lstat does not follow links, so a symbolic link left at the name is reported as the link
        // itself, not its target.
        EXPECT_EQ(lstat(Path(name).c_str(), &st), 0);
        return st;
    }
};

// Every changing operation that rewrites an existing file.
const std::vector<std::pair<const char *, std::function<int(const char *)>>> kRewrites = {
    {"SetKeyValue", [](const char *p) { return TLIBCFileSetKeyValue(p, "k", "new", nullptr); }},
    {"SetKeys",
     [](const char *p) {
         Hash set = MakeHash({{"k", "new"}});
         // Takes the file name as the only argument, like every lambda in the table, so each test
         // can pass whatever path it has prepared.
         return TLIBCFileSetKeys(p, set.Get(), nullptr, nullptr);
     }},
    {"RemoveKey", [](const char *p) { return TLIBCFileRemoveKey(p, "k"); }},
    {"RemoveLine", [](const char *p) { return TLIBCFileRemoveLine(p, "k=old"); }},
    {"ReplaceSubStr", [](const char *p) { return TLIBCFileReplaceSubStr(p, "old", "new"); }},
    {"AddLine", [](const char *p) { return TLIBCFileAddLine(p, "k", "x=1", 0); }},
    {"SetLine", [](const char *p) { return TLIBCFileSetLine(p, "k", "k=new", 0); }},
    {"SetSection",
     [](const char *p) {
         Hash h = MakeHash({{"k", "new"}});
         // A null new name keeps the header as "s", so only the body is replaced.
         return TLIBCFileSetSection(p, "s", nullptr, h.Get(), nullptr);
     }},
    {"RemoveSection", [](const char *p) { return TLIBCFileRemoveSection(p, "s"); }},
};

TEST_F(RewriteTest, KeepsOwnerGroupAndMode)
{
    // chown to other users needs root; without it the test is skipped rather than failed.
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root: changes file owners";
    // Covers a foreign owner and group, a setgid directory-style mode (02755) and a file with no
    // write bits (0444), so the rewrite must restore special bits as well as plain permissions.
    const Owner owners[] = {{0, 4, 0600}, {1234, 5678, 0640}, {1234, 0, 02755}, {0, 0, 0444}};
    for (auto &[name, op] : kRewrites) {
        for (auto &o : owners) {
            // Rewriting the file each round gives every operation the same "[s]\nk=old\n" starting
            // point, which always has something for it to change.
            std::string path = Write("[s]\nk=old\n");
            ASSERT_EQ(chown(path.c_str(), o.uid, o.gid), 0);
            ASSERT_EQ(chmod(path.c_str(), o.mode), 0);
            // A different inode afterwards shows the content went into a new file renamed over the
            // old one rather than being written in place.
            ino_t before = Stat().st_ino;
            EXPECT_EQ(op(path.c_str()), 1) << name;
            struct stat st = Stat();
            EXPECT_NE(st.st_ino, before) << name << ": replaced by rename";
            EXPECT_EQ(OwnerOf(st), o) << name;
            // Only test.conf left means no temporary file survived the rewrite.
            EXPECT_EQ(Names(), std::vector<std::string>{"test.conf"}) << name;
        }
    }
}

// A child with other real and effective ids runs fn; its exit status.
int RunAs(uid_t uid, gid_t gid, const std::function<int()> &fn)
{
    return tavo_test::ExitStatusInChild([&] {
        // Supplementary groups are dropped first and the gid is set before the uid, because once
        // the uid is no longer root setresgid would be refused. 100 marks a failed switch and
        // cannot be confused with fn's bitmask results, which stay below 16.
        if (setgroups(0, nullptr) != 0 || setresgid(gid, gid, gid) != 0 || setresuid(uid, uid, uid) != 0)
            return 100;
        return fn();
    });
}

TEST_F(RewriteTest, AnotherUsersRewritesKeepOwnersOrFailWhole)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root: switches users";
    // World-writable so the child running as 1234 can create its temporary files and created.conf
    // in the folder.
    ASSERT_EQ(chmod(dir_.c_str(), 0777), 0);
    std::string mine = Write("k=old\n", "mine.conf");
    // Owner and group match the child's ids, so this rewrite can keep them.
    ASSERT_EQ(chown(mine.c_str(), 1234, 4321), 0);
    ASSERT_EQ(chmod(mine.c_str(), 0600), 0);
    // Its group is not the caller's: the new file could not keep it.
    std::string foreign = Write("k=old\n", "foreign.conf");
    // The child has gid 4321 and no supplementary groups, so a replacement file could not be given
    // group 1234; the rewrite must fail rather than change the group.
    ASSERT_EQ(chown(foreign.c_str(), 1234, 1234), 0);
    std::string created = Path("created.conf");
    // Each check sets its own bit, so the status names the failures: 6, for example, means the
    // AddLine check and the foreign-file check both failed.
    int status = RunAs(1234, 4321, [&] {
        // A umask of 077 would give new files 0600; the 0644 expected below shows the library sets
        // the mode itself.
        umask(077);
        int fails = 0;
        fails |= TLIBCFileSetKeyValue(mine.c_str(), "k", "new", nullptr) == 1 ? 0 : 1;
        fails |= TLIBCFileAddLine(created.c_str(), nullptr, "line", 0) == 1 ? 0 : 2;
        fails |= TLIBCFileSetKeyValue(foreign.c_str(), "k", "new", nullptr) == -1 ? 0 : 4;
        // Checked straight after the foreign rewrite, so the error is that call's.
        fails |= TLIBCErrGet() == ERR_WRITE_FAILED ? 0 : 8;
        return fails;
    });
    EXPECT_EQ(status, 0);
    EXPECT_EQ(OwnerOf(Stat("mine.conf")), (Owner{1234, 4321, 0600}));
    EXPECT_EQ(Read("mine.conf"), "k=new\n");
    // A created file is the caller's (real ids) and 0644 whatever the umask.
    EXPECT_EQ(OwnerOf(Stat("created.conf")), (Owner{1234, 4321, 0644}));
    EXPECT_EQ(Read("foreign.conf"), "k=old\n");
    // No temporary file is left, neither by the two rewrites that succeeded nor by the refused
    // one.
    EXPECT_EQ(Names(), (std::vector<std::string>{"created.conf", "foreign.conf", "mine.conf"}));
}

TEST_F(RewriteTest, RefusesADirectory)
{
    fs::create_directory(dir_ / "sub");
    for (auto &[name, op] : kRewrites) {
        // Reset before each call so the error checked is this operation's, not one left by the
        // previous operation.
        TLIBCErrSet(ERR_SUCCESS);
        EXPECT_EQ(op(Path("sub").c_str()), -1) << name;
        EXPECT_EQ(TLIBCErrGet(), ERR_OPEN_FAILED) << name;
    }
    // Nothing was created beside the folder by any of the refused calls.
    EXPECT_EQ(Names(), std::vector<std::string>{"sub"});
}

TEST_F(RewriteTest, CannotCreateInAMissingFolder)
{
    std::string path = Path("nofolder/x.conf");
    EXPECT_EQ(TLIBCFileSetKeyValue(path.c_str(), "k", "v", nullptr), -1);
    EXPECT_EQ(TLIBCErrGet(), ERR_OPEN_FAILED);
    // AddLine can create a file (see created.conf above), but not when its folder is missing.
    EXPECT_EQ(TLIBCFileAddLine(path.c_str(), nullptr, "x", 0), -1);
    EXPECT_EQ(TLIBCErrGet(), ERR_OPEN_FAILED);
}

// A writer killed at any moment of its rewrites leaves the file whole and
// at most one temporary file, which the next rewrite removes.
TEST_F(RewriteTest, AWriterKilledAtAnyPointLeavesNothingTheNextRewriteKeeps)
{
    // A 4096-byte tail after the key line gives each rewrite more to write, so kills land inside a
    // write more often.
    const std::string path = Write("k=0\n" + std::string(4096, '#') + "\n");
    const std::string tail = std::string(4096, '#') + "\n";
    int leftovers = 0;
    for (int round = 0; round < 200; ++round) {
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            // The child never leaves this loop; only the SIGKILL below ends it. Counting values 1,
            // 2, 3 makes every rewrite a real change.
            for (int i = 1;; ++i)
                TLIBCFileSetKeyValue(path.c_str(), "k", std::to_string(i).c_str(), nullptr);
        }
        // From before its first rewrite to well into its rewrites.
        usleep(static_cast<useconds_t>((round * 7919) % 3000));
        // The preceding sleep runs from 0 to 2999 µs: round 0 kills at once, round 1 waits 7919 %
        // 3000 = 1919 µs, round 2 waits 15838 % 3000 = 838 µs, spreading the kills across the
        // writer's run.
        kill(pid, SIGKILL);
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        std::string text = Read();
        // The file must still begin with "k=" and end with the untouched tail, so any reader sees
        // one complete version, never a torn one.
        ASSERT_EQ(text.rfind("k=", 0), 0u) << "round " << round;
        ASSERT_EQ(text.substr(text.find('\n') + 1), tail) << "round " << round;
        // Each name beyond test.conf is a temporary file left by the killed writer.
        leftovers += static_cast<int>(Names().size()) - 1;
        ASSERT_LE(Names().size(), 2u) << "round " << round;
    }
    // An unnamed file until it is complete: hardly ever anything is left.
    EXPECT_LE(leftovers, 20);
    // A normal rewrite afterwards must return 1 and clean up whatever the killed writers left.
    ASSERT_EQ(TLIBCFileSetKeyValue(path.c_str(), "k", "last", nullptr), 1);
    EXPECT_EQ(Names(), std::vector<std::string>{"test.conf"});
    EXPECT_EQ(Read(), "k=last\n" + tail);
}

// What a crash can leave is recognised by its name and by nobody holding
// it; the next rewrite of the same file removes it and nothing else.
TEST_F(RewriteTest, TheNextRewriteRemovesLeftoversOfTheSameFileOnly)
{
    const std::string path = Write("k=old\n");
    // Names of the form "test.conf.~tmp" plus six letters or digits, unlocked; the next rewrite of
    // test.conf removes them.
    const std::vector<std::string> leftovers = {"test.conf.~tmpAbC123", "test.conf.~tmp000000"};
    // Each of these differs from a leftover in one respect and so must survive.
    const std::vector<std::string> others = {
        "test.conf.~tmpAbC12",    // too short
        "test.conf.~tmpAbC1234",  // too long
        "test.conf.~tmpAb-123",   // not what the name is made of
        "test.conf.backup",       // the user's
        "test.conf.a1B2c3",       // an older writer's, or the user's
        "other.conf.~tmpAbC123",  // another file's
        "held.conf.~tmpAbC123",   // renamed below: a writer still holds it
    };
    for (const auto &name : leftovers)
        Write("partial", name);
    for (const auto &name : others)
        Write("kept", name);
    // "Folder" is six letters, so this name has the leftover form but is a directory, which must
    // be kept.
    mkdir(Path("test.conf.~tmpFolder").c_str(), 0755);
    // A writer at work: its temporary file is held (flock) until it is in
    // place, and stays.
    int pipeFds[2];
    ASSERT_EQ(pipe(pipeFds), 0);
    pid_t holder = fork();
    ASSERT_GE(holder, 0);
    if (holder == 0) {
        int fd = open(Path("held.conf.~tmpAbC123").c_str(), O_RDONLY);
        // flock stays on the open file across the rename, so the name test.conf.~tmpHeLd00 has the
        // leftover form yet is held.
        flock(fd, LOCK_EX);
        rename(Path("held.conf.~tmpAbC123").c_str(), Path("test.conf.~tmpHeLd00").c_str());
        close(pipeFds[0]);
        char c = 0;
        (void)!write(pipeFds[1], &c, 1);
        pause();
        _exit(0);
    }
    close(pipeFds[1]);
    char c;
    // Waiting for the byte ensures the flock and rename are done before the rewrite looks at the
    // folder.
    ASSERT_EQ(read(pipeFds[0], &c, 1), 1);
    close(pipeFds[0]);

    EXPECT_EQ(TLIBCFileSetKeyValue(path.c_str(), "k", "new", nullptr), 1);
    // The holder is killed only after the rewrite, so the lock was held throughout it.
    kill(holder, SIGKILL);
    waitpid(holder, nullptr, 0);

    std::vector<std::string> expected = {"test.conf", "test.conf.~tmpFolder", "test.conf.~tmpHeLd00"};
    for (const auto &name : others) {
        // The held.conf file no longer exists under that name; it is listed above as
        // test.conf.~tmpHeLd00.
        if (name.rfind("held", 0) != 0)
            expected.push_back(name);
    }
    // Sorted so the comparison does not depend on the order the list was built in.
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(Names(), expected);
    EXPECT_EQ(Read(), "k=new\n");
}

// On the appliance's own paths, through the sandbox.
class ApplianceRewriteTest : public SandboxTest {
protected:
    struct stat Stat(std::string_view inside) const
    {
        struct stat st {};
        // stat on the host path maps the sandbox path to the file seen from outside.
        EXPECT_EQ(stat(HostPath(inside).c_str(), &st), 0);
        return st;
    }
};

// The names in a folder, sorted; run inside the sandbox.
std::vector<std::string> Listing(const char *dir)
{
    std::vector<std::string> names;
    for (auto &e : fs::directory_iterator(dir))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

TEST_F(ApplianceRewriteTest, KeepsOwnerGroupAndMode)
{
    // The last three arguments are the mode, uid and gid that the Owner checks below expect back.
    WriteFile("/etc/ssh.conf", "k=old\n", 0600, 0, 4);
    WriteFile("/etc.defaults/user.conf", "[s]\nk=old\n", 0640, 1024, 100);
    InSandbox([] {
        EXPECT_EQ(TLIBCFileSetKeyValue("/etc/ssh.conf", "k", "new", nullptr), 1);
        Hash h = MakeHash({{"k", "new"}});
        EXPECT_EQ(TLIBCFileSetSection("/etc.defaults/user.conf", "s", nullptr, h.Get(), nullptr), 1);
    });
    EXPECT_EQ(ReadFile("/etc/ssh.conf"), "k=new\n");
    EXPECT_EQ(OwnerOf(Stat("/etc/ssh.conf")), (Owner{0, 4, 0600}));
    EXPECT_EQ(ReadFile("/etc.defaults/user.conf"), "[s]\nk=new\n");
    EXPECT_EQ(OwnerOf(Stat("/etc.defaults/user.conf")), (Owner{1024, 100, 0640}));
}

TEST_F(ApplianceRewriteTest, ReadOnlyFolderLeavesTheFileAlone)
{
    WriteFile("/volume1/app.conf", "k=old\n");
    // The volume is mounted read-only inside the sandbox, so any write there fails.
    Box().AddVolume("/volume1", {.readOnly = true});
    InSandbox([] {
        const char *path = "/volume1/app.conf";
        EXPECT_EQ(TLIBCFileSetKeyValue(path, "k", "new", nullptr), -1);
        EXPECT_EQ(TLIBCErrGet(), ERR_OPEN_FAILED);
        EXPECT_EQ(TLIBCFileAddLine(path, "k", "x", 0), -1);
        EXPECT_EQ(TLIBCErrGet(), ERR_OPEN_FAILED);
        // Nothing to change needs no write access.
        EXPECT_EQ(TLIBCFileRemoveKey(path, "absent"), 0);
        EXPECT_EQ(Listing("/volume1"), std::vector<std::string>{"app.conf"});
    });
    EXPECT_EQ(ReadFile("/volume1/app.conf"), "k=old\n");
}

TEST_F(ApplianceRewriteTest, FullVolumeLeavesTheFileAlone)
{
    WriteFile("/volume1/app.conf", "[s]\nk=old\n");
    // A 256 KiB (262144-byte) tmpfs small enough to fill completely.
    Box().AddVolume("/volume1", {.kind = VolumeOptions::Kind::Tmpfs, .sizeBytes = 256 << 10});
    InSandbox([] {
        const char *path = "/volume1/app.conf";
        {
            std::ofstream filler("/volume1/filler", std::ios::binary);
            std::string chunk(4096, 'f');
            // Writes 4096-byte chunks until the stream fails, leaving the volume with no room.
            while (filler.write(chunk.data(), chunk.size()))
                ;
        }
        // The 8192-byte value makes each rewrite need more room than is left.
        Hash set = MakeHash({{"k", "new"}, {"more", std::string(8192, 'm').c_str()}});
        struct {
            const char *name;
            std::function<int()> op;
            TAVOERR err;
        } ops[] = {
            {"SetKeyValue", [&] { return TLIBCFileSetKeyValue(path, "more", std::string(8192, 'm').c_str(), nullptr); },
             ERR_WRITE_FAILED},
            {"SetKeys", [&] { return TLIBCFileSetKeys(path, set.Get(), nullptr, nullptr); }, ERR_WRITE_FAILED},
            {"AddLine", [&] { return TLIBCFileAddLine(path, nullptr, std::string(8192, 'm').c_str(), 0); },
             ERR_WRITE_FAILED},
            {"SetSection",
             [&] { return TLIBCFileSetSection(path, "s", nullptr, set.Get(), nullptr); }, ERR_WRITE_FAILED},
        };
        for (auto &o : ops) {
            TLIBCErrSet(ERR_SUCCESS);
            // Each operation must fail with the error from its table row, and the listing must
            // show no temporary file left behind.
            EXPECT_EQ(o.op(), -1) << o.name;
            EXPECT_EQ(TLIBCErrGet(), o.err) << o.name;
            EXPECT_EQ(Listing("/volume1"), (std::vector<std::string>{"app.conf", "filler"})) << o.name;
        }
        // Frees the space so the volume is usable again before the sandbox ends.
        unlink("/volume1/filler");
    });
    // The contents are intact after all four failed rewrites.
    EXPECT_EQ(ReadFile("/volume1/app.conf"), "[s]\nk=old\n");
}

}  // namespace
