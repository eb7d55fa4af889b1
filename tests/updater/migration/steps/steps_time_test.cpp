// The time keeping steps through the real program: the default time
// server, the NTP keys, ntp.conf's preferred server, the zone and its
// name, each on a box that needs it and one that does not, run twice.
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "migration/steps.h"
#include "time_steps_fixture.h"

namespace {

using tavo::test::MigrationRun;
using tavo::test::TimeStepsTest;
using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

// Every run in this file passes this boot event to the updater; the build number given beside it
// is written as the old version the steps compare against.
constexpr const char *kEvent = "before_service_start";

TEST_F(TimeStepsTest, TheOldDefaultTimeServerIsReplaced)
{
    struct {
        const char *what;
        const char *info;
        bool running;        // the time client is on
        const char *server;  // ntpdate_server afterwards
        const char *ntpConf; // afterwards
        const char *calls;   // of the time daemon's script
    } cases[] = {
        {"the old default", "run_ntp_client=\"yes\"\nntpdate_server=\"time.apple.com\"\nrun_ntp_server=\"yes\"\n", true,
         "pool.ntp.org", "server pool.ntp.org prefer\n", "restart\n"},
        {"a server of the owner's", "run_ntp_client=\"yes\"\nntpdate_server=\"ntp.example.net\"\n", true,
         "ntp.example.net", "server ntp.example.net prefer\n", ""},
        {"no time client", "run_ntp_client=\"no\"\nntpdate_server=\"time.apple.com\"\n", false, "time.apple.com",
         "server ntp.example.net prefer\n", ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        WriteFile(TAVO_INFO_CONF, std::string(kInfo) + c.info);
        WriteFile(TAVO_NTP_CONF, "server ntp.example.net\n");
        // The script only appends, so each case clears the record first; otherwise NtpCalls would
        // also show the earlier cases' calls.
        std::filesystem::remove(HostPath(kNtpCalls));
        MigrationRun run = MigrateTwice(kEvent, "1568");
        EXPECT_TRUE(HasLine(run, "UpdateNTPServer, err: 0"));
        // The "NTP doesn't run" line appears exactly when the client is off, and then the old
        // default server stays, as the third case expects.
        EXPECT_EQ(HasLine(run, "NTP doesn't run"), !c.running);
        EXPECT_EQ(Key(TAVO_INFO_CONF, "ntpdate_server"), c.server);
        // The preferred-server step of the same run marks the line.
        EXPECT_EQ(ReadFile(TAVO_NTP_CONF), c.ntpConf);
        EXPECT_EQ(NtpCalls(), c.calls) << "the second run restarts nothing";
    }
}

TEST_F(TimeStepsTest, NtpdateBecomesTheTimeClient)
{
    // Both jobs name ntpdate only inside a longer path or as an argument; the step removes the job
    // that runs /usr/sbin/ntpdate itself, and the crontab checks below expect these two lines
    // unchanged.
    const std::string otherJobs = "0\t4\t*\t*\t*\troot\t/usr/sbin/ntpdate_wrapper\n"
                                  "0\t5\t*\t*\t*\troot\t/usr/bin/backup --with /usr/sbin/ntpdate\n";
    WriteFile(TAVO_INFO_CONF, std::string(kInfo) + "run_ntpdate=\"yes\"\nrun_ntp_server=\"yes\"\n");
    WriteFile(TAVO_CRONTAB, "SHELL=/bin/sh\n0 3 * * * root /usr/sbin/ntpdate -s -b time.apple.com\n" + otherJobs);
    MigrationRun run = MigrateTwice(kEvent, "2520");
    EXPECT_TRUE(HasLine(run, "updater: UpdateNtpToNtpd, err=0"));
    // The key went on to its current name in the next step; the server
    // switch is new and off.
    EXPECT_EQ(ReadFile(TAVO_INFO_CONF), std::string(kInfo) + "run_ntp_server=\"no\"\nrun_ntp_client=\"yes\"\n");
    EXPECT_EQ(ReadFile(TAVO_CRONTAB), "SHELL=/bin/sh\n" + otherJobs);
    EXPECT_THAT(run.crondSignals, IsEmpty());

    // Nothing to move.
    WriteFile(TAVO_INFO_CONF, std::string(kInfo) + "run_ntp_client=\"no\"\nrun_ntp_server=\"no\"\n");
    run = MigrateTwice(kEvent, "2520");
    EXPECT_TRUE(HasLine(run, "updater: UpdateNtpToNtpd, err=0"));
    // With the keys already current, the step logs that it cannot read either old key and still
    // reports err=0; the two messages are matched as logged, one without a space before the
    // bracket.
    EXPECT_THAT(run.lines, Contains(HasSubstr("Failed to get run_ntpdate in /etc/tavoinfo.conf.[0x2000 ")));
    EXPECT_THAT(run.lines, Contains(HasSubstr("Failed to get run_ntpd in /etc/tavoinfo.conf. [0x2000 ")));
    EXPECT_EQ(ReadFile(TAVO_INFO_CONF), std::string(kInfo) + "run_ntp_client=\"no\"\nrun_ntp_server=\"no\"\n");
    EXPECT_EQ(ReadFile(TAVO_CRONTAB), "SHELL=/bin/sh\n" + otherJobs);
}

TEST_F(TimeStepsTest, AnOldKeyStaysUntilTheNewOneIsWritten)
{
    WriteFile(TAVO_INFO_CONF, std::string(kInfo) + "run_ntpdate=\"yes\"\n");
    WriteFile(TAVO_CRONTAB, "0 3 * * * root /usr/sbin/ntpdate -b pool.ntp.org\n");
    // Someone else holds the system information file's lock throughout.
    tavo::harness::Result r = InSandbox([] {
        // The pipe is a handshake: the child writes its byte only after it has taken the system
        // information file's lock without waiting, and the parent's read blocks until then, so the
        // step below meets a held lock.
        int ready[2];
        ASSERT_EQ(pipe(ready), 0);
        pid_t holder = fork();
        if (holder == 0) {
            if (TLIBCFileLock(TLIB_LOCK_TAVOINFO | LOCK_EX | LOCK_NB, 0) == 0)
                (void)!write(ready[1], "l", 1);
            pause();
            _exit(0);
        }
        close(ready[1]);
        char c;
        ASSERT_EQ(read(ready[0], &c, 1), 1);
        // With the lock held the step returns -1, and the check after the sandbox shows
        // run_ntpdate still in the file because the new key could not be added.
        EXPECT_EQ(UpdateNtpToNtpd(), -1);
        // Killing and reaping the holder ends the lock's owner before the sandbox call returns.
        kill(holder, SIGKILL);
        waitpid(holder, nullptr, 0);
    });
    EXPECT_EQ(ReadFile(TAVO_INFO_CONF), std::string(kInfo) + "run_ntpdate=\"yes\"\n");
    // InSandbox yields a plain harness result, so the step's lines are picked out of its syslog
    // here.
    EXPECT_THAT(StepLines(r.syslog), Contains(HasSubstr("Failed to add run_ntpd in /etc/tavoinfo.conf.[0x0400 ")));
    // The crontab has no lock: its ntpdate line is gone all the same.
    EXPECT_EQ(ReadFile(TAVO_CRONTAB), "");
}

TEST_F(TimeStepsTest, NtpServiceKeys)
{
    // At build 2615 the old run_ntpd switch is split into the client and server keys, both taking
    // its "no".
    WriteFile(TAVO_INFO_CONF, std::string(kInfo) + "run_ntpd=\"no\"\n");
    MigrationRun run = MigrateTwice(kEvent, "2615");
    EXPECT_EQ(ReadFile(TAVO_INFO_CONF), std::string(kInfo) + "run_ntp_client=\"no\"\nrun_ntp_server=\"no\"\n");

    WriteFile(TAVO_INFO_CONF, std::string(kInfo) + "run_ntp_client=\"yes\"\nrun_ntp_server=\"no\"\n");
    run = MigrateTwice(kEvent, "2615");
    // Already-split keys: the step only logs that run_ntpd is missing, and the file stays byte for
    // byte.
    EXPECT_THAT(run.lines, Contains(HasSubstr("Failed to get run_ntpd in /etc/tavoinfo.conf. [0x2000 ")));
    EXPECT_EQ(ReadFile(TAVO_INFO_CONF), std::string(kInfo) + "run_ntp_client=\"yes\"\nrun_ntp_server=\"no\"\n");
}

TEST_F(TimeStepsTest, NtpConfEndsWithOnePreferredServer)
{
    const std::string restrict = "restrict default noquery notrust nomodify\n";
    struct {
        const char *what;
        std::string before, after;
    } cases[] = {
        {"two servers", "logfile /var/log/ntp.log\nserver a.example.net\n" + restrict +
                            "server b.example.net iburst\nfudge 127.127.1.0 stratum 10\ndriftfile /var/lib/ntp/drift\n",
         restrict + "server a.example.net prefer\n"},
        {"a preferred one", "server a.example.net\nserver b.example.net prefer\n" + restrict,
         restrict + "server b.example.net prefer\n"},
        {"no server", restrict + "# server x\n", restrict + "# server x\nserver 127.127.1.0 prefer\n"},
        {"already done", restrict + "server a.example.net prefer\n", restrict + "server a.example.net prefer\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        WriteFile(TAVO_NTP_CONF, c.before);
        MigrateTwice(kEvent, "2636");
        EXPECT_EQ(ReadFile(TAVO_NTP_CONF), c.after);
    }
    // With no ntp.conf at all the step creates none, in either run.
    std::filesystem::remove(HostPath(TAVO_NTP_CONF));
    MigrateTwice(kEvent, "2636");
    EXPECT_FALSE(Exists(TAVO_NTP_CONF));
}

class ZoneStepsTest : public TimeStepsTest {
protected:
    void SetUp() override
    {
        TimeStepsTest::SetUp();
        // Returns before writing anything when the base fixture skipped the test.
        if (IsSkipped())
            return;
        // The zone Amsterdam is a copy of the host's Europe/Berlin file, so the host needs that
        // zone data; the short list maps the same name to its POSIX TZ string.
        WriteFile(std::string(TAVO_ZONEINFO_DIR) + "Amsterdam", tavo_test::ReadFile("/usr/share/zoneinfo/Europe/Berlin"));
        WriteFile(TAVO_ZONE_SHORT_LIST, "Amsterdam=CET-1CEST,M3.5.0,M10.5.0/3\n");
    }
};

TEST_F(ZoneStepsTest, TheConfiguredZoneIsAppliedOnEveryBoot)
{
    WriteFile(TAVO_INFO_CONF, std::string(kInfo) + "timezone=\"Amsterdam\"\n");
    WriteFile(TAVO_LOCALTIME, "old");
    MigrationRun run = MigrateTwice(kEvent, "2637");
    EXPECT_TRUE(HasLine(run, "update zoneinfo: Amsterdam"));
    EXPECT_FALSE(HasLine(run, "set timezone failed"));
    // localtime becomes a copy of the named zone file, replacing the "old" placeholder.
    EXPECT_EQ(ReadFile(TAVO_LOCALTIME), ReadFile(std::string(TAVO_ZONEINFO_DIR) + "Amsterdam"));
    // zdump lists the transitions of 2024 and 2025; its TZ= header names the file, which differs
    // between the two, so it is dropped before the outputs are compared.
    const std::string zdump = "zdump -i -c 2024,2025 ";
    EXPECT_EQ(tavo_test::CommandOutput(zdump + HostPath(TAVO_LOCALTIME).string() + " | grep -v '^TZ='"),
              tavo_test::CommandOutput(zdump + "Europe/Berlin | grep -v '^TZ='"));
    EXPECT_EQ(ReadFile(TAVO_TZ_FILE), "CET-1CEST,M3.5.0,M10.5.0/3\n");
    EXPECT_EQ(ReadFile(TAVO_CLOCK_FILE), "ZONE=Timezone/Amsterdam\nUTC=true\nARC=false\n");
    // The kernel's zone is out of this run's reach.
    EXPECT_THAT(run.syslog, Contains(HasSubstr("TAVOZoneSet(")));
    // errno 1 is EPERM: the updater runs without CAP_SYS_TIME, yet the files above are still
    // expected to be written.
    EXPECT_THAT(run.syslog, Contains(HasSubstr("): settimeofday failed, errno=1/")));
}

TEST_F(ZoneStepsTest, NoZoneOrABadOneChangesNothing)
{
    WriteFile(TAVO_LOCALTIME, "old");
    // No timezone key, a name that climbs out of the zone folder, and a name with no zone file;
    // the first logs "get timezone failed", the other two "set timezone failed".
    for (const char *info : {"", "timezone=\"../../../etc/shadow\"\n", "timezone=\"Nowhere\"\n"}) {
        SCOPED_TRACE(info);
        WriteFile(TAVO_INFO_CONF, std::string(kInfo) + info);
        MigrationRun run = MigrateTwice(kEvent, "2637");
        EXPECT_TRUE(HasLine(run, *info ? "set timezone failed" : "get timezone failed"));
        EXPECT_EQ(ReadFile(TAVO_LOCALTIME), "old");
        EXPECT_EQ(ReadFile(TAVO_INFO_CONF), std::string(kInfo) + info);
        EXPECT_FALSE(Exists(TAVO_CLOCK_FILE));
    }
}

TEST_F(ZoneStepsTest, TheMisspeltZoneNameIsCorrectedOnce)
{
    WriteFile(TAVO_INFO_CONF, std::string(kInfo) + "timezone=\"Ekaterinberg\"\n");
    // Build 1911 rewrites the misspelt name, and MigrateTwice checks that the second run leaves
    // it.
    MigrateTwice(kEvent, "1911");
    EXPECT_EQ(Key(TAVO_INFO_CONF, "timezone"), "Ekaterinburg");

    WriteFile(TAVO_INFO_CONF, std::string(kInfo) + "timezone=\"Ekaterinberg\"\n");
    InSandbox([] {
        // Called directly, the step returns 1 when it rewrote the name and 0 once the name is
        // already right.
        EXPECT_EQ(UpdateTimezoneName(), 1);
        EXPECT_EQ(UpdateTimezoneName(), 0);
    });
    WriteFile(TAVO_INFO_CONF, kInfo);
    // Without any timezone key it returns 0 and leaves the file as written.
    InSandbox([] { EXPECT_EQ(UpdateTimezoneName(), 0); });
    EXPECT_EQ(ReadFile(TAVO_INFO_CONF), kInfo);
}

}  // namespace
