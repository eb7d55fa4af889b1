// The chip-folder tool: create, fis and dump.
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "harness/flash_fixture.h"
#include "harness/host_util.h"

namespace fs = std::filesystem;
using tavo::harness::FlashSim;
using tavo::harness::RunProgram;
using tavo_test::ReadFile;
using tavo_test::WriteFile;

namespace {

// Runs the flashchip program from FlashSim in a fresh temporary directory. Tool returns the exit
// status, and Fis returns what the fis command prints for a chip folder.
class FlashChipTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_FALSE(tmp_.Path().empty());
        dir_ = tmp_.Path();
    }

    int Tool(std::vector<std::string> args) const
    {
        args.insert(args.begin(), FlashSim::Program("flashchip").string());
        return RunProgram(args);
    }
    std::string Fis(const fs::path &chip) const
    {
        // The command goes through a shell line, so the chip path is wrapped in single quotes.
        return tavo_test::CommandOutput(FlashSim::Program("flashchip").string() + " fis '" + chip.string() + "'");
    }

    tavo_test::TempDir tmp_;
    fs::path dir_;
};

TEST_F(FlashChipTest, CreatesEitherBoardWithItsDirectory)
{
    // The kernel is one byte larger than one 64 KiB erase block, so its recorded data length must
    // be exactly 0x10001, not a rounded size.
    WriteFile(dir_ / "k", std::string(0x10001, 'k'));
    WriteFile(dir_ / "cfg", "config");
    ASSERT_EQ(Tool({"create", "--image", "zImage=" + (dir_ / "k").string(), "--image",
                    "RedBoot Config=" + (dir_ / "cfg").string(), (dir_ / "other").string()}),
              0);
    // The default board lays out eight partitions back to back over 16 MiB: each base is the
    // previous base plus its size. For example, rd.gz starts at 0x40000 + 0x200000 = 0x240000, and
    // the last partition ends at 0xFF0000 + 0x10000 = 0x1000000.
    EXPECT_EQ(ReadFile(dir_ / "other" / "partitions"),
              "# erase block size, then one device a line in device order:\n"
              "# device, flash base, size, partition name\n"
              "erasesize 0x00010000\n"
              "mtd0 0x00000000 0x00040000 RedBoot\n"
              "mtd1 0x00040000 0x00200000 zImage\n"
              "mtd2 0x00240000 0x00400000 rd.gz\n"
              "mtd3 0x00640000 0x00980000 AllLib.tgz\n"
              "mtd4 0x00FC0000 0x00010000 vendor\n"
              "mtd5 0x00FD0000 0x00010000 tavocfg\n"
              "mtd6 0x00FE0000 0x00010000 RedBoot Config\n"
              "mtd7 0x00FF0000 0x00010000 FIS Directory\n");
    EXPECT_EQ(fs::file_size(dir_ / "other" / "flash.img"), 16u << 20);
    // Each fis line holds name, base, size and data length, separated by tabs. Only the two given
    // images have non-zero lengths: 0x10001 and the 6 bytes of "config".
    EXPECT_EQ(Fis(dir_ / "other"), "RedBoot\t0x00000000\t0x00040000\t0x00000000\n"
                                   "zImage\t0x00040000\t0x00200000\t0x00010001\n"
                                   "rd.gz\t0x00240000\t0x00400000\t0x00000000\n"
                                   "AllLib.tgz\t0x00640000\t0x00980000\t0x00000000\n"
                                   "vendor\t0x00FC0000\t0x00010000\t0x00000000\n"
                                   "tavocfg\t0x00FD0000\t0x00010000\t0x00000000\n"
                                   "RedBoot Config\t0x00FE0000\t0x00010000\t0x00000006\n"
                                   "FIS Directory\t0x00FF0000\t0x00010000\t0x00000000\n");
    std::string chip = ReadFile(dir_ / "other" / "flash.img");
    // The kernel sits at zImage's base. The rest of the partition, from 0x50001 up to its end at
    // 0x240000, stays erased.
    EXPECT_EQ(chip.substr(0x40000, 0x10001), std::string(0x10001, 'k'));
    EXPECT_EQ(chip.substr(0x50001, 0x1F0000 - 1), std::string(0x1F0000 - 1, '\xFF'));
    // The entry as the boot loader lays it out: big-endian words, the
    // unused fields zero, erased flash after the last entry.
    std::string e1 = chip.substr(0xFF0000 + 256, 256);
    EXPECT_EQ(e1.substr(0, 16), std::string("zImage\0\0\0\0\0\0\0\0\0\0", 16));
    // After the name come base 0x00040000, a zero word, size 0x00200000, a zero word, data length
    // 0x00010001 and a final zero word.
    EXPECT_EQ(e1.substr(16, 24), std::string("\x00\x04\x00\x00\0\0\0\0\x00\x20\x00\x00"
                                             "\0\0\0\0\x00\x01\x00\x01\0\0\0\0", 24));
    // Eight entries fill 0x800 bytes, so the first byte after them must still be erased.
    EXPECT_EQ(chip[0xFF0000 + 8 * 256], '\xFF');

    // Junior board on an 8 MiB chip. zImage shrinks to 1 MiB and the directory is pinned at
    // 0x7F0000, so rd.gz, which takes the rest, becomes 0x7D0000 - 0x140000 = 0x690000 bytes.
    ASSERT_EQ(Tool({"create", "--board", "junior", "--chip-size", "8M", "--part", "zImage=1M",
                    "--base", "FIS Directory=0x7F0000", (dir_ / "junior").string()}),
              0);
    EXPECT_EQ(Fis(dir_ / "junior"), "RedBoot\t0x00000000\t0x00040000\t0x00000000\n"
                                    "zImage\t0x00040000\t0x00100000\t0x00000000\n"
                                    "rd.gz\t0x00140000\t0x00690000\t0x00000000\n"
                                    "vendor\t0x007D0000\t0x00010000\t0x00000000\n"
                                    "RedBoot Config\t0x007E0000\t0x00010000\t0x00000000\n"
                                    "FIS Directory\t0x007F0000\t0x00010000\t0x00000000\n");
}

TEST_F(FlashChipTest, DirectoryCanBeLeftErasedOrGiven)
{
    // --no-fis leaves the whole directory block erased, and fis then prints nothing.
    ASSERT_EQ(Tool({"create", "--no-fis", (dir_ / "erased").string()}), 0);
    EXPECT_EQ(Fis(dir_ / "erased"), "");
    std::string chip = ReadFile(dir_ / "erased" / "flash.img");
    EXPECT_EQ(chip.substr(0xFF0000), std::string(0x10000, '\xFF'));

    // A given 512-byte directory holds one named entry whose fields are erased, so fis reports
    // them as 0xFFFFFFFF. The fully erased second entry is not listed.
    std::string dir(512, '\xFF');
    dir.replace(0, 5, "mine\0", 5);
    WriteFile(dir_ / "fis", dir);
    ASSERT_EQ(Tool({"create", "--image", "FIS Directory=" + (dir_ / "fis").string(),
                    (dir_ / "given").string()}),
              0);
    EXPECT_EQ(Fis(dir_ / "given"), "mine\t0xFFFFFFFF\t0xFFFFFFFF\t0xFFFFFFFF\n");
}

TEST_F(FlashChipTest, RefusesLayoutsThatDoNotFit)
{
    WriteFile(dir_ / "big", std::string(0x10001, 'b'));
    // Each bad layout must fail with status 1 and leave no partitions file. The cases are: an
    // image missing or larger than its 64 KiB partition, a second partition taking the rest, a
    // size that is not whole blocks, a partition past the chip, a misplaced base, an unknown
    // partition or board, an unusable chip size, and an over-long name.
    std::vector<std::vector<std::string>> bad = {
        {"--image", "vendor=" + (dir_ / "big").string()},      // image larger than partition
        {"--image", "vendor=" + (dir_ / "missing").string()},
        {"--part", "zImage=rest"},                             // two take the rest
        {"--part", "zImage=0x18000"},                          // not whole blocks
        {"--part", "zImage=16M"},                              // beyond the chip
        {"--base", "vendor=0x1000"},
        {"--image", "kernel=" + (dir_ / "big").string()},      // no such partition
        {"--board", "tiny"},
        {"--chip-size", "100K"},
        {"--part", "A very long partition name=64K"},
        {"--board", "none"},
    };
    for (auto args : bad) {
        std::string what;
        for (auto &a : args)
            what += a + " ";
        SCOPED_TRACE(what);
        args.insert(args.begin(), "create");
        args.push_back((dir_ / "chip").string());
        EXPECT_EQ(Tool(args), 1);
        EXPECT_FALSE(fs::exists(dir_ / "chip" / "partitions"));
    }
    // A missing folder argument or an unknown command gives 2. fis on a folder that was never
    // created gives 1.
    EXPECT_EQ(Tool({"create"}), 2);
    EXPECT_EQ(Tool({"frobnicate", (dir_ / "chip").string()}), 2);
    EXPECT_EQ(Tool({"fis", (dir_ / "chip").string()}), 1);
}

TEST_F(FlashChipTest, DumpWritesDirectoryTableAndPartitions)
{
    std::string kernel(70000, 'K'), ramdisk(3, 'R');
    WriteFile(dir_ / "k", kernel);
    WriteFile(dir_ / "r", ramdisk);
    fs::path chip = dir_ / "chip";
    // A 1 MiB junior chip: RedBoot 64K and zImage 128K shrink the first two partitions. So rd.gz
    // starts at 0x30000 and takes the rest, up to vendor at 0xD0000.
    ASSERT_EQ(Tool({"create", "--board", "junior", "--chip-size", "1M", "--part", "RedBoot=64K",
                    "--part", "zImage=128K", "--image", "zImage=" + (dir_ / "k").string(),
                    "--image", "rd.gz=" + (dir_ / "r").string(), chip.string()}),
              0);
    ASSERT_EQ(Tool({"dump", chip.string(), (dir_ / "whole").string()}), 0);
    // --data-length cuts each partition file to the bytes its directory entry records, where the
    // plain dump copies whole partitions.
    ASSERT_EQ(Tool({"dump", "--data-length", chip.string(), (dir_ / "data").string()}), 0);

    EXPECT_EQ(ReadFile(dir_ / "whole" / "fis.txt"), Fis(chip));
    EXPECT_EQ(ReadFile(dir_ / "whole" / "partitions"), ReadFile(chip / "partitions"));
    std::string image = ReadFile(chip / "flash.img");
    // Expected base, size and image of the junior board's six devices. An empty image means the
    // data-length dump of that partition is empty.
    struct {
        int dev;
        uint32_t base, size;
        std::string data;
    } parts[] = {{0, 0, 0x10000, ""},          {1, 0x10000, 0x20000, kernel},
                 {2, 0x30000, 0xA0000, ramdisk}, {3, 0xD0000, 0x10000, ""},
                 {4, 0xE0000, 0x10000, ""},      {5, 0xF0000, 0x10000, ""}};
    for (const auto &p : parts) {
        SCOPED_TRACE(p.dev);
        std::string name = "mtd" + std::to_string(p.dev) + ".bin";
        EXPECT_TRUE(ReadFile(dir_ / "whole" / name) == image.substr(p.base, p.size));
        EXPECT_TRUE(ReadFile(dir_ / "data" / name) == p.data);
    }
    // The junior board has six devices, so no seventh partition file is written.
    EXPECT_FALSE(fs::exists(dir_ / "whole" / "mtd6.bin"));
}

}  // namespace
