// The package analysis and version gate on real files, through the program.
#include <gtest/gtest.h>

#include <algorithm>

#include "updater_fixture.h"

namespace tavo::test {
namespace {

using harness::VolumeOptions;
class Analysis : public UpdaterTest {
protected:
    // Every analysis refusal ends in stage A with minus its number.
    void ExpectRefused(const harness::Result &r, int err)
    {
        // The exit status is the error number itself, while the progress file records stage A with
        // its negative.
        EXPECT_EQ(r.status, err);
        EXPECT_EQ(Progress(), std::make_pair('A', -err));
    }
};


TEST_F(Analysis, VersionGate)
{
    struct Case {
        const char *name;
        VersionKeys sys;
        VersionKeys pkg;
        int err; // 0: the gate passes
        const char *log;
        const char *message;
    };
    // Judging by the expected log lines, the default keys describe build 2000 of version 5.1 for
    // the model tavo_ds_x1.
    VersionKeys base;
    // v is taken by value, so each case changes its own copy and base stays unchanged.
    auto with = [](VersionKeys v, auto change) {
        change(v);
        return v;
    };
    // A package build that is not newer (equal included) gives 10. Systems at 2.x and 3.x give 20,
    // with a message naming the step to take, while 4.0 passes. Major 1 on either side gives 13
    // and another model 12; a case-only model difference passes. A 33-character unique gives 9 in
    // the package and 8 in the system, and package build 0 gives 7. The log strings are regular
    // expressions, hence the escaped brackets.
    Case cases[] = {
        {"newer build", base, with(base, [](auto &v) { v.build = 2001; }), 0,
         "orgBuildNumber = 2000, newBuildNumber=2001", ""},
        {"downgrade", base, with(base, [](auto &v) { v.build = 1999; }), 10,
         "orgBuildNumber = 2000, newBuildNumber=1999", ""},
        {"same build", base, base, 10, "orgBuildNumber = 2000, newBuildNumber=2000", ""},
        {"system 3.2", with(base, [](auto &v) { v.major = 3, v.minor = 2; }),
         with(base, [](auto &v) { v.build = 2100; }), 20, "orgNXMVersion=302",
         "Please upgrade to NXM 4.0 first."},
        {"system 2.1", with(base, [](auto &v) { v.major = 2, v.minor = 1; }),
         with(base, [](auto &v) { v.build = 2100; }), 20, "orgNXMVersion=201",
         "Please upgrade to NXM 4.0 first."},
        {"system 2.0", with(base, [](auto &v) { v.major = 2, v.minor = 0; }),
         with(base, [](auto &v) { v.build = 2100; }), 20, "orgNXMVersion=200",
         "Please upgrade to NXM 2.2 first."},
        {"system 4.0", with(base, [](auto &v) { v.major = 4, v.minor = 0; }),
         with(base, [](auto &v) { v.build = 2100; }), 0, "orgBuildNumber = 2000, newBuildNumber=2100", ""},
        {"system major 1", with(base, [](auto &v) { v.major = 1; }),
         with(base, [](auto &v) { v.build = 2100; }), 13, "orgMajorVersion=1, patch version: 5", ""},
        {"package major 1", base, with(base, [](auto &v) { v.major = 1, v.build = 2100; }), 13,
         "orgMajorVersion=5, patch version: 1", ""},
        {"model differs in case only", with(base, [](auto &v) { v.unique = "TAVO_DS_X1"; }),
         with(base, [](auto &v) { v.build = 2100; }), 0, "", ""},
        {"other model", base, with(base, [](auto &v) { v.unique = "tavo_ds_y2", v.build = 2100; }), 12,
         "Org Unique = \\[tavo_ds_x1\\], New Unique=\\[tavo_ds_y2\\]", ""},
        {"package unique too long", base,
         with(base, [](auto &v) { v.unique = std::string(33, 'u'), v.build = 2100; }), 9, "", ""},
        {"system unique too long", with(base, [](auto &v) { v.unique = std::string(33, 'u'); }),
         with(base, [](auto &v) { v.build = 2100; }), 8,
         "fail to read company in ///etc.defaults/tavoinfo.conf", ""},
        {"package build 0", base, with(base, [](auto &v) { v.build = 0; }), 7,
         "bad buildnumber or version of patch in \\[/volume1/upd@te/VERSION\\]: 0, 5, 1", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The message file is emptied before each case, so Message() shows only what this run
        // wrote.
        WriteFile("/tmp/update.message", "");
        SetSystem(c.sys);
        SetPackage(c.pkg);
        harness::Result r = RunUpdater();
        if (c.err) {
            ExpectRefused(r, c.err);
        } else {
            // Past the gate the run goes on into the flash stage.
            EXPECT_NE(Progress().first, 'A') << r.err;
        }
        // An empty log pattern means the case makes no claim about the log.
        if (*c.log) {
            EXPECT_TRUE(HasLogIn(r, c.log)) << c.log;
        }
        EXPECT_EQ(Message(), c.message);
    }
}

TEST_F(Analysis, AcceptedPackageIsNamedInTheUpdateLog)
{
    SetPackage({.build = 2100});
    RunUpdater();
    auto log = UpdateLogTexts();
    ASSERT_GE(log.size(), 2u);
    EXPECT_EQ(log[0], "Start of the update...");
    // The version line shows the system's 5.1.0.2000 and the package's build 2100 from SetPackage.
    EXPECT_EQ(log[1], "Upgrade from version 5.1.0.2000 to version 5.1.0.2100");
}

TEST_F(Analysis, BrokenPackageVersionFiles)
{
    struct {
        const char *name;
        // With dir set, a folder named VERSION replaces the file and the content is ignored.
        std::string content; // "" with dir: VERSION is a folder
        bool dir;
        int err;
        const char *log;
    } cases[] = {
        {"empty", "", false, 7, "the file \\[/volume1/upd@te/VERSION\\]"},
        {"folder", "", true, 7, "the file \\[/volume1/upd@te/VERSION\\]"},
        {"no unique", "majorversion=\"5\"\n", false, 9, ""},
        {"no build number",
         "unique=\"tavo_ds_x1\"\nmajorversion=\"5\"\nminorversion=\"1\"\nbuildphase=\"0\"\n", false, 7,
         "Fail to read new build number"},
        {"no package size",
         "unique=\"tavo_ds_x1\"\nmajorversion=\"5\"\nminorversion=\"1\"\nbuildphase=\"0\"\n"
         "buildnumber=\"2100\"\nextractsize=\"10\"\n",
         false, 7, "Fail to get package size"},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.name);
        // The earlier case may have left a file or a folder here, so it is removed before the next
        // one is made.
        std::filesystem::remove_all(HostPath("/volume1/upd@te/VERSION"));
        if (c.dir)
            MakeDir("/volume1/upd@te/VERSION");
        else
            WriteFile("/volume1/upd@te/VERSION", c.content);
        harness::Result r = RunUpdater();
        ExpectRefused(r, c.err);
        if (*c.log) {
            EXPECT_TRUE(HasLogIn(r, c.log));
        }
    }
}

TEST_F(Analysis, SystemPartitionMustHoldTheExtractedPackage)
{
    // hda1 of 530082 sectors may grow to 722862 (361431 KiB) when hda3
    // starts after sector 1333331; else it counts as 265041 KiB.
    struct {
        unsigned long long hda3Start;
        long long extractKiB;
        bool enough;
    } cases[] = {
        {1333332, 361431 - 10240, true}, // equality is enough
        {1333332, 361431 - 10240 + 1, false},
        {1333331, 265041 - 10240, true},
        {1333331, 265041 - 10240 + 1, false},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(std::to_string(c.hda3Start) + "/" + std::to_string(c.extractKiB));
        WriteFile("/tmp/update.message", "");
        // Rewrites the disk's table with hda1 at 530082 sectors and hda3 starting at the given
        // sector.
        RepartitionDisk(530082, c.hda3Start);
        SetPackage({.build = 2100}, c.extractKiB);
        harness::Result r = RunUpdater();
        if (c.enough) {
            EXPECT_NE(Progress().first, 'A');
            EXPECT_EQ(Message(), "");
        } else {
            ExpectRefused(r, 16);
            // The log gives the needed size as extractKiB + 10240, after the available size.
            EXPECT_TRUE(HasLogIn(r, "System Partition is not sufficient\\. \\([0-9]+ < " +
                                        std::to_string(c.extractKiB + 10240) + "\\)"));
            EXPECT_EQ(Message(), "System volume is insufficient to extract upgrade patch, please backup "
                                 "all files and restore to factory default.");
        }
        // At 1333331 the resize is refused and logged whether or not the package fits.
        if (c.hda3Start == 1333331) {
            EXPECT_TRUE(HasLogIn(r, "System Partition is not resizeable\\. \\(1333331\\)"));
        }
    }
}

TEST_F(Analysis, AnInternalVolumeMustHoldTwiceThePackage)
{
    // 2 x 131072 KiB does not fit the 256 MiB /volume1 (it holds the package too).
    SetPackage({.build = 2100}, 1024, 131072);
    harness::Result r = RunUpdater();
    ExpectRefused(r, 16);
    EXPECT_EQ(Message(), "Insufficient capacity for update. Please make sure the volume has at least "
                         "257.00 MB available.");
    // The trailing $ anchors each pattern at the end of the log line, so longer counts do not
    // match.
    EXPECT_TRUE(HasLogIn(r, "\\[CheckPackageSize\\] Find \\[1\\] internal volume, external volume count= \\[0\\]$"));
    EXPECT_TRUE(HasLogIn(r, "CheckPackageSize, err=-1$"));
}

class RoomOnVolumes : public Analysis {
protected:
    // Set in the constructor because gtest builds the fixture before calling SetUp, which can then
    // leave /volume1 out and let each test add its own volumes.
    RoomOnVolumes() { withVolume1_ = false; }
};

TEST_F(RoomOnVolumes, ReadOnlyVolumesAreIgnoredAndTheFirstWithRoomWins)
{
    Box().AddVolume("/volume1", {.kind = VolumeOptions::Kind::Tmpfs, .sizeBytes = 64ull << 20});
    Box().AddVolume("/volume2", {.kind = VolumeOptions::Kind::Tmpfs, .sizeBytes = 1ull << 30, .readOnly = true});
    // The 64 MiB /volume1 cannot hold 2 x 65536 KiB (128 MiB), and the read-only 1 GiB /volume2 is
    // not counted, so the first run is refused with 16.
    SetPackage({.build = 2100}, 1024, 65536);
    harness::Result r = RunUpdater();
    ExpectRefused(r, 16);
    EXPECT_TRUE(HasLogIn(r, "Find \\[1\\] internal volume, external volume count= \\[0\\]$"))
        << "the read-only /volume2 is not listed";

    // A read-write 1 GiB /volume3 added to the same box brings the count to two internal volumes,
    // and the check passes.
    Box().AddVolume("/volume3", {.kind = VolumeOptions::Kind::Tmpfs, .sizeBytes = 1ull << 30});
    r = RunUpdater();
    EXPECT_NE(Progress().first, 'A');
    EXPECT_TRUE(HasLogIn(r, "Find \\[2\\] internal volume, external volume count= \\[0\\]$"));
    EXPECT_TRUE(HasLogIn(r, "CheckPackageSize, err=0$"));
}

TEST_F(RoomOnVolumes, OnlyExternalVolumesMeansNothingToCheck)
{
    Box().AddVolume("/volumeUSB1/usbshare", {.kind = VolumeOptions::Kind::Tmpfs, .sizeBytes = 64ull << 20});
    Box().AddVolume("/volumeSATA1/satashare", {.kind = VolumeOptions::Kind::Tmpfs, .sizeBytes = 64ull << 20});
    // Both the package and the updater sit on the USB share, so no internal volume exists to be
    // checked and the size check reports err=0.
    SetPackage({.build = 2100}, 1024, 65536, "/volumeUSB1/usbshare/upd@te");
    harness::Result r = RunUpdater({}, "/volumeUSB1/usbshare/upd@te/updater");
    EXPECT_NE(Progress().first, 'A') << r.err;
    EXPECT_FALSE(HasLogIn(r, "Find \\[")) << "no line when everything is external";
    EXPECT_TRUE(HasLogIn(r, "CheckPackageSize, err=0$"));
}

}  // namespace
}  // namespace tavo::test
