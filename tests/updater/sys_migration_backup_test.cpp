// The system-migration copy of the new images in ".tavo/patch" of the
// disk's system partition, made after a successful flash.
#include <gmock/gmock.h>

#include "flash_run_fixture.h"

namespace tavo::test {
namespace {

class SysMigrationBackup : public FlashRunTest {
protected:
    // hda1 with an ext4 file system holding files, in place of the
    // fixture's bare disk.
    void SystemPartition(unsigned long long sectors, const std::map<std::string, std::string> &files)
    {
        disk_.reset();
        disk_ = std::make_unique<SystemDisk>(Fixture() / "disk.img", sectors, 1333332, &files);
        UseDisk(*disk_);
    }
    // The updater, then whether /tmpRoot is still mounted ("0\n": no).
    harness::Result RunThenMounts()
    {
        return Run({"sh", "-c", "/volume1/upd@te/updater; s=$?; grep -c ' /tmpRoot ' /proc/mounts; exit $s"});
    }
    // The names in .tavo/patch of hda1, and which of the four differ from
    // the package.
    std::string PatchFolder()
    {
        harness::Result r = Run(
            {"sh", "-c",
             "mkdir -p /tmp/sys && mount /dev/hda1 /tmp/sys && cd /tmp/sys/.tavo/patch && echo $(ls) && "
             "for f in zImage rd.bin updater VERSION; do [ ! -e $f ] || cmp -s $f /volume1/upd@te/$f "
             "|| echo \"$f differs\"; done"});
        EXPECT_EQ(r.status, 0) << r.err;
        return r.out;
    }
    void Package()
    {
        MakeChip("other", {});
        PutImage("zImage", ImageBytes(150000, 12));
        PutImage("rd.bin", ImageBytes(250000, 13));
    }
};

TEST_F(SysMigrationBackup, CopiesTheImagesIntoAFreshFolder)
{
    SystemPartition(530082, {{"/.tavo/patch/old.txt", "from the last update"}});
    Package();
    harness::Result r = RunThenMounts();
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "0\n") << "/tmpRoot is unmounted again";
    EXPECT_TRUE(HasLog("updater:[0-9]+ successfully backup image for System Migration in path "
                       "\\(/tmpRoot/.tavo/patch\\)\\.$"));
    EXPECT_EQ(PatchFolder(), "VERSION rd.bin updater zImage\n");
}

TEST_F(SysMigrationBackup, WithoutRoomNothingIsRemovedOrCopied)
{
    // 12 MiB, most of it taken: less room than the four files need.
    SystemPartition(24576, {{"/filler", std::string(8 << 20, 'f')},
                            {"/.tavo/patch/old.txt", "from the last update"}});
    SetPackage({.build = 2100}, 0, 1024);
    Package();
    harness::Result r = RunThenMounts();
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "0\n");
    EXPECT_TRUE(HasLog("updater:[0-9]+ not enough space\\.$"));
    EXPECT_TRUE(HasLog("updater:[0-9]+ not enough space for backup tavo image\\.$"));
    EXPECT_FALSE(HasLog("successfully backup image"));
    EXPECT_EQ(PatchFolder(), "old.txt\n");
}

TEST_F(SysMigrationBackup, ASystemPartitionThatCannotBeMountedIsOnlyLogged)
{
    // The fixture's disk has no file system on hda1.
    Box().AddDevice("/dev/hda1", disk_->Image());
    Package();
    harness::Result r = RunThenMounts();
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(HasLog("updater:[0-9]+ fail to mount root partition at /tmpRoot$"));
}

}  // namespace
}  // namespace tavo::test
