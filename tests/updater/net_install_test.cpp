// Network-install mode: the system runs from the flash ramdisk and the
// installed system on the disk's hda1 is checked as well.
#include <gtest/gtest.h>

#include "updater_fixture.h"

namespace tavo::test {
namespace {

class NetInstall : public UpdaterTest {
protected:
    void SetUp() override
    {
        UpdaterTest::SetUp();
        if (IsSkipped())
            return;
        Box().SetInitrd(false);
    }

    // A disk whose hda1 holds an ext4 file system, with an installed
    // system of the given build (0: nothing installed).
    void InstallDisk(int build)
    {
        std::map<std::string, std::string> files;
        if (build) {
            VersionKeys v;
            v.build = build;
            files["/etc.defaults/VERSION"] = VersionFile(v);
            files["/etc.defaults/tavoinfo.conf"] = "unique=\"tavo_ds_x1\"\n";
        }
        disk_.reset();
        disk_ = std::make_unique<SystemDisk>(Fixture() / "disk.img", 530082, 1333332, &files);
        UseDisk(*disk_);
    }

    // The updater followed, in the same sandbox, by a look at the mounts.
    harness::Result RunThenMounts(const std::string &args)
    {
        return Run({"sh", "-c", "/volume1/upd@te/updater " + args + "; s=$?; grep -c tmpRoot /proc/mounts; exit $s"});
    }
};

TEST_F(NetInstall, TheInstalledSystemMayHaveTheSameBuild)
{
    struct {
        int installed;
        int err; // 0: past the analysis
    } cases[] = {
        {0, 0},    // nothing installed: nothing to compare with
        {2100, 0}, // same build as the package
        {2101, 10},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.installed);
        InstallDisk(c.installed);
        harness::Result r = RunThenMounts("");
        EXPECT_EQ(r.out, "0\n") << "/tmpRoot is unmounted again";
        if (c.err)
            EXPECT_EQ(r.status, c.err);
        else
            EXPECT_NE(Progress().first, 'A') << r.err;
    }
}

TEST_F(NetInstall, DiskVersionCheck)
{
    struct {
        int installed;
        int pkgBuild;
        int status;
    } cases[] = {
        {0, 2100, 0},
        {2100, 2100, 0},
        {2100, 2099, 10},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(std::to_string(c.installed) + "/" + std::to_string(c.pkgBuild));
        InstallDisk(c.installed);
        SetPackage({.build = c.pkgBuild});
        harness::Result r = RunThenMounts("-d /volume1/upd@te");
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_EQ(r.out, "0\n");
    }
    InstallDisk(2100);
    std::filesystem::remove(HostPath("/volume1/upd@te/VERSION"));
    EXPECT_EQ(RunThenMounts("-d /volume1/upd@te").status, 7);
}

TEST_F(NetInstall, ADiskThatCannotBeMountedIsErrorFive)
{
    // The default disk of the fixture has no file system on hda1.
    Box().AddDevice("/dev/hda1", disk_->Image());
    harness::Result r = RunThenMounts("");
    EXPECT_EQ(r.status, 5);
    EXPECT_TRUE(HasLogIn(r, "fail to mount root partition at /tmpRoot$"));
}

}  // namespace
}  // namespace tavo::test
