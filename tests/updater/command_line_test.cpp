// The updater's options and modes, through the real program.
#include <gtest/gtest.h>

#include <algorithm>

#include "updater_fixture.h"

namespace tavo::test {
namespace {

using CommandLine = UpdaterTest;

TEST_F(CommandLine, HelpWinsAndPrintsTheUsage)
{
    // -h comes first with other options; it exits 0 and never reaches the migration.
    harness::Result r = RunUpdater({"-h", "-c", "all", "-p", "/etc.defaults/VERSION"});
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("updater [-h] [[-g][-v vol][-x]] [[-c before_network_start|before_service_start]"
                         "[-p version file]] [-d vol]\n -g: for group update\n -c: Do configuration upgrade\n"
                         " -p: version file path for '-c' option\n"
                         " -v: specify an avaible volume for upgrade task.\n"
                         " -x: decompress hda1.tgz to TavoUpgrade.tar, default to mv hda1.tgz to "
                         "TavoUpgrade.tar.gz\n"
                         " -d: specify an upd@ter path and check version of system on disk.\n"),
              std::string::npos)
        << r.out;
    EXPECT_FALSE(HasLog("UPDTConfigUpdateByEvent")) << "-h ends the program before the migration";
    // Every mode starts with the first progress record and log line.
    EXPECT_EQ(Progress(), std::make_pair('A', 0));
    EXPECT_TRUE(HasLog("^err updater: updater:[0-9]+ Start of the updater\\.\\.\\.$"));
    EXPECT_EQ(UpdateLogTexts(), std::vector<std::string>{"Start of the update..."});
}

// With both -d and -c, the disk check runs and fails without network install. Exit status 255 is
// -1 truncated to eight bits.
TEST_F(CommandLine, DiskCheckWinsOverMigrationAndNeedsNetworkInstall)
{
    harness::Result r = RunUpdater({"-d", "/x", "-c", "all"});
    EXPECT_EQ(r.status, 255);
    EXPECT_TRUE(HasLog("^err updater: updater:[0-9]+ Bad parameters: is network install: 0$"));
    EXPECT_FALSE(HasLog("UPDTConfigUpdateByEvent"));
}

// A -v with no volume also logs '?', the character getopt returns for a missing argument.
TEST_F(CommandLine, RefusedOptionsEndWithMinusOne)
{
    struct {
        std::vector<std::string> args;
        const char *log;
    } cases[] = {
        {{"-z"}, "updater: invalid option \\[\\?\\]"},
        {{"-v"}, "updater: invalid option \\[\\?\\]"},
    };
    for (auto &c : cases) {
        harness::Result r = RunUpdater(c.args);
        EXPECT_EQ(r.status, 255) << c.args[0];
        EXPECT_TRUE(HasLog(c.log)) << c.args[0];
    }
}

// -c needs -p; without the version file the run exits 255.
TEST_F(CommandLine, MigrationWithoutVersionFileFails)
{
    harness::Result r = RunUpdater({"-c", "before_service_start"});
    EXPECT_EQ(r.status, 255);
}

// A bare program name: the update folder is upd@te on the volume.
TEST_F(CommandLine, BareProgramNameUsesTheVolumesUpdateFolder)
{
    MakeDir("/volume2/upd@te");
    // The second argument is the program name. A bare "updater" takes its folder from the volume,
    // here /volume2/upd@te, which has no VERSION, giving status 7.
    harness::Result r = RunUpdater({"-v", "/volume2"}, "updater");
    EXPECT_EQ(r.status, 7);
    EXPECT_TRUE(HasLog("^err updater: updater:[0-9]+ the file \\[/volume2/upd@te/VERSION\\]$"));

    RunUpdater({}, "updater");
    auto log = UpdateLogTexts();
    EXPECT_NE(std::find(log.begin(), log.end(), "Upgrade from version 5.1.0.2000 to version 5.1.0.2100"),
              log.end())
        << "the package in /volume1/upd@te was analysed";
}

TEST_F(CommandLine, AnUnreachableUpdateFolderStopsWithErrorThree)
{
    // exec -a sets the program name to a path whose folder is absent. chdir fails with errno 2,
    // the run exits 3, and progress records 'A' with -3.
    harness::Result r =
        Run({"bash", "-c", "exec -a /volume1/gone/updater /volume1/upd@te/updater"});
    EXPECT_EQ(r.status, 3);
    EXPECT_TRUE(HasLog("fail to chdir, errno = 2, No such file or directory$"));
    EXPECT_EQ(Progress(), std::make_pair('A', -3));
    EXPECT_TRUE(HasLog("^err updater: updater:[0-9]+ Failed to accomplish the update! \\(errno = 3\\)$"));
}

}  // namespace
}  // namespace tavo::test
