// Adding blocked addresses to the deny list: its records, the rewrite
// through a private temporary file under the list's lock, and the
// announcement of a new block.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>
#include <set>
#include <string>

#include "autoblock_fixture.h"
#include "event_log_fixture.h"
#include "tavo/autoblock.h"
#include "tavo/err.h"

namespace autoblock {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::SizeIs;

// Seconds in a day, used to age records in whole days.
constexpr uint32_t kDay = 86400;

// Truncated to 32 bits to match the four-byte time field of a record.
uint32_t Now() { return static_cast<uint32_t>(time(nullptr)); }

std::string HostName()
{
    char sz[256] = "";
    // One byte is kept back and the buffer starts zeroed, so a truncated name still ends in a
    // terminator.
    gethostname(sz, sizeof sz - 1);
    return sz;
}

TEST_F(AutoBlockTest, AFirstAddressStartsTheListAndIsAnnounced)
{
    WriteRule("autoblock_attempts=\"5\"\nautoblock_attempt_min=\"10\"\n");
    // before and after bracket the add, so the record's time can be checked as a range rather than
    // an exact value.
    const uint32_t before = Now();
    InSandbox([] { EXPECT_EQ(TAVOAutoBlockIPAdd("10.0.0.1"), 0); });
    const uint32_t after = Now();

    std::vector<DenyEntry> list = DenyList();
    ASSERT_THAT(list, SizeIs(1));
    EXPECT_EQ(list[0].ip, "10.0.0.1");
    EXPECT_GE(list[0].time, before);
    EXPECT_LE(list[0].time, after);
    // 44 bytes is one record: four time bytes and the 40-byte address field.
    EXPECT_EQ(ReadFile("/etc/tavoIPs.deny").size(), 44u);
    // Shared with the login services, which open it for writing too.
    EXPECT_EQ(fs::status(HostPath("/etc/tavoIPs.deny")).permissions(), fs::perms(0666));

    evlog::ParsedLog log = evlog::ParseLog(ReadFile("/var/log/tavosys.log"));
    ASSERT_THAT(log.records, SizeIs(1));
    EXPECT_EQ(log.records[0].code, TAVO_AUTOBLOCK_EVENT_ADD);
    EXPECT_EQ(log.records[0].level, 2);
    EXPECT_EQ(log.records[0].args[0], "10.0.0.1");
    // The event carries the address and the record's own time as decimal text, so the event and
    // the list agree.
    EXPECT_EQ(log.records[0].args[1], std::to_string(list[0].time));

    time_t t = list[0].time;
    char szTime[64];
    ctime_r(&t, szTime);
    // ctime_r's text ends in a newline. Dropping the last character gives the time text the
    // notification carries.
    std::string when(szTime, strlen(szTime) - 1);
    // Each placeholder name is followed by its value. The attempts and window come from the rule
    // written at the start of the test.
    EXPECT_THAT(Calls("/tmp/notify.calls"),
                ElementsAre("AutoBlockAdd %HOSTNAME% " + HostName() + " %AUTOBLOCK_TIME% " + when +
                            " %CLIENT_IP% 10.0.0.1 %AUTOBLOCK_ATTEMPTS% 5 %AUTOBLOCK_ATTEMPT_MIN% 10"));
}

TEST_F(AutoBlockTest, AListedAddressMovesToTheEndWithANewTimeQuietly)
{
    WriteRule("");
    const uint32_t now = Now();
    // The list starts with mode 0640, and the address re-added later is its first record.
    WriteFile("/etc/tavoIPs.deny",
              EncodeList({{now - 500, "10.0.0.1"}, {now - 400, "fe80::1"}, {now - 300, "10.0.0.3"}}), 0640);
    InSandbox([] { EXPECT_EQ(TAVOAutoBlockIPAdd("10.0.0.1"), 0); });

    std::vector<DenyEntry> list = DenyList();
    ASSERT_THAT(list, SizeIs(3));
    EXPECT_EQ(list[0], (DenyEntry{now - 400, "fe80::1"}));
    EXPECT_EQ(list[1], (DenyEntry{now - 300, "10.0.0.3"}));
    EXPECT_EQ(list[2].ip, "10.0.0.1");
    EXPECT_GE(list[2].time, now);
    // The rewrite keeps the list's mode.
    EXPECT_EQ(fs::status(HostPath("/etc/tavoIPs.deny")).permissions(), fs::perms(0640));
    // Re-adding an address that is already listed announces nothing and writes no event log.
    EXPECT_THAT(Calls("/tmp/notify.calls"), IsEmpty());
    EXPECT_FALSE(Exists("/var/log/tavosys.log"));
}

TEST_F(AutoBlockTest, ExpiredAndFreeRecordsAreDroppedAtTheNextAdd)
{
    const uint32_t now = Now();
    // Times are relative to now, so the expiry checks do not depend on when the test runs.
    const std::string list = EncodeList({
        {now - 3 * kDay, "10.0.0.1"},  // expired after two days
        {0, "10.0.0.2"},               // free: no time
        {now - kDay, ""},              // free: no address
        {now - kDay, "10.0.0.4"},
    });
    // Bytes after the last whole record are no record.
    WriteFile("/etc/tavoIPs.deny", list + std::string("\x01\x02\x03\x04", 4));
    WriteRule("autoblock_expriedday=\"2\"\n");
    InSandbox([] { EXPECT_EQ(TAVOAutoBlockIPAdd("10.0.0.9"), 0); });
    std::vector<DenyEntry> after = DenyList();
    ASSERT_THAT(after, SizeIs(2));
    EXPECT_EQ(after[0], (DenyEntry{now - kDay, "10.0.0.4"}));
    EXPECT_EQ(after[1].ip, "10.0.0.9");
    EXPECT_EQ(ReadFile("/etc/tavoIPs.deny").size(), 88u);

    // Without expiry old blocks stay; an expired block of the same address
    // counts as a new block and is announced.
    WriteFile("/etc/tavoIPs.deny", list);
    WriteRule("autoblock_expriedday=\"0\"\n");
    InSandbox([] { EXPECT_EQ(TAVOAutoBlockIPAdd("10.0.0.5"), 0); });
    EXPECT_THAT(DenyList(), SizeIs(3));
    WriteFile("/etc/tavoIPs.deny", list);
    WriteRule("autoblock_expriedday=\"2\"\n");
    InSandbox([] { EXPECT_EQ(TAVOAutoBlockIPAdd("10.0.0.1"), 0); });
    EXPECT_THAT(DenyList(), SizeIs(2));
    EXPECT_THAT(Calls("/tmp/notify.calls"), SizeIs(3));
}

TEST_F(AutoBlockTest, AnAddressThatDoesNotFitTheRecordIsRefused)
{
    WriteRule("");
    const uint32_t now = Now();
    const std::string list = EncodeList({{now, "10.0.0.1"}});
    WriteFile("/etc/tavoIPs.deny", list);
    // 39 characters plus the terminator exactly fill the 40-byte address field.
    const std::string longest(39, '1');
    InSandbox([&] {
        // Forty characters leave no room for a terminator, and the 45-character mapped form and
        // the 46 ones do not fit either. The empty string is refused too. The error is reset
        // before each call, so the code checked must come from that call.
        for (const std::string &ip : {std::string(40, '1'), std::string(46, '1'),
                                      std::string("0000:0000:0000:0000:0000:ffff:192.168.100.200"), std::string()}) {
            TLIBCErrSet(ERR_SUCCESS);
            EXPECT_EQ(TAVOAutoBlockIPAdd(ip.c_str()), -1) << ip;
            EXPECT_EQ(TLIBCErrGet(), ERR_BAD_PARAMETERS) << ip;
        }
        EXPECT_EQ(TAVOAutoBlockIPAdd(nullptr), -1);
    });
    // Refused adds leave the list byte for byte as it was.
    EXPECT_EQ(ReadFile("/etc/tavoIPs.deny"), list);
    // The longest address that fits keeps its terminator.
    InSandbox([&] { EXPECT_EQ(TAVOAutoBlockIPAdd(longest.c_str()), 0); });
    std::vector<DenyEntry> after = DenyList();
    ASSERT_THAT(after, SizeIs(2));
    EXPECT_EQ(after[1].ip, longest);
}

TEST_F(AutoBlockTest, TheRewriteUsesAPrivateTemporaryFile)
{
    WriteRule("");
    // A file at the old fixed temporary name, as another writer might hold
    // it: never truncated, never renamed into place.
    WriteFile("/etc/tavoIPs.deny.tmp", "someone else's work", 0644);
    InSandbox([] { EXPECT_EQ(TAVOAutoBlockIPAdd("10.0.0.1"), 0); });
    EXPECT_EQ(ReadFile("/etc/tavoIPs.deny.tmp"), "someone else's work");
    std::set<std::string> names;
    for (const auto &e : fs::directory_iterator(HostPath("/etc")))
        names.insert(e.path().filename().string());
    // The listing must match exactly, so no private temporary file is left behind in /etc after
    // the add.
    EXPECT_EQ(names, (std::set<std::string>{"tavoinfo.conf", "tavoIPs.deny", "tavoIPs.deny.tmp", "tavolog.conf"}));
}

TEST_F(AutoBlockTest, ConcurrentWritersLoseNoAddress)
{
    WriteRule("");
    InSandbox([] {
        std::vector<pid_t> children;
        // Three forked children each add eight distinct addresses, 24 in all, racing on the same
        // list.
        for (int w = 0; w < 3; ++w) {
            pid_t pid = fork();
            if (pid == 0) {
                int failed = 0;
                for (int i = 0; i < 8; ++i) {
                    std::string ip = "10.0." + std::to_string(w) + "." + std::to_string(i);
                    failed += TAVOAutoBlockIPAdd(ip.c_str()) != 0;
                }
                // The exit status is the number of failed adds, so the parent expects 0.
                _exit(failed);
            }
            children.push_back(pid);
        }
        for (pid_t pid : children) {
            int status = 0;
            waitpid(pid, &status, 0);
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        }
    });
    std::set<std::string> ips;
    for (const DenyEntry &e : DenyList())
        ips.insert(e.ip);
    // Both counts must be 24: the set shows no address was lost, and the record count shows none
    // was written twice.
    EXPECT_EQ(ips.size(), 24u);
    EXPECT_EQ(DenyList().size(), 24u);
}

TEST_F(AutoBlockTest, ALongListIsWalkedWindowByWindow)
{
    // More records than one mapping window (4096) holds.
    WriteRule("");
    const uint32_t now = Now();
    std::vector<DenyEntry> entries;
    for (int i = 0; i < 5000; ++i)
        entries.push_back({now - 10, "10." + std::to_string(i / 256) + ".0." + std::to_string(i % 256)});
    WriteFile("/etc/tavoIPs.deny", EncodeList(entries));
    InSandbox([] { EXPECT_EQ(TAVOAutoBlockIPAdd("10.4.0.0"), 0); });  // the 1025th record
    std::vector<DenyEntry> after = DenyList();
    ASSERT_THAT(after, SizeIs(5000));
    // The expected list is every other record in its old order, with the re-added one last, so the
    // total stays 5000.
    entries.erase(entries.begin() + 1024);
    EXPECT_EQ(std::vector<DenyEntry>(after.begin(), after.end() - 1), entries);
    EXPECT_EQ(after.back().ip, "10.4.0.0");
}

TEST_F(AutoBlockTest, AFailedAnnouncementLeavesTheBlockInPlace)
{
    WriteRule("");
    fs::remove(HostPath("/usr/tavo/bin/tavonotify"));
    InSandbox([] { EXPECT_EQ(TAVOAutoBlockIPAdd("10.0.0.1"), 0); });
    EXPECT_THAT(DenyList(), SizeIs(1));
    EXPECT_THAT(SyslogLines(), testing::Contains(HasSubstr("Failed to send notification [AutoBlockAdd]")));
}

TEST_F(AutoBlockTest, AnAddWithoutTheRuleChangesNothing)
{
    const std::string list = EncodeList({{Now(), "10.0.0.1"}});
    WriteFile("/etc/tavoIPs.deny", list);
    // No rule file is written, so the add fails before the list is touched.
    InSandbox([] { EXPECT_EQ(TAVOAutoBlockIPAdd("10.0.0.2"), -1); });
    EXPECT_EQ(ReadFile("/etc/tavoIPs.deny"), list);
    EXPECT_THAT(SyslogLines(), testing::Contains(HasSubstr(
                                   "Fail to get original auto block configuration from /etc/tavoinfo.conf")));
}

TEST_F(AutoBlockTest, OpeningTheListRefusesMissingFilesAndBadArguments)
{
    InSandbox([] {
        // No list exists yet, so opening it read-only fails with ERR_FILE_NOT_FOUND.
        EXPECT_EQ(TAVOAutoBlockFileOpen("/etc/tavoIPs.deny", O_RDONLY, LOCK_SH), -1);
        EXPECT_EQ(TLIBCErrGet(), ERR_FILE_NOT_FOUND);
        EXPECT_EQ(TAVOAutoBlockFileOpen(nullptr, O_RDONLY, LOCK_SH), -1);
        EXPECT_EQ(TLIBCErrGet(), ERR_BAD_PARAMETERS);
        // A flags value of -1 is refused as a bad parameter.
        EXPECT_EQ(TAVOAutoBlockFileOpen("/etc/tavoIPs.deny", -1, LOCK_SH), -1);
        EXPECT_EQ(TLIBCErrGet(), ERR_BAD_PARAMETERS);
        // A new file gets 0666 whatever the umask.
        umask(077);
        // LOCK_NB cannot fail here because nobody else holds the list.
        int fd = TAVOAutoBlockFileOpen("/etc/tavoIPs.deny", O_RDWR | O_CREAT, LOCK_EX | LOCK_NB);
        ASSERT_GE(fd, 0);
        struct stat st {};
        fstat(fd, &st);
        EXPECT_EQ(st.st_mode & 0777, 0666u);
        EXPECT_EQ(TAVOAutoBlockFileClose(fd), 0);
    });
}

TEST_F(AutoBlockTest, ALockTakenOnAReplacedListIsTakenAgainOnTheNewOne)
{
    WriteFile("/etc/tavoIPs.deny", "old");
    WriteFile("/etc/new.deny", "new");
    InSandbox([] {
        // The parent holds the exclusive lock on the file that is about to be replaced.
        int held = TAVOAutoBlockFileOpen("/etc/tavoIPs.deny", O_RDONLY, LOCK_EX);
        ASSERT_GE(held, 0);
        int ready[2];
        ASSERT_EQ(pipe(ready), 0);
        pid_t pid = fork();
        if (pid == 0) {
            close(ready[0]);
            // Blocks in flock() on the old list until the parent lets go.
            close(ready[1]);
            int fd = TAVOAutoBlockFileOpen("/etc/tavoIPs.deny", O_RDONLY, LOCK_EX);
            char buf[8] = "";
            // Exits 0 only if the descriptor it gets back reads "new", meaning the open followed
            // the rename instead of keeping the file it first locked.
            _exit(fd >= 0 && read(fd, buf, sizeof buf) == 3 && std::string(buf, 3) == "new" ? 0 : 1);
        }
        close(ready[1]);
        char c;
        read(ready[0], &c, 1);  // the child has started
        // Gives the child time to reach flock() on the old file before the rename.
        usleep(300 * 1000);     // and waits for the lock
        // The list is replaced while the child waits, and only then is the old lock released.
        ASSERT_EQ(rename("/etc/new.deny", "/etc/tavoIPs.deny"), 0);
        TAVOAutoBlockFileClose(held);
        int status = 0;
        waitpid(pid, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    });
}

}  // namespace
}  // namespace autoblock
