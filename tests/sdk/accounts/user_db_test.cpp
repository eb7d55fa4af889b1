// The user cache against its sources: rebuilt when a source changes (also
// twice within one second), when a file is damaged, missing, deprecated
// or not root's; the modes of the cache files and of rewritten secrets;
// and a store that could not write the files leaves no cache that claims
// to be up to date.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <map>
#include <string>

#include "accounts_fixture.h"
#include "harness/host_util.h"
#include "tavo/bdb.h"
#include "tavo/conf.h"
#include "tavo/err.h"
#include "tavo/group.h"
#include "tavo/user.h"

namespace {

using tavo::test::AccountsTest;
using tavo::test::NameOnlyUser;
using tavo::test::StoreUsers;

time_t MTime(const std::string &path)
{
    struct stat st {};
    stat(path.c_str(), &st);
    return st.st_mtime;
}

// Waits for the start of a second, so that what follows (a few
// milliseconds of work) lands within one second.
void StartOfSecond()
{
    time_t t0 = time(nullptr);
    while (time(nullptr) == t0)
        usleep(1000);
}

std::string Fullname(const char *szUser)
{
    PTAVOUSER pUser = nullptr;
    std::string name = TAVOUserGet(szUser, &pUser) == 0 ? pUser->szFullname : "(lookup failed)";
    TAVOUserFree(pUser);
    return name;
}

std::string PasswdWith(const std::string &passwd, const std::string &from,
                       const std::string &to)
{
    std::string text = passwd;
    size_t at = text.find(from);
    if (at != std::string::npos)
        text.replace(at, from.size(), to);
    return text;
}

TEST_F(AccountsTest, AChangedSourceIsSeenAtTheNextLookup)
{
    WriteAccounts();
    InSandbox([this] {
        PTAVOUSER pUser = nullptr;
        ASSERT_EQ(TAVOUserGet("user0005", &pUser), 0);
        struct {
            const char *file;
            std::string from, to;
            std::function<std::string(const TAVOUSER &)> field;
            std::string want;
        } cases[] = {
            {"/etc/passwd", "user0005:x:1104:100:User 5:", "user0005:x:1104:100:Fifth user:",
             [](const TAVOUSER &u) { return std::string(u.szFullname); }, "Fifth user"},
            {"/etc/shadow", "$6$salt$user0005hash", "$6$new$hash",
             [](const TAVOUSER &u) { return std::string(u.szPasswd); }, "$6$new$hash"},
            {"/etc/tavouser.conf", "user0005:0:user0005@example.com", "user0005:0:five@example.org",
             [](const TAVOUSER &u) { return std::string(u.szMail); }, "five@example.org"},
        };
        for (auto &c : cases) {
            SCOPED_TRACE(c.file);
            std::string text = tavo_test::ReadFile(c.file);
            ASSERT_NE(text.find(c.from), std::string::npos);
            text.replace(text.find(c.from), c.from.size(), c.to);
            tavo_test::WriteFile(c.file, text);
            ASSERT_EQ(TAVOUserGet("user0005", &pUser), 0);
            EXPECT_EQ(c.field(*pUser), c.want);
        }
        TAVOUserFree(pUser);

        // The privilege file.
        tavo_test::WriteFile("/etc/tavoappprivilege.conf", "user0005:TAVO.FTP\n");
        PTLIBSZLIST pList = TLIBUserPrivilegeGet("user0005");
        ASSERT_NE(pList, nullptr);
        ASSERT_EQ(pList->nItem, 1);
        EXPECT_STREQ(TLIBCSzListGet(pList, 0), "TAVO.FTP");
        TLIBCSzListFree(pList);
    });
}

// Whole-second times cannot tell two changes within one second apart: the
// cache synchronised in that second must not count as fresh.
TEST_F(AccountsTest, ASecondChangeWithinTheSameSecondIsSeen)
{
    WriteAccounts();
    InSandbox([this] {
        const std::string passwd = PasswdText();
        for (int attempt = 0; attempt < 3; ++attempt) {
            StartOfSecond();
            tavo_test::WriteFile("/etc/passwd", PasswdWith(passwd, ":User 7:", ":first!:"));
            ASSERT_EQ(Fullname("user0007"), "first!");
            time_t first = MTime("/etc/passwd");
            // Same size, same second: only the racy rule sees it.
            tavo_test::WriteFile("/etc/passwd", PasswdWith(passwd, ":User 7:", ":second:"));
            EXPECT_EQ(Fullname("user0007"), "second");
            if (MTime("/etc/passwd") == first)
                return;
        }
        ADD_FAILURE() << "no two writes landed within one second";
    });
}

ino_t Inode(const char *szPath)
{
    struct stat st {};
    stat(szPath, &st);
    return st.st_ino;
}

// Runs fn in a child process; its exit status.
int InChild(const std::function<int()> &fn)
{
    pid_t pid = fork();
    if (pid == 0)
        _exit(fn());
    int status = -1;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A process keeps its cache open between lookups: changes that other
// processes make are seen at once (a store, and an edit of the same size
// right after a lookup), while neither the first build nor a store of its
// own makes the next lookup build the cache again.
TEST_F(AccountsTest, AKeptCacheSeesOtherProcessesAndBuildsOnlyOnChange)
{
    WriteAccounts();
    InSandbox([this] {
        constexpr const char *kNameDb = "/tmp/.db.user.name.2668";
        ASSERT_EQ(Fullname("user0007"), "User 7");
        const ino_t built = Inode(kNameDb);
        ASSERT_EQ(Fullname("user0008"), "User 8");
        EXPECT_EQ(Inode(kNameDb), built) << "the lookup after the build built again";

        TAVOUSER user = NameOnlyUser("user0007");
        user.szFullname = const_cast<char *>("stored elsewhere");
        ASSERT_EQ(InChild([&] { return StoreUsers({"user0007"}, {user}) == 0 ? 0 : 1; }), 0);
        EXPECT_EQ(Fullname("user0007"), "stored elsewhere");

        user.szFullname = const_cast<char *>("stored here");
        ASSERT_EQ(StoreUsers({"user0007"}, {user}), 0);
        EXPECT_EQ(Fullname("user0007"), "stored here");
        EXPECT_EQ(Inode(kNameDb), built) << "a store made the next lookup build again";

        // Same size, written in place by another process right after the
        // lookup: within the clock tick of the file's last change, often.
        const std::string passwd = tavo_test::ReadFile("/etc/passwd");
        for (const char *szName : {"Aaaa 8", "Bbbb 8", "Cccc 8"}) {
            ASSERT_EQ(Fullname("user0008").size(), 6u);
            ASSERT_EQ(InChild([&] {
                          std::string text = PasswdWith(passwd, ":User 8:", std::string(":") + szName + ":");
                          FILE *fp = std::fopen("/etc/passwd", "r+");
                          bool ok = fp && std::fwrite(text.data(), 1, text.size(), fp) == text.size();
                          return fp && std::fclose(fp) == 0 && ok ? 0 : 1;
                      }),
                      0);
            EXPECT_EQ(Fullname("user0008"), szName);
        }
    });
}

// A change made within the second of the last synchronisation, by a
// writer that does not go through the SDK (as the migration steps edit
// /etc/passwd line by line), must survive the next store.
TEST_F(AccountsTest, AStoreNeverWritesStaleLinesOverANewerFile)
{
    WriteAccounts();
    InSandbox([this] {
        for (int attempt = 0; attempt < 3; ++attempt) {
            // The cache is synchronised with a file of this very second.
            StartOfSecond();
            tavo_test::WriteFile("/etc/passwd", PasswdText());
            ASSERT_EQ(Fullname("bob"), "short name");
            time_t synced = time(nullptr);
            ASSERT_EQ(TLIBCFileSetLine("/etc/passwd", "bob:x:", "bob:x:1036:100:edited:/var/services/homes/bob:/bin/sh",
                                       TLIB_MATCH_BEGIN),
                      1);
            bool sameSecond = MTime("/etc/passwd") == synced;

            std::string name = "new" + std::to_string(attempt);
            ASSERT_EQ(StoreUsers({nullptr}, {NameOnlyUser(name.c_str())}), 0);
            EXPECT_THAT(tavo_test::ReadFile("/etc/passwd"),
                        testing::HasSubstr("bob:x:1036:100:edited:/var/services/homes/bob:/bin/sh\n"));
            EXPECT_EQ(Fullname("bob"), "edited");
            if (sameSecond)
                return;
        }
        ADD_FAILURE() << "the edit never landed in the second of the synchronisation";
    });
}

TEST_F(AccountsTest, ADamagedCacheIsRebuilt)
{
    WriteAccounts();
    struct {
        const char *what;
        std::function<void()> damage;
    } cases[] = {
        {"text over a database", [] { tavo_test::WriteFile("/tmp/.db.user.name.2668", "not a database\n"); }},
        {"cut short", [] { ASSERT_EQ(truncate("/tmp/.db.user.shadow.2668", 100), 0); }},
        {"missing", [] { ASSERT_EQ(unlink("/tmp/.db.user.name.2668"), 0); }},
        {"not root's", [] { ASSERT_EQ(chown("/tmp/.db.user.misc.2668", 1234, 1234), 0); }},
        {"marked deprecated",
         [] {
             PTAVOBDB pDb = TLIBCBdbOpen("/tmp/.db.user.uid.2668", O_RDWR, 0);
             ASSERT_NE(pDb, nullptr);
             ASSERT_EQ(TLIBCBdbDeprecatedSet(pDb, 1), 0);
             ASSERT_EQ(TLIBCBdbClose(pDb), 0);
         }},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.what);
        InSandbox([&c] {
            ASSERT_EQ(Fullname("user2999"), "User 2999");
            // File times come from the coarse clock.
            struct timespec damaged {};
            clock_gettime(CLOCK_REALTIME_COARSE, &damaged);
            c.damage();
            EXPECT_EQ(Fullname("user2999"), "User 2999");
            EXPECT_EQ(Fullname("colon"), "a:b;c");
            // A lookup opens the files it reads: by uid, the uid file too.
            PTAVOUSER pUser = nullptr;
            ASSERT_EQ(TAVOUserGetByUid(4098, &pUser), 0);
            EXPECT_STREQ(pUser->szName, "user2999");
            TAVOUserFree(pUser);
            // The whole cache was built anew, as root's regular files.
            for (const std::string &f : UserCacheFiles()) {
                struct stat st {};
                ASSERT_EQ(lstat(f.c_str(), &st), 0) << f;
                EXPECT_TRUE(S_ISREG(st.st_mode)) << f;
                EXPECT_EQ(st.st_uid, 0u) << f;
                EXPECT_GE(st.st_size, 8192) << f;
                EXPECT_TRUE(st.st_mtim.tv_sec > damaged.tv_sec ||
                            (st.st_mtim.tv_sec == damaged.tv_sec && st.st_mtim.tv_nsec >= damaged.tv_nsec))
                    << f << " was not written after the damage";
            }
        });
    }
}

// A build killed half-way leaves its files under its process number: the
// next build removes those of processes that are gone, and only those.
TEST_F(AccountsTest, TheNextBuildRemovesWhatAKilledBuildLeft)
{
    WriteAccounts();
    const std::vector<std::string> gone = {"/tmp/.db.user.tmp.99999.name.2668", "/tmp/.db.user.tmp.99999.smb.2668",
                                           "/tmp/.db.group.tmp.99998.name.2668"};
    // Process 1 of the run is there; the others are not build files.
    const std::vector<std::string> kept = {"/tmp/.db.user.tmp.1.name.2668", "/tmp/.db.user.tmp.99999.other",
                                           "/tmp/.db.user.tmp.x99999.name.2668", "/tmp/.db.user.name.2668.bak"};
    for (const auto &f : gone)
        WriteFile(f, "left");
    for (const auto &f : kept)
        WriteFile(f, "left");
    InSandbox([] {
        ASSERT_EQ(Fullname("bob"), "short name");
        PTAVOGROUP pGroup = nullptr;
        TAVOGroupGet("users", &pGroup);
        TAVOGroupFree(pGroup);
    });
    for (const auto &f : gone)
        EXPECT_FALSE(Exists(f)) << f;
    for (const auto &f : kept)
        EXPECT_TRUE(Exists(f)) << f;
}

// The caches of secrets are root's alone, whatever the umask; a rewritten
// password file keeps its owner, but no one else may read it.
TEST_F(AccountsTest, ModesOfCachesAndRewrittenSecrets)
{
    WriteAccounts();
    WriteFile("/usr/tavo/etc/private/smbpasswd", SmbText(), 0664, 0, 42);
    InSandbox([] {
        umask(0);
        ASSERT_EQ(Fullname("bob"), "short name");
        std::map<std::string, mode_t> wanted = {
            {"/tmp/.db.user.name.2668", 0644},  {"/tmp/.db.user.uid.2668", 0644},
            {"/tmp/.db.user.smb.2668", 0600},   {"/tmp/.db.user.misc.2668", 0644},
            {"/tmp/.db.user.shadow.2668", 0600}, {"/tmp/.db.user.appprivilege.2668", 0644},
        };
        for (const auto &[file, mode] : wanted) {
            struct stat st {};
            ASSERT_EQ(stat(file.c_str(), &st), 0) << file;
            EXPECT_EQ(st.st_mode & 07777, mode) << file;
        }

        // A store rewrites every account file.
        PTLIBSZLIST pList = TLIBCSzListAlloc(0);
        TLIBCSzListPush(&pList, "TAVO.FTP");
        ASSERT_EQ(TLIBUserPrivilegeSetOne("bob", pList), 0);
        TLIBCSzListFree(pList);
        struct {
            const char *file;
            mode_t mode;
            gid_t gid;
        } files[] = {
            {"/etc/shadow", 0600, 42},
            {"/usr/tavo/etc/private/smbpasswd", 0600, 42},
            {"/etc/passwd", 0644, 0},
            {"/etc/tavoappprivilege.conf", 0644, 0},
        };
        for (const auto &f : files) {
            struct stat st {};
            ASSERT_EQ(stat(f.file, &st), 0) << f.file;
            EXPECT_EQ(st.st_mode & 07777, f.mode) << f.file;
            EXPECT_EQ(st.st_uid, 0u) << f.file;
            EXPECT_EQ(st.st_gid, f.gid) << f.file;
        }
        EXPECT_THAT(tavo_test::ReadFile("/etc/tavoappprivilege.conf"), testing::HasSubstr("BOB:TAVO.FTP\n"));
    });
}

// The store's files cannot be written: the store fails, the files are as
// they were, and the next lookup does not trust the cache that the store
// had already changed.
TEST_F(AccountsTest, AFailedStoreLeavesNoCacheClaimingToBeCurrent)
{
    WriteAccounts();
    Box().AddVolume("/usr/tavo/etc/private", {.kind = tavo::harness::VolumeOptions::Kind::Bind, .readOnly = true});
    const std::string passwd = PasswdText();
    InSandbox([&passwd] {
        ASSERT_EQ(Fullname("bob"), "short name");
        std::vector<TAVOERR> codes;
        EXPECT_EQ(StoreUsers({nullptr}, {NameOnlyUser("carol")}, &codes), -1);
        EXPECT_THAT(codes, testing::ElementsAre(testing::Ne(ERR_SUCCESS)));

        EXPECT_EQ(tavo_test::ReadFile("/etc/passwd"), passwd);
        PTAVOUSER pUser = nullptr;
        EXPECT_EQ(TAVOUserGet("carol", &pUser), -1);
        EXPECT_EQ(TLIBCErrGet(), ERR_NO_SUCH_USER);
        TAVOUserFree(pUser);
    });
}

TEST_F(AccountsTest, MissingSourcesFailTheLookup)
{
    WriteAccounts();
    InSandbox([] {
        ASSERT_EQ(Fullname("bob"), "short name");
        ASSERT_EQ(unlink("/etc/tavouser.conf"), 0);
        PTAVOUSER pUser = nullptr;
        EXPECT_EQ(TAVOUserGet("bob", &pUser), -1);
        EXPECT_EQ(TLIBCErrGet(), ERR_OPEN_FAILED);
        TAVOUSERDB db{};
        EXPECT_EQ(TAVOUserDBOpen(O_RDONLY, &db), -1);
        EXPECT_EQ(TLIBCErrGet(), ERR_PATH_NOT_FOUND);
    });
}

}  // namespace
