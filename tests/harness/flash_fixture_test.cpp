// A sandbox with a simulated flash chip: the appliance's own tools see
// the chip at "/dev/mtdN".
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "harness/flash_fixture.h"
#include "harness/host_util.h"

namespace {

namespace fs = std::filesystem;
using tavo::harness::Result;

// Every test starts from the same chip: a 1M junior board whose zImage part already holds a
// 5000-byte kernel image.
class FlashFixtureTest : public FlashSandboxTest {
protected:
    void SetUp() override
    {
        FlashSandboxTest::SetUp();
        // The base set-up may have skipped or failed the test, and GiveChip must not run then.
        if (IsSkipped() || HasFatalFailure())
            return;
        // flashchip create reads this file for --image, so it has to exist before GiveChip; 5000
        // bytes fill only part of the 128K zImage part.
        std::ofstream(Fixture() / "kernel.img", std::ios::binary) << std::string(5000, 'k');
        GiveChip({"--board", "junior", "--chip-size", "1M", "--part", "RedBoot=64K", "--part",
                  "zImage=128K", "--image", "zImage=" + (Fixture() / "kernel.img").string()});
    }
};

TEST_F(FlashFixtureTest, DevicesAppearAtDevMtd)
{
    ASSERT_EQ(Flash().DeviceCount(), 6);
    // The zImage part starts after the 64K RedBoot part, so it is bytes 0x10000 up to 0x30000 of
    // the image, which the test expects /dev/mtd1 to show.
    std::ofstream(Fixture() / "window", std::ios::binary)
        << tavo_test::ReadFile(Flash().Image()).substr(0x10000, 0x20000);
    Result r = Run({"sh", "-c", "ls /dev | grep mtd; cksum < /dev/mtd1"});
    ASSERT_EQ(r.status, 0) << r.err;
    Result copy = Run({"sh", "-c", "cksum < /window"});
    ASSERT_EQ(copy.status, 0) << copy.err;
    EXPECT_EQ(r.out, "mtd0\nmtd1\nmtd2\nmtd3\nmtd4\nmtd5\n" + copy.out);
    // cksum prints the byte count after the checksum; 131072 is 0x20000, the whole 128K part.
    EXPECT_NE(copy.out.find(" 131072"), std::string::npos) << copy.out;
}

TEST_F(FlashFixtureTest, DdWritesThroughToTheChipAcrossRestarts)
{
    Result r = Run({"sh", "-c", "printf 'ABC' | dd of=/dev/mtd2 2>/dev/null"});
    ASSERT_EQ(r.status, 0) << r.err;
    // mtd2 starts at 0x30000, right after zImage; only three bytes were written, so the fourth is
    // still 0xFF.
    EXPECT_EQ(tavo_test::ReadFile(Flash().Image()).substr(0x30000, 4), "ABC\xFF");
    EXPECT_EQ(Flash().Counters(2).write, 1u);

    // After this, the write to mtd3 fails and the power reads as off until Restart.
    Flash().Control("powercut 1");
    r = Run({"sh", "-c", "printf 'xyz' | dd of=/dev/mtd3 2>/dev/null"});
    EXPECT_NE(r.status, 0);
    EXPECT_FALSE(Flash().PowerOn());
    Flash().Restart();
    r = Run({"sh", "-c", "head -c 2 /dev/mtd3; head -c 3 /dev/mtd2"});
    ASSERT_EQ(r.status, 0) << r.err;
    // mtd3 kept only the 'x' of 'xyz', and mtd2 still holds what was written before the cut:
    // stored bytes outlive the restart.
    EXPECT_EQ(r.out, "x\xFF" "ABC");
}

TEST_F(FlashFixtureTest, APowerCutThatHaltsStopsTheRunsProcessesAtOnce)
{
    // Without halt the shell goes on after dd failed; with it, dd and the
    // shell die with the power, as on an appliance.
    for (bool halt : {false, true}) {
        SCOPED_TRACE(halt ? "halt" : "no halt");
        // Each pass starts with the power on and no faults left over from the pass before.
        Flash().Restart();
        Flash().Control(std::string(halt ? "halt\n" : "") + "powercut 2");
        Result r = Run({"sh", "-c", "printf 'xyz' | dd of=/dev/mtd3 2>/dev/null; echo went on"});
        EXPECT_FALSE(Flash().PowerOn());
        EXPECT_EQ(r.out, halt ? "" : "went on\n");
        // 128 + 9: the shell was killed by SIGKILL.
        EXPECT_EQ(r.status, halt ? 128 + 9 : 0);
    }
    Flash().Restart();
    Result r = Run({"sh", "-c", "head -c 3 /dev/mtd3"});
    // The last pass ran with powercut 2, so mtd3 holds 'xy' and its next byte is still 0xFF.
    EXPECT_EQ(r.out, "xy\xFF");
}

}  // namespace
