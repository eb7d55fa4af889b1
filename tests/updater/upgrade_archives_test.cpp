// Moving the system archive and the packages onto the volume, cleaning
// the volume after a failure, and removing the partition backups.
#include <gmock/gmock.h>

#include "updater.h"
#include "updater_fixture.h"

namespace tavo::test {
namespace {

using Archives = UpdaterTest;

void UseFolders(const char *szVolume)
{
    // The move and cleanup functions take their folders from these globals, so each test sets them
    // inside the sandbox first.
    snprintf(gszUpdateDir, sizeof(gszUpdateDir), "%s", "/volume1/upd@te");
    snprintf(gszVolume, sizeof(gszVolume), "%s", szVolume);
}

TEST_F(Archives, ArchiveAndPackagesMoveOntoTheVolume)
{
    WriteFile("/volume1/upd@te/hda1.tgz", "archive");
    WriteFile("/volume1/upd@te/packages/mail.spk", "new");
    // Already there from an earlier update: mv decides, and moves the new
    // folder into it.
    WriteFile("/volume1/TavoUpgradePackages/old.spk", "old");
    InSandbox([] {
        UseFolders("/volume1");
        UPDT_PATCH_VERSION patch{};
        EXPECT_EQ(UPDTMoveUpgradeFiles(gszUpdateDir, gszVolume, &patch), 0);
    });
    EXPECT_EQ(ReadFile("/volume1/TavoUpgrade.tar.gz"), "archive");
    EXPECT_EQ(ReadFile("/volume1/TavoUpgradePackages/old.spk"), "old");
    EXPECT_EQ(ReadFile("/volume1/TavoUpgradePackages/packages/mail.spk"), "new");
    // The move reports stage C at 70 percent.
    EXPECT_EQ(Progress(), std::make_pair('C', 70));
    EXPECT_TRUE(HasLog("updater:[0-9]+ Move hda1.tgz to TavoUpgrade.tar.gz$"));
}

TEST_F(Archives, NothingToMoveStillReportsSeventy)
{
    InSandbox([] {
        UseFolders("/volume1");
        UPDT_PATCH_VERSION patch{};
        EXPECT_EQ(UPDTMoveUpgradeFiles(gszUpdateDir, gszVolume, &patch), 0);
    });
    // Even with nothing to move, the call succeeds and reports the same 70.
    EXPECT_EQ(Progress(), std::make_pair('C', 70));
    EXPECT_FALSE(HasLog("Move hda1.tgz"));
}

TEST_F(Archives, AVolumeIsNeverTakenForAnOption)
{
    // "-tmp/TavoUpgrade.tar.gz" would be mv's -t (target folder) "mp/...".
    WriteFile("/volume1/upd@te/hda1.tgz", "archive");
    MakeDir("/volume1/upd@te/-tmp");
    MakeDir("/volume1/upd@te/mp/TavoUpgrade.tar.gz");
    InSandbox(
        [] {
            UseFolders("-tmp");
            UPDT_PATCH_VERSION patch{};
            EXPECT_EQ(UPDTMoveUpgradeFiles(gszUpdateDir, gszVolume, &patch), 0);
        },
        {.cwd = "/volume1/upd@te"});
    EXPECT_EQ(ReadFile("/volume1/upd@te/-tmp/TavoUpgrade.tar.gz"), "archive");
    // The archive reached -tmp, and nothing went into the decoy folder.
    EXPECT_FALSE(Exists("/volume1/upd@te/mp/TavoUpgrade.tar.gz/hda1.tgz"));
}

TEST_F(Archives, AFailedMoveCleansTheVolume)
{
    struct {
        const char *name;
        // With a null version record the call fails even though the volume "/volume1" exists, so
        // only the missing argument causes the failure.
        bool nullPatch; // an argument missing
    } cases[] = {{"the archive cannot be moved", false}, {"no version record", true}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        WriteFile("/volume1/upd@te/hda1.tgz", "archive");
        WriteFile("/volume1/TavoUpgrade.tar", "unpacked earlier");
        WriteFile("/volume1/TavoUpgrade.tar.gz", "packed earlier");
        WriteFile("/volume1/TavoUpgradePackages/old.spk", "old");
        InSandbox([&c] {
            UseFolders("/volume1");
            UPDT_PATCH_VERSION patch{};
            // No such folder on the volume: mv fails.
            const char *to = c.nullPatch ? "/volume1" : "/volume1/nowhere";
            EXPECT_EQ(UPDTMoveUpgradeFiles(gszUpdateDir, to, c.nullPatch ? nullptr : &patch), -1);
        });
        // Either failure removes the unpacked and packed archives and the packages folder from the
        // volume, but leaves hda1.tgz in the update folder.
        EXPECT_FALSE(Exists("/volume1/TavoUpgrade.tar"));
        EXPECT_FALSE(Exists("/volume1/TavoUpgrade.tar.gz"));
        EXPECT_FALSE(Exists("/volume1/TavoUpgradePackages"));
        EXPECT_EQ(ReadFile("/volume1/upd@te/hda1.tgz"), "archive");
    }
    // Only the first case reaches mv, and this is its logged failure.
    EXPECT_TRUE(HasLog("updater:[0-9]+ UPDTExecute\\(/bin/mv -f /volume1/upd@te/hda1.tgz "
                       "/volume1/nowhere/TavoUpgrade.tar.gz\\) fail\\.$"));
}

TEST_F(Archives, ThePartitionBackupsAreRemoved)
{
    WriteFile("/volume1/upd@te/b@ckup/mtd_zImage", "saved");
    InSandbox([] {
        UseFolders("/volume1");
        UPDTRemoveBackup();
    });
    EXPECT_FALSE(Exists("/volume1/upd@te/b@ckup"));
    // Only the b@ckup folder goes; the package's VERSION written by SetUp stays.
    EXPECT_TRUE(Exists("/volume1/upd@te/VERSION"));
}

}  // namespace
}  // namespace tavo::test
