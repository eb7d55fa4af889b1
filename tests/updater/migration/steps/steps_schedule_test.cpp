// The scheduled-task steps through the real program: obsolete crontab
// jobs, the automatic update check and the power schedules, each on a box
// that needs it and one that does not, run twice.
#include <signal.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "time_steps_fixture.h"

namespace {

using tavo::test::MigrationRun;
using tavo::test::TimeStepsTest;
using ::testing::AnyOf;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Boot event for the crontab and automatic update steps; PowerStepsTest uses an event of its own.
constexpr const char *kEvent = "before_service_start";

// The tab-separated fields of a crontab line.
std::vector<std::string> Fields(const std::string &line)
{
    // Splits only on tabs, so a command that holds spaces, such as the autoupdate line, stays one
    // field.
    return tavo_test::SplitText(line, '\t');
}

TEST_F(TimeStepsTest, ObsoleteCrontabJobsAreDropped)
{
    // The expected result drops the vacuumdb job and the weekly rm of *.html, keeps every other
    // line in order, and leaves the last line without a newline.
    const std::string kept = "SHELL=/bin/sh\n"
                             "0\t1\t*\t*\t*\troot\t/usr/bin/backup\n"
                             "0\t2\t*\t*\t*\troot\t/bin/rm -f /var/log/*.log";  // no newline, as before
    WriteFile(TAVO_CRONTAB,
              "SHELL=/bin/sh\n0\t3\t*\t*\t*\troot\t/usr/bin/vacuumdb -a -z\n"
              "0\t1\t*\t*\t*\troot\t/usr/bin/backup\n"
              "0\t4\t*\t*\t0\troot\t/bin/rm -f /var/log/*.html\n"
              "0\t2\t*\t*\t*\troot\t/bin/rm -f /var/log/*.log",
              0600);
    MigrationRun run = MigrateTwice(kEvent, "2637");
    EXPECT_TRUE(HasLine(run, "UpdateCrondConf"));
    EXPECT_EQ(ReadFile(TAVO_CRONTAB), kept);
    // The rewrite keeps the file's 0600 mode.
    EXPECT_EQ(std::filesystem::status(HostPath(TAVO_CRONTAB)).permissions(), std::filesystem::perms(0600));

    // Nothing to drop; no crontab is not replaced by an empty one.
    MigrateTwice(kEvent, "2637");
    EXPECT_EQ(ReadFile(TAVO_CRONTAB), kept);
    // Without a crontab the step still runs and logs its name, but it creates no file.
    std::filesystem::remove(HostPath(TAVO_CRONTAB));
    run = MigrateTwice(kEvent, "2637");
    EXPECT_TRUE(HasLine(run, "UpdateCrondConf"));
    EXPECT_FALSE(Exists(TAVO_CRONTAB));
}

TEST_F(TimeStepsTest, TheAutomaticUpdateCheckIsScheduled)
{
    const std::string command = "/usr/bin/php -n -d safe_mode_exec_dir='' /usr/tavo/bin/autoupdate.php";
    // Only runAutoupdateNXM="yes" schedules the job; the loop below covers "no" and an absent key.
    WriteFile(TAVO_INFO_CONF, std::string(kInfo) + "runAutoupdateNXM=\"yes\"\n");
    WriteFile(TAVO_CRONTAB, "SHELL=/bin/sh\n");
    // The second run keeps the time the first one chose.
    MigrationRun run = MigrateTwice(kEvent, "2156");
    // Exactly one SIGHUP reaches crond in the whole run.
    EXPECT_THAT(run.crondSignals, ElementsAre(SIGHUP));
    std::string crontab = ReadFile(TAVO_CRONTAB);
    ASSERT_TRUE(crontab.starts_with("SHELL=/bin/sh\n")) << crontab;
    // 14 is the length of "SHELL=/bin/sh\n", and size - 15 also drops the trailing newline, so
    // exactly one job line must follow the SHELL line for seven fields to come out.
    std::vector<std::string> f = Fields(crontab.substr(14, crontab.size() - 15));
    ASSERT_EQ(f.size(), 7u) << crontab;
    // The program chooses the minute and the hour, so only their ranges are checked.
    EXPECT_LE(std::stoi(f[0]), 59);
    EXPECT_LE(std::stoi(f[1]), 23);
    // The hour is a single number, not a list or a range.
    EXPECT_EQ(f[1].find_first_not_of("0123456789"), std::string::npos) << "one hour";
    EXPECT_EQ(f[2], "*");
    EXPECT_EQ(f[3], "*");
    // Two weekdays three days apart, whichever pair was chosen.
    EXPECT_THAT(f[4], AnyOf("1,4", "2,5", "3,6"));
    EXPECT_EQ(f[5], "root");
    EXPECT_EQ(f[6], command);

    for (const char *value : {"no", ""}) {
        SCOPED_TRACE(value);
        // An empty value means the key is left out of the file altogether, not written as
        // runAutoupdateNXM="".
        WriteFile(TAVO_INFO_CONF, std::string(kInfo) + (*value ? "runAutoupdateNXM=\"" + std::string(value) + "\"\n" : ""));
        WriteFile(TAVO_CRONTAB, "SHELL=/bin/sh\n");
        run = MigrateTwice(kEvent, "2156");
        EXPECT_EQ(ReadFile(TAVO_CRONTAB), "SHELL=/bin/sh\n");
        EXPECT_THAT(run.crondSignals, IsEmpty());
    }
}

class PowerStepsTest : public TimeStepsTest {
protected:
    // Hides the namespace kEvent, because the power steps run at another boot event.
    static constexpr const char *kEvent = "before_scemd_start";
    void SetUp() override
    {
        TimeStepsTest::SetUp();
        if (IsSkipped())
            return;
        // Both flags in the defaults file let the board power on;
        // OnlyABoardThatCanPowerOnHasASchedule shows that either flag alone is not enough.
        WriteFile(TAVO_INFO_CONF_DEFAULT, "support_auto_poweron=\"yes\"\nhw_rtc_poweron=\"yes\"\n");
    }
    static std::string Entry(bool enabled, int mask, int hour, int minute)
    {
        // Packs one entry into a number: the enable flag at bit 24, the day mask in bits 16 to 23,
        // the hour in bits 8 to 15 and the minute in bits 0 to 7. For example, Entry(true, 6, 23,
        // 15) is 16777216 + 393216 + 5888 + 15 = 17176335.
        return std::to_string((enabled ? 1u << 24 : 0u) | unsigned(mask) << 16 | unsigned(hour) << 8 | unsigned(minute));
    }
};

TEST_F(PowerStepsTest, OldPowerOnSettingsAndThePowerOffJobBecomeTheSchedule)
{
    // The seven flags after the time set mask bits 0 to 6 in order, so 1,0,0,0,0,0,1 gives 1 + 64
    // = 65 and 0,1,1,1,1,1,0 gives 2 + 4 + 8 + 16 + 32 = 62. The disabled entry is carried over as
    // well.
    WriteFile(TAVO_INFO_CONF, std::string(kInfo) +
                                  // 25:70 is no time of day: midnight.
                                  "auto_poweron_enable1=\"yes\"\nauto_poweron_date1=\"25:70,1,0,0,0,0,0,1\"\n"
                                  "auto_poweron_enable2=\"no\"\nauto_poweron_date2=\"7:30,0,1,1,1,1,1,0\"\n");
    // The job's weekdays 1,2 become mask 2 + 4 = 6 and its 23:15 becomes the power-off time; the
    // job itself stays in the crontab.
    WriteFile(TAVO_CRONTAB, "15\t23\t*\t*\t1,2\troot\t/sbin/poweroff\n");
    MigrationRun run = MigrateTwice(kEvent, "1311");
    EXPECT_TRUE(HasLine(run, "UpdateSchedPowerConfig, err=0"));
    EXPECT_EQ(ReadFile(TAVO_POWER_SCHED_FILE), "[Power On schedule]\n" + Entry(true, 65, 0, 0) + "\n" +
                                                   Entry(false, 62, 7, 30) + "\n[Power Off schedule]\n" +
                                                   Entry(true, 6, 23, 15) + "\n");
    EXPECT_EQ(ReadFile(TAVO_CRONTAB), "15\t23\t*\t*\t1,2\troot\t/sbin/poweroff\n");

    // Power-off entries of the file stay when there is no power-off job;
    // an unreadable old date is left out.
    WriteFile(TAVO_INFO_CONF, std::string(kInfo) + "auto_poweron_enable1=\"yes\"\nauto_poweron_date1=\"8:00,1,1\"\n"
                                                   "auto_poweron_enable2=\"yes\"\nauto_poweron_date2=\"6:5,1,1,1,1,1,1,1\"\n");
    // With --force the line does not count as the power-off job, so the file's own power-off entry
    // is kept, while the old power-on entry "1" is replaced.
    WriteFile(TAVO_CRONTAB, "15\t23\t*\t*\t*\troot\t/sbin/poweroff --force\n");
    WriteFile(TAVO_POWER_SCHED_FILE, "[Power On schedule]\n1\n[Power Off schedule]\n" + Entry(true, 127, 22, 0) + "\n");
    MigrateTwice(kEvent, "1311");
    // Only the second date survives, because "8:00,1,1" has two flags instead of seven; "6:5" with
    // all seven flags gives mask 127 at 6:05.
    EXPECT_EQ(ReadFile(TAVO_POWER_SCHED_FILE), "[Power On schedule]\n" + Entry(true, 127, 6, 5) +
                                                   "\n[Power Off schedule]\n" + Entry(true, 127, 22, 0) + "\n");
}

TEST_F(PowerStepsTest, OnlyABoardThatCanPowerOnHasASchedule)
{
    WriteFile(TAVO_INFO_CONF, std::string(kInfo) + "auto_poweron_enable1=\"yes\"\nauto_poweron_date1=\"8:0,1,1,1,1,1,1,1\"\n");
    // Each of these defaults lacks at least one of the two flags, so the step fails, the run ends
    // with a non-zero status and no schedule file is written.
    for (const char *defaults : {"support_auto_poweron=\"yes\"\n", "hw_rtc_poweron=\"yes\"\n", ""}) {
        SCOPED_TRACE(defaults);
        WriteFile(TAVO_INFO_CONF_DEFAULT, defaults);
        MigrationRun run = MigrateTwice(kEvent, "1311");
        EXPECT_TRUE(HasLine(run, "UpdateSchedPowerConfig, err=-1"));
        EXPECT_NE(run.status, 0);
        EXPECT_FALSE(Exists(TAVO_POWER_SCHED_FILE));
    }
    // Nothing to carry over: no file is made.
    WriteFile(TAVO_INFO_CONF_DEFAULT, "support_auto_poweron=\"yes\"\nhw_rtc_poweron=\"yes\"\n");
    // With no auto_poweron keys the step succeeds but still writes no file.
    WriteFile(TAVO_INFO_CONF, kInfo);
    MigrationRun run = MigrateTwice(kEvent, "1311");
    EXPECT_TRUE(HasLine(run, "UpdateSchedPowerConfig, err=0"));
    EXPECT_EQ(run.status, 0);
    EXPECT_FALSE(Exists(TAVO_POWER_SCHED_FILE));
}

}  // namespace
