// Time server and time zone settings: the keys, ntp.conf, and the zone
// files, judged by zdump against Debian's tzdata. The kernel's zone is
// machine-wide: every test points its seam at a recorder.
#include "tavo/timeconf.h"

#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "harness/host_util.h"
#include "sdk/services/internal/zone_kernel.h"
#include "services_fixture.h"
#include "tavo/conf.h"
#include "tavo/err.h"
#include "tavo/lock.h"

namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

// The S23ntpd.sh script written in SetUp appends its arguments to this file, so NtpCalls lists
// every call made to it.
constexpr const char *kNtpCalls = "/tmp/ntpd.calls";
// This is the starting tavoinfo.conf. Tests compare the file with kInfo plus the keys they expect,
// so every key the code adds must follow it.
const std::string kInfo = "hostname=\"nas\"\n";
// This is the starting ntp.conf: a local clock server line, its fudge line, a drift file and two
// IPv4 restrict lines, which are the lines TAVONtpSetEx rewrites.
const std::string kNtpConf =
    "# time daemon\n"
    "server 127.127.1.0\n"
    "fudge 127.127.1.0 stratum 10\n"
    "driftfile /var/lib/ntp/drift\n"
    "restrict default noquery notrust nomodify\n"
    "restrict 127.0.0.1\n";

// Holds the minutes-west values passed to the kernel seam, in call order. RecordKernelZone empties
// it, and tests expect one entry after a successful TAVOZoneSet and none after a refused one.
std::vector<int> gKernelMinutesWest;

// Points the kernel seam at a recorder; call first in every sandboxed
// function that may apply a zone.
void RecordKernelZone()
{
    gKernelMinutesWest.clear();
    // The recorder always reports success, so no test changes the machine's real zone.
    tavo::gKernelZoneSetter = [](int minutesWest) {
        gKernelMinutesWest.push_back(minutesWest);
        return 0;
    };
}

// Builds a zero-filled TAVONTP. strncpy copies at most size - 1 bytes, so the zeroed last byte
// keeps each string terminated even when the input is too long.
TAVONTP Ntp(int fClient, const char *szServer, const char *szBackup, int fServer)
{
    TAVONTP ntp{};
    ntp.fClient = fClient;
    std::strncpy(ntp.szServer, szServer, sizeof(ntp.szServer) - 1);
    std::strncpy(ntp.szServerBackup, szBackup, sizeof(ntp.szServerBackup) - 1);
    ntp.fServer = fServer;
    return ntp;
}

// Holds the tavoinfo lock from another process while fn runs.
void WithLockHeldElsewhere(const std::function<void()> &fn)
{
    // The pipe makes the parent wait until the child really holds the lock; without it, fn could
    // run before the lock is taken.
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    pid_t holder = fork();
    if (holder == 0) {
        // The child takes the lock exclusively and exits with 1 if it cannot. Its exit closes the
        // write end, so the parent's read gets end of file and held is false.
        if (TLIBCFileLock(TLIB_LOCK_TAVOINFO | LOCK_EX, 0) != 0)
            _exit(1);
        (void)!write(ready[1], "l", 1);
        // pause keeps the child, and so its lock, alive until the parent kills it.
        pause();
        _exit(0);
    }
    // The parent closes its own write end so that a child dying without writing makes read return
    // 0 instead of blocking.
    close(ready[1]);
    char c;
    bool held = read(ready[0], &c, 1) == 1;
    close(ready[0]);
    EXPECT_TRUE(held) << "the lock could not be taken elsewhere";
    if (held)
        fn();
    // SIGKILL ends the holder and waitpid reaps it, so no child outlives the test.
    kill(holder, SIGKILL);
    waitpid(holder, nullptr, 0);
}

class TimeConfTest : public ServicesTest {
protected:
    // Every time test starts from the base tavoinfo.conf and an executable rc script that records
    // its arguments.
    void SetUp() override
    {
        ServicesTest::SetUp();
        // When the base setup skipped the test there is no sandbox, so no files may be written.
        if (IsSkipped())
            return;
        WriteFile("/etc/tavoinfo.conf", kInfo);
        WriteFile("/usr/tavo/etc/rc.d/S23ntpd.sh", std::string("#!/bin/sh\necho \"$@\" >> ") + kNtpCalls + "\n",
                  0755);
    }
    // Returns empty text when the script never ran.
    std::string NtpCalls() const { return Exists(kNtpCalls) ? ReadFile(kNtpCalls) : ""; }
};

TEST_F(TimeConfTest, NtpSettingsAreReadFromTheirKeys)
{
    WriteFile("/etc/tavoinfo.conf", kInfo +
                                        "run_ntp_client=\"yes\"\nntpdate_period=\"daily\"\n"
                                        "ntpdate_server=\"pool.ntp.org\"\nntpdate_server_backup=\"b.pool.ntp.org\"\n"
                                        "run_ntp_server=\"no\"\n");
    InSandbox([] {
        TAVONTP ntp;
        // Filling the struct with 0x55 shows that TAVONtpGet writes every field, since leftover
        // bytes would not match the expected values.
        std::memset(&ntp, 0x55, sizeof(ntp));
        ASSERT_EQ(TAVONtpGet(&ntp), 1);
        EXPECT_EQ(ntp.fClient, 1);
        EXPECT_STREQ(ntp.szPeriod, "daily");
        EXPECT_STREQ(ntp.szServer, "pool.ntp.org");
        EXPECT_STREQ(ntp.szServerBackup, "b.pool.ntp.org");
        EXPECT_EQ(ntp.fServer, 0);
        EXPECT_EQ(TAVONtpGet(nullptr), -1);
        EXPECT_EQ(TLIBCErrGet(), ERR_BAD_PARAMETERS);
    });
    // Absent keys are off and empty.
    WriteFile("/etc/tavoinfo.conf", kInfo + "run_ntp_server=\"yes\"\n");
    InSandbox([] {
        TAVONTP ntp;
        std::memset(&ntp, 0x55, sizeof(ntp));
        ASSERT_EQ(TAVONtpGet(&ntp), 1);
        EXPECT_EQ(ntp.fClient, 0);
        EXPECT_STREQ(ntp.szPeriod, "");
        EXPECT_STREQ(ntp.szServer, "");
        EXPECT_STREQ(ntp.szServerBackup, "");
        EXPECT_EQ(ntp.fServer, 1);
    });
}

TEST_F(TimeConfTest, NtpSettingsAreAppliedToNtpConf)
{
    // Each case gives the record, or null, along with the ntp.conf expected after both runs and
    // the keys expected to be added to tavoinfo.conf. For a client, the server line is replaced,
    // an IPv6 restrict follows each IPv4 one, and a restrict for the server is appended. Serving
    // to all drops every restrict line.
    struct {
        const char *what;
        bool null;
        TAVONTP ntp;
        std::string conf;  // ntp.conf after the first and the second run
        std::string keys;  // the keys added to tavoinfo.conf
    } cases[] = {
        {"client of a server, closed to others", false, Ntp(1, "pool.ntp.org", "b.pool.ntp.org", 0),
         "# time daemon\nserver pool.ntp.org\nfudge 127.127.1.0 stratum 10\ndriftfile /var/lib/ntp/drift\n"
         "restrict default noquery notrust nomodify\nrestrict -6 default noquery notrust nomodify\n"
         "restrict 127.0.0.1\nrestrict -6 ::1\nrestrict pool.ntp.org\n",
         "run_ntp_client=\"yes\"\nrun_ntp_server=\"no\"\nntpdate_server=\"pool.ntp.org\"\n"
         "ntpdate_server_backup=\"b.pool.ntp.org\"\n"},
        {"serving the local clock to all", false, Ntp(0, "", "", 1),
         "# time daemon\nserver 127.127.1.0\nfudge 127.127.1.0 stratum 10\ndriftfile /var/lib/ntp/drift\n",
         "run_ntp_client=\"no\"\nrun_ntp_server=\"yes\"\nntpdate_server=\"\"\nntpdate_server_backup=\"\"\n"},
        {"no record: everything off", true, {},
         "# time daemon\nserver 127.127.1.0\nfudge 127.127.1.0 stratum 10\ndriftfile /var/lib/ntp/drift\n"
         "restrict default noquery notrust nomodify\nrestrict -6 default noquery notrust nomodify\n"
         "restrict 127.0.0.1\nrestrict -6 ::1\n",
         "run_ntp_client=\"no\"\nrun_ntp_server=\"no\"\nntpdate_server=\"\"\nntpdate_server_backup=\"\"\n"},
    };
    // Each case starts from the base files with no call record and applies the same settings
    // twice. The same result after both runs shows that a second apply adds no lines.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        WriteFile("/etc/tavoinfo.conf", kInfo);
        WriteFile("/etc/ntp.conf", kNtpConf);
        std::filesystem::remove(HostPath(kNtpCalls));
        for (int run = 1; run <= 2; ++run) {
            InSandbox([&c] { EXPECT_EQ(TAVONtpSetEx(c.null ? nullptr : &c.ntp), 1); });
            EXPECT_EQ(ReadFile("/etc/ntp.conf"), c.conf) << "run " << run;
            EXPECT_EQ(ReadFile("/etc/tavoinfo.conf"), kInfo + c.keys) << "run " << run;
        }
        // Each of the two runs restarts the daemon once.
        EXPECT_EQ(NtpCalls(), "restart\nrestart\n");
    }
}

TEST_F(TimeConfTest, NtpSettingsThatCannotBeApplied)
{
    // A server name is one word of ntp.conf.
    WriteFile("/etc/ntp.conf", kNtpConf);
    InSandbox([] {
        // Each server name is refused: an empty name, one carrying a newline and a second line,
        // one with a space and an option, and one with a tab.
        for (const char *server : {"", "pool.ntp.org\nrestrict default", "pool.ntp.org minpoll 1", "a\tb"}) {
            TAVONTP ntp = Ntp(1, server, "", 0);
            TLIBCErrSet(ERR_SUCCESS);
            EXPECT_EQ(TAVONtpSetEx(&ntp), -1) << server;
            EXPECT_EQ(TLIBCErrGet(), ERR_BAD_PARAMETERS) << server;
        }
    });
    // The refused names changed neither file.
    EXPECT_EQ(ReadFile("/etc/ntp.conf"), kNtpConf);
    EXPECT_EQ(ReadFile("/etc/tavoinfo.conf"), kInfo);

    // The server line cannot be written: -1 for a client, -3 for the local clock.
    std::filesystem::remove(HostPath("/etc/ntp.conf"));
    // A folder at the ntp.conf path makes writing the server line fail.
    MakeDir("/etc/ntp.conf");
    InSandbox([] {
        TAVONTP client = Ntp(1, "pool.ntp.org", "", 0), local = Ntp(0, "", "", 0);
        EXPECT_EQ(TAVONtpSetEx(&client), -1);
        EXPECT_EQ(TAVONtpSetEx(&local), -3);
    });
    EXPECT_TRUE(Logged("Failed to set line in ntp.conf (0x"));
    EXPECT_EQ(ReadFile("/etc/tavoinfo.conf"), kInfo);
    // No key was written and the rc script never ran, so a failed write to ntp.conf stops the
    // change before the keys are saved or the daemon restarts.
    EXPECT_EQ(NtpCalls(), "");
}

TEST_F(TimeConfTest, NtpConfLinesByTheTextTheyContain)
{
    // The last line has no newline, yet the expected result ends in one, so the rewrite adds a
    // final newline.
    WriteFile("/etc/ntp.conf", "server a\n# logfile x\nlogfile /var/log/ntp\nserver b");
    InSandbox([] {
        // "server" replaces only the first matching line and keeps "server b". Null removes
        // "logfile /var/log/ntp" but keeps the commented "# logfile x". "prefer" matches nothing,
        // so its line is appended. Null for "fudge", which matches nothing, changes nothing and
        // still returns 0.
        EXPECT_EQ(TAVOTimeUpdateConf("server", "server c"), 0);
        EXPECT_EQ(TAVOTimeUpdateConf("logfile", nullptr), 0);
        EXPECT_EQ(TAVOTimeUpdateConf("prefer", "server d prefer"), 0);
        EXPECT_EQ(TAVOTimeUpdateConf("fudge", nullptr), 0);
        EXPECT_EQ(TAVOTimeUpdateConf(nullptr, "x"), -1);
        EXPECT_EQ(TLIBCErrGet(), ERR_BAD_PARAMETERS);
        EXPECT_EQ(TAVOTimeUpdateConf("", "x"), -1);
        // A replacement that holds a newline would write two lines, so it is refused.
        EXPECT_EQ(TAVOTimeUpdateConf("server", "server e\nserver f"), -1);
        EXPECT_EQ(TLIBCErrGet(), ERR_BAD_PARAMETERS);
    });
    EXPECT_EQ(ReadFile("/etc/ntp.conf"), "server c\n# logfile x\nserver b\nserver d prefer\n");

    std::filesystem::remove(HostPath("/etc/ntp.conf"));
    // Removing a key from a missing file succeeds and does not create the file.
    InSandbox([] { EXPECT_EQ(TAVOTimeUpdateConf("server", nullptr), 0); });
    EXPECT_FALSE(Exists("/etc/ntp.conf"));
}

class ZoneTest : public TimeConfTest {
protected:
    // Installs five zone files under TAVO_ZONEINFO_DIR, copied from the host's tzdata under the
    // appliance's names. It also writes a short-text table that leaves out Ekaterinburg and
    // creates the /etc/sysconfig folder the clock file is written to.
    void SetUp() override
    {
        TimeConfTest::SetUp();
        if (IsSkipped())
            return;
        // The appliance's zone names over Debian's tzdata.
        for (auto [name, tzdata] : {std::pair{"Amsterdam", "Europe/Berlin"}, {"Tokyo", "Asia/Tokyo"},
                                    {"Ekaterinburg", "Asia/Yekaterinburg"}, {"America/New_York", "America/New_York"},
                                    {"Etc/GMT+5", "Etc/GMT+5"}}) {
            WriteFile(std::string(TAVO_ZONEINFO_DIR) + name,
                      tavo_test::ReadFile(std::string("/usr/share/zoneinfo/") + tzdata));
        }
        WriteFile(TAVO_ZONE_SHORT_LIST,
                  "Amsterdam=CET-1CEST,M3.5.0,M10.5.0/3\nTokyo=JST-9\nAmerica/New_York=EST5EDT,M3.2.0,M11.1.0\n"
                  "Etc/GMT+5=<-05>5\n");
        MakeDir("/etc/sysconfig");
    }

    // zdump's offsets and changes of 2023 and 2024 for a zone file or a
    // TZ text, without the line that names the zone.
    static std::string Transitions(const std::string &zone)
    {
        // zdump -i lists offsets and changes for 2023 and 2024, since the upper year of -c is not
        // included. The zone is single-quoted for the shell.
        std::string out = tavo_test::CommandOutput("zdump -i -c 2023,2025 '" + zone + "'");
        std::string lines;
        size_t from = 0;
        // Keeps every non-empty line except the TZ= header, which names the zone and so would
        // differ between a file path and a TZ text for the same clock.
        for (size_t nl; (nl = out.find('\n', from)) != std::string::npos; from = nl + 1) {
            std::string line = out.substr(from, nl - from);
            if (!line.empty() && !line.starts_with("TZ="))
                lines += line + "\n";
        }
        return lines;
    }
};

TEST_F(ZoneTest, AZoneIsAppliedToEverySystemFile)
{
    // Tokyo is UTC+9, so its minutes west is -540. New York's standard time is UTC-5, so 300.
    // Etc/GMT+5 is also five hours behind UTC, so 300 as well.
    struct {
        const char *zone;
        const char *tzdata;
        const char *shortText;  // null: not in the table
        bool daylight;
        int minutesWest;
    } cases[] = {
        {"Amsterdam", "Europe/Berlin", "CET-1CEST,M3.5.0,M10.5.0/3", true, -60},
        {"Tokyo", "Asia/Tokyo", "JST-9", false, -540},
        {"America/New_York", "America/New_York", "EST5EDT,M3.2.0,M11.1.0", true, 300},
        {"Etc/GMT+5", "Etc/GMT+5", "<-05>5", false, 300},
        {"Ekaterinburg", "Asia/Yekaterinburg", nullptr, false, -300},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.zone);
        // /etc/TZ is removed before each case so the Ekaterinburg case can show that no short text
        // was written.
        std::filesystem::remove(HostPath("/etc/TZ"));
        InSandbox([&c] {
            RecordKernelZone();
            EXPECT_EQ(TAVOZoneSet(c.zone), 1);
            // There is exactly one kernel call, and it gives the standard offset even for zones
            // with daylight saving.
            EXPECT_EQ(gKernelMinutesWest, std::vector<int>{c.minutesWest});
            int fDaylight = -1;
            EXPECT_EQ(TAVOZoneIsDayLightSaving(&fDaylight), 0);
            EXPECT_EQ(fDaylight, c.daylight ? 1 : 0);
        });
        const std::string reference = Transitions(std::string("/usr/share/zoneinfo/") + c.tzdata);
        // The reference must contain this text, so a failed zdump cannot pass as two equal empty
        // outputs.
        ASSERT_THAT(reference, HasSubstr("-\t-\t"));
        // /etc/localtime must give the same transitions as the tzdata file.
        EXPECT_EQ(Transitions(HostPath("/etc/localtime").string()), reference);
        if (c.shortText) {
            EXPECT_EQ(ReadFile("/etc/TZ"), std::string(c.shortText) + "\n");
            // The short text keeps the same clock as the zone in these years.
            EXPECT_EQ(Transitions(c.shortText), reference);
        } else {
            EXPECT_FALSE(Exists("/etc/TZ"));
            // A zone missing from the short list still succeeds. It leaves /etc/TZ absent and logs
            // the failed lookup.
            EXPECT_TRUE(Logged(std::string("Failed to get the short zone [") + c.zone + "] from [" +
                               TAVO_ZONE_SHORT_LIST + "]"));
        }
        // The clock file names the zone under Timezone/, and UTC follows the daylight flag: true
        // for Amsterdam and New York, false for the other three.
        EXPECT_EQ(ReadFile("/etc/sysconfig/clock"), std::string("ZONE=Timezone/") + c.zone +
                                                        "\nUTC=" + (c.daylight ? "true" : "false") +
                                                        "\nARC=false\n");
        EXPECT_EQ(ReadFile("/etc/tavoinfo.conf"), kInfo + "timezone=\"" + c.zone + "\"\n");
    }
}

TEST_F(ZoneTest, TheZoneFileIsCopiedNotWrittenThroughALink)
{
    // A localtime that links into the zone folder: the copy replaces the
    // link and leaves the zone it pointed at alone.
    const std::string tokyo = ReadFile(std::string(TAVO_ZONEINFO_DIR) + "Tokyo");
    // /etc/localtime starts as a link to the Tokyo zone file.
    MakeSymlink("/etc/localtime", std::string(TAVO_ZONEINFO_DIR) + "Tokyo");
    InSandbox([] {
        RecordKernelZone();
        EXPECT_EQ(TAVOZoneSet("Amsterdam"), 1);
    });
    // After the change, localtime is a regular 0644 copy of Amsterdam and Tokyo is unchanged, so
    // the write went to a new file and not through the link.
    EXPECT_FALSE(fs::is_symlink(Fixture() / "etc/localtime"));
    EXPECT_EQ(ReadFile("/etc/localtime"), ReadFile(std::string(TAVO_ZONEINFO_DIR) + "Amsterdam"));
    EXPECT_EQ(ReadFile(std::string(TAVO_ZONEINFO_DIR) + "Tokyo"), tokyo);
    EXPECT_EQ(ModeOf("/etc/localtime"), 0644u);
}

TEST_F(ZoneTest, NamesThatAreNoZoneAreRefused)
{
    WriteFile("/etc/localtime", "old");
    WriteFile("/secret", "data");
    MakeDir(std::string(TAVO_ZONEINFO_DIR) + "Europe");
    // Each name is refused: parent steps, an absolute path, dot parts, a trailing or doubled
    // slash, a space, shell characters, quotes, a newline, the empty name, a name with no zone
    // file, a folder, and tzlist/x.
    const char *names[] = {
        "../../../../secret", "/secret", "Europe/../../../../../secret", "./Tokyo", "Tokyo/", "Europe//Tokyo",
        "Tok yo", "Tokyo;reboot", "$(reboot)", "\"Tokyo\"", "Tokyo\n", "", "Missing", "Europe", "tzlist/x",
    };
    InSandbox([&] {
        RecordKernelZone();
        for (const char *name : names) {
            TLIBCErrSet(ERR_SUCCESS);
            EXPECT_EQ(TAVOZoneSet(name), -1) << name;
            EXPECT_EQ(TLIBCErrGet(), ERR_BAD_PARAMETERS) << name;
        }
        EXPECT_EQ(TAVOZoneSet(nullptr), -1);
        EXPECT_TRUE(gKernelMinutesWest.empty());
    });
    // No refused name touched any file or reached the kernel seam.
    EXPECT_EQ(ReadFile("/etc/localtime"), "old");
    EXPECT_EQ(ReadFile("/etc/tavoinfo.conf"), kInfo);
    EXPECT_FALSE(Exists("/etc/TZ"));
    EXPECT_FALSE(Exists("/etc/sysconfig/clock"));
    EXPECT_TRUE(Logged("TAVOZoneSet("));
    EXPECT_TRUE(Logged("): bad zone name [../../../../secret]"));
    // Missing passes the name checks and fails only when its zone file is stat'ed, as this log
    // line shows.
    EXPECT_TRUE(Logged("): stat [/usr/share/zoneinfo/Timezone/Missing] failed"));
    EXPECT_TRUE(Logged("): szZone input null"));
}

TEST_F(ZoneTest, AClockFileThatCannotBeWrittenFailsTheChange)
{
    // Without /etc/sysconfig the temporary clock file cannot be opened. TAVOZoneSet then fails
    // before the kernel seam is called.
    std::filesystem::remove_all(HostPath("/etc/sysconfig"));
    InSandbox([] {
        RecordKernelZone();
        EXPECT_EQ(TAVOZoneSet("Tokyo"), -1);
        EXPECT_TRUE(gKernelMinutesWest.empty());
    });
    EXPECT_TRUE(Logged("): fopen SZF_CLOCK_TMP failed"));
}

TEST_F(ZoneTest, TheConfiguredZone)
{
    WriteFile("/etc/tavoinfo.conf", kInfo + "timezone=\"America/New_York\"\n");
    InSandbox([] {
        // A null buffer of size 0 only reports the size: "America/New_York" is 16 characters plus
        // the terminator, which gives 17. A 16-byte buffer is one byte short and fails with
        // ERR_NOT_ENOUGH_MEMORY.
        int cbNeeded = 0;
        EXPECT_EQ(TAVOZoneGet(nullptr, 0, &cbNeeded), 0);
        EXPECT_EQ(cbNeeded, 17);
        char szZone[17];
        std::memset(szZone, 'x', sizeof(szZone));
        EXPECT_EQ(TAVOZoneGet(szZone, 16, &cbNeeded), -1);
        EXPECT_EQ(TLIBCErrGet(), ERR_NOT_ENOUGH_MEMORY);
        EXPECT_EQ(TAVOZoneGet(szZone, sizeof(szZone), &cbNeeded), 0);
        EXPECT_STREQ(szZone, "America/New_York");
        // cbNeeded is required even when the buffer is large enough.
        EXPECT_EQ(TAVOZoneGet(szZone, sizeof(szZone), nullptr), -1);
        EXPECT_EQ(TLIBCErrGet(), ERR_BAD_PARAMETERS);
    });
    WriteFile("/etc/tavoinfo.conf", kInfo);
    InSandbox([] {
        char szZone[64];
        int cbNeeded = 0;
        EXPECT_EQ(TAVOZoneGet(szZone, sizeof(szZone), &cbNeeded), -1);
        // A missing timezone key gives ERR_KEY_NOT_FOUND.
        EXPECT_EQ(TLIBCErrGet(), ERR_KEY_NOT_FOUND);
        // No clock file: no answer.
        int fDaylight = 0;
        EXPECT_EQ(TAVOZoneIsDayLightSaving(&fDaylight), -1);
        // A null out pointer is refused as well.
        EXPECT_EQ(TAVOZoneIsDayLightSaving(nullptr), -1);
    });
}

// While another process holds the tavoinfo lock, TAVONtpSetEx returns -4 and TAVOZoneSet returns
// -1. Neither ntp.conf, tavoinfo.conf, the clock file nor the kernel seam changes.
TEST_F(ZoneTest, NothingChangesWhileTheLockIsHeldElsewhere)
{
    WriteFile("/etc/ntp.conf", kNtpConf);
    InSandbox([] {
        RecordKernelZone();
        WithLockHeldElsewhere([] {
            TAVONTP ntp = Ntp(1, "pool.ntp.org", "", 0);
            EXPECT_EQ(TAVONtpSetEx(&ntp), -4);
            EXPECT_EQ(TAVOZoneSet("Tokyo"), -1);
        });
        EXPECT_TRUE(gKernelMinutesWest.empty());
    });
    EXPECT_TRUE(Logged("TAVOZoneSet("));
    EXPECT_TRUE(Logged("): lock file failed"));
    EXPECT_EQ(ReadFile("/etc/ntp.conf"), kNtpConf);
    EXPECT_EQ(ReadFile("/etc/tavoinfo.conf"), kInfo);
    EXPECT_FALSE(Exists("/etc/sysconfig/clock"));
}

}  // namespace
