// Mount-table queries against the real mount table of a sandbox.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "harness/sandbox_test.h"
#include "sdk/storage/mount_table.h"
#include "tavo/sdk.h"

using tavo::harness::VolumeOptions;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

namespace {

// Copies each string of the list, in list order, into a vector. A null list gives an empty vector,
// so matchers compare against an empty sequence instead of reading through null.
std::vector<std::string> Entries(const TLIBSZLIST *p)
{
    std::vector<std::string> v;
    for (int i = 0; p && i < p->nItem; i++)
        v.emplace_back(TLIBCSzListGet(p, i));
    return v;
}

// Runs one path enumeration with a prefix and mode flags into a freshly allocated list, copies the
// result out and frees the list, so each call stands alone. A nonzero return is recorded as a test
// failure, but the entries gathered so far are still returned.
std::vector<std::string> Enum(const char *prefix, uint32_t flags)
{
    PTLIBSZLIST p = TLIBCSzListAlloc(0);
    // The filter is built from the prefix and the mode flags in that order; a null prefix is
    // passed through unchanged.
    TAVO_FS_PATH_FILTER filter{prefix, flags};
    EXPECT_EQ(TAVOFSPathEnum(&filter, &p), 0);
    auto v = Entries(p);
    TLIBCSzListFree(p);
    return v;
}

// Only the appliance's folders: the sandbox's own mounts are filtered out
// by the prefix.
class FsQuery : public SandboxTest {
protected:
    // A skipped sandbox returns before any volume is added. 64 << 20 is 67108864 bytes (64 MiB)
    // read-write on /dev/md2, and 8 << 20 is 8 MiB read-only; the USB share takes the default
    // size.
    void SetUp() override
    {
        SandboxTest::SetUp();
        if (IsSkipped())
            return;
        // The device name given here is what FSInfoGet later reports as szDevice for /volume1.
        VolumeOptions rw{.kind = VolumeOptions::Kind::Tmpfs, .sizeBytes = 64 << 20, .device = "/dev/md2"};
        VolumeOptions ro{.kind = VolumeOptions::Kind::Tmpfs, .sizeBytes = 8 << 20, .readOnly = true};
        Box().AddVolume("/volume1", rw);
        Box().AddVolume("/volume2", ro);
        Box().AddVolume("/volumeUSB1/usbshare", {.kind = VolumeOptions::Kind::Tmpfs});
    }
};

TEST_F(FsQuery, EnumeratesVolumesByModeInMountOrder)
{
    // The sandbox binds every top-level folder of the fixture, so
    // /volumeUSB1 itself is a (read-write) mount here, before the volumes.
    InSandbox([] {
        // The order follows the mount table, not the alphabet: the bound /volumeUSB1 folder
        // precedes /volume1, and the share below it comes last.
        EXPECT_THAT(Enum("/volume", TAVO_FS_RW),
                    ElementsAre("/volumeUSB1", "/volume1", "/volumeUSB1/usbshare"));
        EXPECT_THAT(Enum("/volume", TAVO_FS_RO), ElementsAre("/volume2"));
        EXPECT_THAT(Enum("/volume", TAVO_FS_RW | TAVO_FS_RO),
                    ElementsAre("/volumeUSB1", "/volume1", "/volume2", "/volumeUSB1/usbshare"));
        // Flags of 0 select both modes, giving the same list as TAVO_FS_RW | TAVO_FS_RO.
        EXPECT_THAT(Enum("/volume", 0),
                    ElementsAre("/volumeUSB1", "/volume1", "/volume2", "/volumeUSB1/usbshare"));
        // The trailing slash drops /volumeUSB1 itself and keeps only the mounts below it.
        EXPECT_THAT(Enum("/volumeUSB1/", 0), ElementsAre("/volumeUSB1/usbshare"));

        EXPECT_EQ(TAVOFSPathEnum(nullptr, nullptr), -1);
    });
}

TEST_F(FsQuery, DescribesWhatIsMountedOnAFolder)
{
    InSandbox([] {
        FS_INFO *info = nullptr;
        // A found mount point returns 1 and an allocated record, which the caller releases with
        // free.
        ASSERT_EQ(FSInfoGet("/volume1", &info), 1);
        ASSERT_NE(info, nullptr);
        EXPECT_STREQ(info->szPath, "/volume1");
        EXPECT_STREQ(info->szDevice, "/dev/md2");
        EXPECT_EQ(info->mountMode, FS_MOUNT_RW);
        EXPECT_EQ(info->type, FS_TYPE_EXT3); // tmpfs answers as the ext family
        // The total is exactly the 64 MiB tmpfs size set in SetUp.
        EXPECT_EQ(info->ullTotal, 64ull << 20);
        EXPECT_EQ(info->ullAvail, TAVOFSGetFSAvailSize("/volume1"));
        free(info);

        // Writing a file takes room away.
        uint64_t before = TAVOFSGetFSAvailSize("/volume1");
        {
            // The inner scope closes the stream, so the 1 MiB of data is written out before the
            // free space is measured again.
            std::ofstream f("/volume1/blob");
            f << std::string(1 << 20, 'x');
        }
        // Writing 1 << 20 = 1048576 bytes lowers the free space by exactly that amount on this
        // tmpfs.
        EXPECT_EQ(TAVOFSGetFSAvailSize("/volume1"), before - (1 << 20));
        // A null path yields 0 rather than a failure code.
        EXPECT_EQ(TAVOFSGetFSAvailSize(nullptr), 0u);

        ASSERT_EQ(FSInfoGet("/volume2", &info), 1);
        EXPECT_EQ(info->mountMode, FS_MOUNT_RO);
        free(info);

        // The output is preset to a non-null value, so the check below proves that a miss clears
        // it to nullptr.
        info = reinterpret_cast<FS_INFO *>(1);
        EXPECT_EQ(FSInfoGet("/etc.defaults", &info), 0) << "nothing is mounted there";
        EXPECT_EQ(info, nullptr);
    });
}

TEST_F(FsQuery, AnswersSeveralMountPointsAtOnce)
{
    InSandbox([] {
        PTLIBSZLIST p = TLIBCSzListAlloc(0);
        // The list holds two mounted paths with one unmounted path between them, to show where the
        // gap lands in the result.
        for (const char *path : {"/volumeUSB1/usbshare", "/nowhere", "/volume1"})
            TLIBCSzListPush(&p, path);
        FS_INFO **rgp = nullptr;
        // The return value counts only the paths that were found (2 of 3). The array is parallel
        // to the input list, with nullptr where nothing is mounted.
        ASSERT_EQ(FSInfoGetAll(p, &rgp), 2);
        ASSERT_NE(rgp[0], nullptr);
        EXPECT_STREQ(rgp[0]->szPath, "/volumeUSB1/usbshare");
        EXPECT_EQ(rgp[1], nullptr);
        ASSERT_NE(rgp[2], nullptr);
        EXPECT_STREQ(rgp[2]->szDevice, "/dev/md2");
        // Every slot is freed, including the null one, since free(nullptr) does nothing; the array
        // itself is freed after.
        for (int i = 0; i < 3; i++)
            free(rgp[i]);
        free(rgp);
        TLIBCSzListFree(p);
    });
}

// Layered mounts cannot be made here; the reader is run on a copied table.
TEST(MountTableCopy, LayeredMountsAreNeverListedAndTheLastEntryWins)
{
    char path[] = "/tmp/mounts.XXXXXX";
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    close(fd);
    // The copied table holds an aufs mount, read-write and read-only ext4 volumes, a vfat USB
    // share and two entries for /tmp, the later one read-only.
    std::ofstream(path) << "none /volume3 aufs rw,relatime 0 0\n"
                           "/dev/md2 /volume1 ext4 rw,relatime 0 0\n"
                           "/dev/md3 /volume2 ext4 ro,relatime 0 0\n"
                           "/dev/sdq1 /volumeUSB1/usbshare vfat rw 0 0\n"
                           "/dev/root / ext4 rw 0 0\n"
                           "/dev/root /tmp ext4 rw 0 0\n"
                           "/dev/other /tmp ext4 ro 0 0\n";
    const char *saved = tavo::storage::MountTablePath();
    // MountTablePath returns an assignable reference, so the reader uses the temporary file until
    // it is restored below.
    tavo::storage::MountTablePath() = path;

    // /volume3 is left out because it is aufs, and /volume2 because it is read-only.
    EXPECT_THAT(Enum("/volume", TAVO_FS_RW), ElementsAre("/volume1", "/volumeUSB1/usbshare"));
    // A null prefix with flags 0 lists every non-aufs entry in file order, with /tmp appearing
    // twice.
    EXPECT_THAT(Enum(nullptr, 0), ElementsAreArray({"/volume1", "/volume2", "/volumeUSB1/usbshare",
                                                    "/", "/tmp", "/tmp"}));

    FS_INFO *info = nullptr;
    // Of the two /tmp entries, the later one (/dev/other, ro) is the one described.
    ASSERT_EQ(FSInfoGet("/tmp", &info), 1);
    EXPECT_STREQ(info->szDevice, "/dev/other");
    EXPECT_EQ(info->mountMode, FS_MOUNT_RO);
    free(info);
    EXPECT_EQ(FSInfoGet("/volume3", &info), 0) << "an aufs mount is never answered";

    tavo::storage::MountTablePath() = saved;
    unlink(path);
}

// A disk image with a partition table, bound at /dev/hda.
class PartitionTable : public SandboxTest {};

TEST_F(PartitionTable, ReadsStartSizeAndTypeOfAPartition)
{
    std::filesystem::path img = Fixture() / "disk.img";
    // sfdisk writes a DOS table with three partitions: 1 at sector 63 of 530082 sectors with type
    // 83, 2 at 530145, and 3 at 1333332 of 200000 sectors with type fd.
    std::string cmd = "truncate -s 1G " + img.string() +
                      " && printf 'label: dos\\nstart=63, size=530082, type=83\\n"
                      "start=530145, size=100000, type=82\\nstart=1333332, size=200000, type=fd\\n'"
                      " | sfdisk -q " + img.string();
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    Box().AddDevice("/dev/hda", img);
    InSandbox([] {
        uint64_t start = 0;
        int type = 0;
        // The return value is the partition size in sectors, and start and type come back through
        // the pointers. The disk may be named with or without its /dev prefix.
        EXPECT_EQ(RCPartitionConfigs(1, "hda", &start, &type), 530082);
        EXPECT_EQ(start, 63u);
        EXPECT_EQ(type, 0x83);
        EXPECT_EQ(RCPartitionConfigs(3, "/dev/hda", &start, &type), 200000);
        EXPECT_EQ(start, 1333332u);
        EXPECT_EQ(type, 0xfd);
        // Only three partitions exist, so asking for the fourth gives -1, as does an unknown disk.
        EXPECT_EQ(RCPartitionConfigs(4, "hda", &start, &type), -1);
        EXPECT_EQ(RCPartitionConfigs(1, "hdz", &start, &type), -1);
    });
}

}  // namespace
