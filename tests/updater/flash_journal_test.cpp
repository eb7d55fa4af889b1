// The journal of the flash writing: what it holds while the flash is
// being written (the directory as it was, the plan with its resize, the
// partitions finished), and that it is gone after the run.
#include <gmock/gmock.h>

#include "flash_run_fixture.h"

namespace tavo::test {
namespace {

constexpr uint32_t kBlock = 0x10000;

class FlashJournal : public FlashRunTest {
protected:
    void SetUp() override
    {
        FlashRunTest::SetUp();
        if (IsSkipped())
            return;
        // A 4 MiB chip: RedBoot 256K, zImage 512K, rd.gz 1M, AllLib.tgz 2M,
        // four 64K partitions.
        MakeChip("other",
                 {{"RedBoot", ImageBytes(50000, 1)}, {"zImage", ImageBytes(200000, 2)},
                  {"rd.gz", ImageBytes(300000, 3)}, {"AllLib.tgz", ImageBytes(400000, 4)},
                  {"vendor", ImageBytes(5000, 5)}},
                 {"--chip-size", "4M", "--part", "zImage=512K", "--part", "rd.gz=1M"});
        // The kernel outgrows its partition by two blocks, which the
        // libraries lend.
        PutImage("zImage", ImageBytes(0x80000 + kBlock + 1, 12));
        PutImage("rd.bin", ImageBytes(350000, 13));
        PutImage("AllLib.tgz", ImageBytes(300000, 15));
    }
};

TEST_F(FlashJournal, HoldsTheOldDirectoryThePlanAndThePartitionsFinished)
{
    // The power fails while the ramdisk is written, after the libraries
    // (written first, as they move up).
    Fault("halt\npowercut " + std::to_string(300000 + 1000));
    harness::Result r = RunUpdater();
    ASSERT_FALSE(sim_.PowerOn()) << r.err;

    EXPECT_EQ(ReadFile("/volume1/upd@te/b@ckup/journal"),
              "version\t1\n"
              "state\twriting\n"
              "erasesize\t0x00010000\n"
              "fisdevice\t/dev/mtd7\n"
              "old\tRedBoot\t0x00000000\t0x00040000\t0x0000C350\n"
              "old\tzImage\t0x00040000\t0x00080000\t0x00030D40\n"
              "old\trd.gz\t0x000C0000\t0x00100000\t0x000493E0\n"
              "old\tAllLib.tgz\t0x001C0000\t0x00200000\t0x00061A80\n"
              "old\tvendor\t0x003C0000\t0x00010000\t0x00001388\n"
              "old\ttavocfg\t0x003D0000\t0x00010000\t0x00000000\n"
              "old\tRedBoot Config\t0x003E0000\t0x00010000\t0x00000000\n"
              "old\tFIS Directory\t0x003F0000\t0x00010000\t0x00000000\n"
              "plan\tRedBoot\t0x00000000\t0x00040000\t0x0000C350\t0\n"
              "plan\tzImage\t0x00040000\t0x000A0000\t0x00090001\t1\n"
              "plan\trd.gz\t0x000E0000\t0x00100000\t0x00055730\t1\n"
              "plan\tAllLib.tgz\t0x001E0000\t0x001E0000\t0x000493E0\t1\n"
              "plan\tvendor\t0x003C0000\t0x00010000\t0x00001388\t0\n"
              "plan\ttavocfg\t0x003D0000\t0x00010000\t0x00000000\t0\n"
              "plan\tRedBoot Config\t0x003E0000\t0x00010000\t0x00000000\t0\n"
              "plan\tFIS Directory\t0x003F0000\t0x00010000\t0x00000000\t0\n"
              "done\tAllLib.tgz\n"
              "end\n");
    // No temporary file of its rewrites is left beside it.
    int files = 0;
    for (const auto &e : std::filesystem::directory_iterator(HostPath("/volume1/upd@te/b@ckup")))
        files += e.path().filename().string().rfind("journal", 0) == 0;
    EXPECT_EQ(files, 1);
}

TEST_F(FlashJournal, IsGoneAfterAFinishedRunAndNeverWrittenForAGroupUpdate)
{
    for (const std::vector<std::string> &args : {std::vector<std::string>{}, std::vector<std::string>{"-g"}}) {
        SCOPED_TRACE(args.empty() ? "update" : "group update");
        harness::Result r = RunUpdater(args);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_FALSE(Exists("/volume1/upd@te/b@ckup"));
    }
    // The group update never saved the partitions, so it kept no journal
    // either: nothing in the log speaks of one.
    EXPECT_FALSE(HasLog("journal"));
}

}  // namespace
}  // namespace tavo::test
