// The system setting steps through the real program: code pages, the fan
// speed type (with a stand-in hardware monitor that records its signals)
// and the obsolete manual-utility file, each on a box that needs it and
// one that does not, run twice.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "time_steps_fixture.h"

namespace {

using tavo::test::MigrateOptions;
using tavo::test::MigrationRun;
using tavo::test::TimeStepsTest;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

constexpr const char *kEvent = "before_service_start";

TEST_F(TimeStepsTest, CodePagesBecomeLanguageCodes)
{
    struct {
        const char *info;
        const char *codepage, *media;  // afterwards
    } cases[] = {
        {"codepage=\"932\"\ncodepage_apple=\"10001\"\n", "jpn", "enu"},
        {"codepage=\"437\"\ncodepage_mediaservice=\"1254\"\n", "enu", "trk"},
        {"codepage=\"852\"\ncodepage_mediaservice=\"866\"\n", "plk", "rus"},
        {"codepage=\"936\"\ncodepage_mediaservice=\"949\"\n", "chs", "krn"},
        {"codepage=\"950\"\n", "cht", "enu"},
        {"", "enu", "enu"},
        // Already language codes: a second boot of the same old build
        // must not turn them into "enu".
        {"codepage=\"jpn\"\ncodepage_mediaservice=\"rus\"\n", "jpn", "rus"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.info);
        WriteFile(TAVO_INFO_CONF, std::string(kInfo) + c.info);
        MigrationRun run = MigrateTwice(kEvent, "807");
        EXPECT_TRUE(HasLine(run, "UpgradeCodePage"));
        EXPECT_EQ(Key(TAVO_INFO_CONF, "codepage"), c.codepage);
        EXPECT_EQ(Key(TAVO_INFO_CONF, "codepage_mediaservice"), c.media);
        EXPECT_EQ(Key(TAVO_INFO_CONF, "codepage_apple"), "(absent)");
    }
}

TEST_F(TimeStepsTest, TheFanSpeedTypeOfTheModel)
{
    constexpr int kReload = 46;
    struct {
        const char *what;
        const char *defaults;
        const char *before;  // fan_config_type_internal; null: none
        const char *after;
        bool signalled;
        int err;
        bool stable = true;  // a second run leaves the key
    } cases[] = {
        {"fixed fan", "unique=\"tavo_powerpc_sb108\"\n", "high", "high", false, 0},
        {"two speeds", "unique=\"tavo_powerpc_sb208\"\n", "high", "low", true, 0},
        {"default high", "unique=\"tavo_powerpc_sb408\"\n", nullptr, "high", true, 0},
        {"default kept", "unique=\"tavo_powerpc_sb408\"\n", "low", "low", false, 0},
        {"dual mode from low", "unique=\"x\"\nsupport_fan_adjust_dual_mode=\"yes\"\n", "low", "low_stop", true, 0},
        {"dual mode from high", "unique=\"x\"\nsupport_fan_adjust_dual_mode=\"yes\"\n", "high", "low", true, 0, false},
        {"dual mode done", "unique=\"x\"\nsupport_fan_adjust_dual_mode=\"yes\"\n", "low_stop", "low_stop", false, 0},
        {"unknown model", "unique=\"someone_elses\"\n", "high", "high", false, -1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        WriteFile(TAVO_INFO_CONF_DEFAULT, c.defaults);
        WriteFile(TAVO_INFO_CONF, std::string(kInfo) + (c.before ? "fan_config_type_internal=\"" + std::string(c.before) + "\"\n" : ""));
        MigrationRun run = Migrate(kEvent, "1507");
        EXPECT_TRUE(HasLine(run, "UpdateDefaultFanSpeedType, err: " + std::to_string(c.err)));
        EXPECT_EQ(Key(TAVO_INFO_CONF, "fan_config_type_internal"), c.after);
        EXPECT_EQ(run.scemdSignals, c.signalled ? std::vector<int>{kReload} : std::vector<int>{});
        EXPECT_EQ(HasLine(run, "Cannot get the correct type of fan table"), c.err != 0);
        // The next boot of the same old build leaves the key as it is,
        // but for a "low" it made, which reads as the old "low".
        Migrate(kEvent, "1507");
        if (c.stable) {
            EXPECT_EQ(Key(TAVO_INFO_CONF, "fan_config_type_internal"), c.after);
        }
    }
}

TEST_F(TimeStepsTest, TheHardwareMonitorIsSignalledOnlyThroughAPid)
{
    WriteFile(TAVO_INFO_CONF_DEFAULT, "unique=\"tavo_powerpc_sb208\"\n");
    struct {
        const char *pidFile;  // null: none
        int err;
    } cases[] = {
        // No monitor, or a pid file naming none: it reads the key when it starts.
        {nullptr, 0}, {"", 0}, {"1\n", 0}, {"init\n", 0}, {"-1\n", 0},
        // A pid whose process is gone cannot be told.
        {"999999\n", -1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.pidFile ? c.pidFile : "(none)");
        std::filesystem::remove(HostPath(TAVO_SCEMD_PID_FILE));
        std::filesystem::remove(HostPath(TAVO_CROND_PID_FILE));
        if (c.pidFile)
            WriteFile(TAVO_SCEMD_PID_FILE, c.pidFile);
        WriteFile(TAVO_INFO_CONF, kInfo);
        MigrationRun run = Migrate(kEvent, "1507", MigrateOptions{.daemons = false});
        EXPECT_TRUE(HasLine(run, "UpdateDefaultFanSpeedType, err: " + std::to_string(c.err)));
        EXPECT_EQ(Key(TAVO_INFO_CONF, "fan_config_type_internal"), "low");
    }
}

TEST_F(TimeStepsTest, TheManualUtilityFileGoes)
{
    WriteFile("/usr/tavo/etc/manutil.conf", "x=1\n");
    MigrationRun run = MigrateTwice(kEvent, "2637");
    EXPECT_TRUE(HasLine(run, "UpdateUnlinkManUtil, err: 0"));
    EXPECT_FALSE(Exists("/usr/tavo/etc/manutil.conf"));
    run = Migrate(kEvent, "2637");
    EXPECT_TRUE(HasLine(run, "UpdateUnlinkManUtil, err: 0"));

    // What cannot be removed fails the step.
    MakeDir("/usr/tavo/etc/manutil.conf");
    WriteFile("/usr/tavo/etc/manutil.conf/keep", "");
    run = Migrate(kEvent, "2637");
    EXPECT_TRUE(HasLine(run, "UpdateUnlinkManUtil, err: -1"));
    EXPECT_TRUE(HasLine(run, "Failed to update [/usr/tavo/etc/manutil.conf], errno=Is a directory"));
}

}  // namespace
