// The flash simulator on its own, through its device files, as the
// updater and "/bin/dd" or "/usr/bin/cksum" use them.
#include <fcntl.h>
#include <mtd/mtd-user.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "harness/emulation.h"
#include "harness/flash_fixture.h"
#include "harness/host_util.h"
#include "tavo/mtd_kernel_ext.h"

namespace fs = std::filesystem;
using tavo::harness::FlashSim;
using tavo_test::CommandOutput;
using tavo_test::ReadFile;
using tavo_test::WriteFile;

namespace {

// Erase block size of 64 KiB. Every partition size here is a multiple of it, and the erase, lock
// and range requests below are checked against it.
constexpr uint32_t kBlock = 0x10000;

// A 1 MiB chip: RedBoot 128K, zImage 256K (with a 100 000-byte image),
// rd.gz 576K, FIS Directory 64K.
constexpr uint32_t kZImageBase = 0x20000, kZImageSize = 0x40000;
// rd.gz starts where zImage ends (0x20000 + 0x40000). Its "rest" size is 0x90000, nine blocks, so
// it ends at 0xF0000, where the FIS Directory begins.
constexpr uint32_t kRdBase = 0x60000, kRdSize = 0x90000;
// The last block of the 1 MiB chip: 0x100000 - kBlock.
constexpr uint32_t kFisBase = 0xF0000;

// Deterministic filler. Each byte is (i * 31 + seed) mod 251, so values lie in 0..250 and a
// pattern byte is never 0xFF and cannot pass for erased flash. With seed 7, byte 0 is 7 and byte 1
// is 38.
std::string Pattern(size_t n, unsigned seed)
{
    // Sized up front and filled in place, so embedded zero bytes are kept.
    std::string s(n, '\0');
    for (size_t i = 0; i < n; i++)
        s[i] = static_cast<char>((i * 31 + seed) % 251);
    return s;
}


// An open device; the request helpers answer 0 or the errno.
class Dev {
public:
    // errno is read right after open() in the same initializer list. That only works because fd_
    // is declared before err_, so fd_ is initialized first. err_ means something only when fd_ is
    // negative.
    explicit Dev(const fs::path &p, int flags = O_RDWR) : fd_(open(p.c_str(), flags)), err_(errno) {}
    ~Dev()
    {
        // A failed open leaves fd_ negative, so there is nothing to close.
        if (fd_ >= 0)
            close(fd_);
    }
    int fd() const { return fd_; }
    // Gives 0 for a successful open; otherwise the errno saved when open() failed.
    int OpenErrno() const { return fd_ >= 0 ? 0 : err_; }

    // One helper serves every request struct. It answers 0 on success, otherwise the errno that
    // ioctl() left, so tests can compare against EINVAL, EROFS and so on directly.
    template <typename T>
    int Request(unsigned long req, T *arg) const
    {
        return ioctl(fd_, req, arg) == 0 ? 0 : errno;
    }
    int Erase(uint32_t start, uint32_t len) const
    {
        // The erase request takes a start and a length, both relative to this device's window, not
        // to the chip.
        erase_info_user r{start, len};
        return Request(MEMERASE, &r);
    }
    int Lock(uint32_t start, uint32_t len, bool lock = true) const
    {
        erase_info_user r{start, len};
        // Lock and unlock use the same start and length struct; only the request code differs.
        return Request(lock ? MEMLOCK : MEMUNLOCK, &r);
    }
    int Range(uint32_t start, uint32_t size) const
    {
        // Asks the device to move its window to a new chip start and size. Unlike Erase and Lock,
        // the start is a chip address.
        mtd_part_range_user r{start, size};
        return Request(MEMSETPARTRANGE, &r);
    }
    mtd_info_user Info() const
    {
        mtd_info_user info{};
        // EXPECT rather than ASSERT, because the helper returns a value. A failed request still
        // returns the zeroed struct, so later checks on its fields fail too.
        EXPECT_EQ(Request(MEMGETINFO, &info), 0);
        return info;
    }
    // Bytes written, or -errno.
    ssize_t Write(const std::string &data, off_t off) const
    {
        // pwrite() leaves the file offset alone, so helpers can be mixed freely on one descriptor.
        // A short count is passed through unchanged.
        ssize_t n = pwrite(fd_, data.data(), data.size(), off);
        // Failures come back negated, so a test can tell -ENOSPC or -EIO from a byte count.
        return n < 0 ? -errno : n;
    }
    std::string Read(size_t len, off_t off) const
    {
        std::string buf(len, '\0');
        ssize_t n = pread(fd_, buf.data(), len, off);
        // A failed read gives the same empty string as a read at the end of the window, so tests
        // use "" for both. A short read trims the buffer to what arrived.
        buf.resize(n < 0 ? 0 : static_cast<size_t>(n));
        return buf;
    }

private:
    // Must stay declared before err_; see the constructor.
    int fd_;
    int err_;
};

class FlashSimTest : public tavo::harness::FlashHostTest {
protected:
    void SetUp() override
    {
        // If the base setup skipped the test or failed fatally, stop here rather than write into a
        // folder that may not be there.
        FlashHostTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        // 100 000 bytes, which is 0x186A0: the data length the FIS listings below show for zImage.
        zimage_ = Pattern(100000, 7);
        // Written before any chip is created, because CreateChip passes this file through --image.
        WriteFile(dir_ / "zImage.img", zimage_);
    }

    void CreateChip(std::vector<std::string> extra = {})
    {
        // Partitions are given in chip order. "rest" gives rd.gz what the others leave: 1M - 128K
        // - 256K - 64K = 576K, which is kRdSize.
        std::vector<std::string> args{"--board", "none", "--chip-size", "1M",
                                      "--part", "RedBoot=128K", "--part", "zImage=256K",
                                      "--part", "rd.gz=rest", "--part", "FIS Directory=64K",
                                      "--image", "zImage=" + (dir_ / "zImage.img").string()};
        // Extra arguments go after the defaults.
        args.insert(args.end(), extra.begin(), extra.end());
        // Only builds the chip folder; nothing is mounted until sim_.Start.
        FlashSim::CreateChip(Chip(), args);
    }
    void Start(std::vector<std::string> extra = {})
    {
        CreateChip(std::move(extra));
        // The chip must exist before the simulator starts on it, so CreateChip runs first.
        sim_.Start(Chip(), MountPoint());
    }

    std::string zimage_;
};

TEST_F(FlashSimTest, DevicesShowTheirWindowsOfTheChip)
{
    TAVO_SKIP_UNDER_EMULATION(tavo::harness::kEmulatedMtdRequests);
    Start();
    struct {
        uint32_t base, size;
    } windows[] = {{0, 0x20000}, {kZImageBase, kZImageSize}, {kRdBase, kRdSize}, {kFisBase, kBlock}};
    for (int n = 0; n < 4; n++) {
        SCOPED_TRACE("mtd" + std::to_string(n));
        Dev dev(sim_.Device(n));
        mtd_info_user info = dev.Info();
        // Each device is expected to report NOR flash with 64 KiB erase blocks and single-byte
        // writes.
        EXPECT_EQ(info.type, MTD_NORFLASH);
        EXPECT_EQ(info.size, windows[n].size);
        EXPECT_EQ(info.erasesize, kBlock);
        EXPECT_EQ(info.writesize, 1u);
        // The file size equals the window size, so tools that read to end of file stop at the
        // partition end.
        EXPECT_EQ(fs::file_size(sim_.Device(n)), windows[n].size);
        EXPECT_EQ(ReadFile(sim_.Device(n)), ChipBytes(windows[n].base, windows[n].size));
    }
    std::string z = ReadFile(sim_.Device(1));
    EXPECT_EQ(z.substr(0, zimage_.size()), zimage_);
    // Past the loaded image, the rest of the zImage partition reads as erased 0xFF.
    EXPECT_EQ(z.substr(zimage_.size()), std::string(kZImageSize - zimage_.size(), '\xFF'));
    int regions = 0;  // a request the simulator does not know
    // An unknown request is expected to fail with ENOTTY, the usual errno for an unsupported
    // ioctl.
    EXPECT_EQ(Dev(sim_.Device(1)).Request(MEMGETREGIONCOUNT, &regions), ENOTTY);
}

TEST_F(FlashSimTest, EraseTakesWholeBlocksInsideTheWindowOnly)
{
    TAVO_SKIP_UNDER_EMULATION(tavo::harness::kEmulatedMtdRequests);
    Start();
    Dev dev(sim_.Device(1));
    struct {
        uint32_t start, len;
        int err;
    } cases[] = {
        {0, kBlock, 0},
        {kZImageSize - kBlock, kBlock, 0},  // the last block
        {0, kZImageSize, 0},                // the whole partition
        {0, 0, EINVAL},
        {1, kBlock, EINVAL},
        {0, kBlock + 1, EINVAL},
        {kBlock / 2, kBlock / 2, EINVAL},
        {kZImageSize, kBlock, EINVAL},      // just past the end
        {kZImageSize - kBlock, 2 * kBlock, EINVAL},
        {0xFFFF0000u, 0x20000, EINVAL},     // wraps around 32 bits
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::to_string(c.start) + "+" + std::to_string(c.len));
        // Zeros over the whole partition first, so that any erase, even one outside the requested
        // range, shows up as 0xFF.
        ASSERT_EQ(dev.Write(std::string(kZImageSize, '\0'), 0), kZImageSize);  // clear bits
        // Snapshot of the whole chip, so an erase that spills into a neighbouring partition is
        // caught too.
        std::string before = ChipBytes(0, 0x100000);
        // Covers misaligned, empty and out-of-window ranges. The last case's end, 0xFFFF0000 +
        // 0x20000, wraps to 0x10000 in 32 bits and must still be refused.
        EXPECT_EQ(dev.Erase(c.start, c.len), c.err);
        std::string after = ChipBytes(0, 0x100000);
        std::string expect = before;
        if (c.err == 0)
            expect.replace(kZImageBase + c.start, c.len, std::string(c.len, '\xFF'));
        EXPECT_TRUE(after == expect);
        // Leaves the partition erased between cases.
        ASSERT_EQ(dev.Erase(0, kZImageSize), 0);
    }
}

TEST_F(FlashSimTest, WritesOnlyClearBitsUntilErased)
{
    TAVO_SKIP_UNDER_EMULATION(tavo::harness::kEmulatedMtdRequests);
    Start();
    Dev dev(sim_.Device(2));
    ASSERT_EQ(dev.Write("\xF0\xFF\x5A", 10), 3);
    EXPECT_EQ(dev.Read(3, 10), "\xF0\xFF\x5A");
    // 0xF0 AND 0x0F = 0x00, 0xFF AND 0x0F = 0x0F, 0x5A AND 0xFF = 0x5A.
    ASSERT_EQ(dev.Write("\x0F\x0F\xFF", 10), 3);  // new = old AND data
    // Built with an explicit length because the expected bytes start with a zero, which would end
    // a plain C string.
    EXPECT_EQ(dev.Read(3, 10), std::string("\x00\x0F\x5A", 3));
    // Erasing block 0 of rd.gz sets offset 10 back to 0xFF, so the next write stores its byte
    // unchanged.
    ASSERT_EQ(dev.Erase(0, kBlock), 0);
    ASSERT_EQ(dev.Write("\x0F", 10), 1);
    EXPECT_EQ(dev.Read(1, 10), "\x0F");
    // Device offset 10 of mtd2 is chip address kRdBase + 10.
    EXPECT_EQ(ChipBytes(kRdBase + 10, 1), "\x0F");
}

TEST_F(FlashSimTest, TransfersStopAtTheWindowEndLikeADevice)
{
    Start();
    Dev dev(sim_.Device(1));
    // Only the two bytes that fit before the window end are stored, and pwrite() reports the short
    // count.
    EXPECT_EQ(dev.Write("ABCD", kZImageSize - 2), 2);  // short
    // A write starting exactly at the end stores nothing and fails with ENOSPC.
    EXPECT_EQ(dev.Write("A", kZImageSize), -ENOSPC);
    EXPECT_EQ(dev.Read(8, kZImageSize - 2), "AB");
    // A read at the end returns no bytes rather than data from the next partition.
    EXPECT_EQ(dev.Read(8, kZImageSize), "");
    // The next partition's first bytes stay erased.
    EXPECT_EQ(ChipBytes(kRdBase, 2), "\xFF\xFF");
}

TEST_F(FlashSimTest, TruncationChangesNothing)
{
    Start();
    {
        // Open with O_TRUNC, then an explicit ftruncate(). Both are expected to succeed without
        // shrinking the device or losing its contents.
        Dev dev(sim_.Device(1), O_WRONLY | O_CREAT | O_TRUNC);
        ASSERT_EQ(dev.OpenErrno(), 0);
        EXPECT_EQ(ftruncate(dev.fd(), 10), 0);
    }
    EXPECT_EQ(fs::file_size(sim_.Device(1)), kZImageSize);
    EXPECT_EQ(ReadFile(sim_.Device(1)).substr(0, zimage_.size()), zimage_);
}

TEST_F(FlashSimTest, LockedBlocksRefuseEraseAndWrite)
{
    TAVO_SKIP_UNDER_EMULATION(tavo::harness::kEmulatedMtdRequests);
    Start();
    Dev dev(sim_.Device(2));
    // Locks the second block of rd.gz, which is chip block 0x70000.
    EXPECT_EQ(dev.Lock(kBlock, kBlock), 0);
    EXPECT_EQ(dev.Erase(kBlock, kBlock), EROFS);
    // An erase that covers any locked block is refused as a whole.
    EXPECT_EQ(dev.Erase(0, kRdSize), EROFS);  // covers the locked block
    EXPECT_EQ(dev.Write("x", kBlock + 5), -EROFS);
    // This write starts in the unlocked block and crosses into the locked one. The check below
    // shows that neither byte was stored.
    EXPECT_EQ(dev.Write("xy", kBlock - 1), -EROFS);  // crosses into it
    EXPECT_EQ(ChipBytes(kRdBase + kBlock - 1, 2), "\xFF\xFF");
    EXPECT_EQ(dev.Write("x", 5), 1);                 // other blocks are free
    // An erase of the unlocked first block still succeeds.
    EXPECT_EQ(dev.Erase(0, kBlock), 0);
    // Locks belong to the flash, so another device over the block sees it.
    EXPECT_EQ(Dev(sim_.Device(1)).Range(kRdBase, 2 * kBlock), 0);
    EXPECT_EQ(Dev(sim_.Device(1)).Erase(kBlock, kBlock), EROFS);

    // A lock start that is not block aligned is refused.
    EXPECT_EQ(dev.Lock(1, kBlock), EINVAL);
    // A lock that reaches past the end of the window is refused.
    EXPECT_EQ(dev.Lock(0, kRdSize + kBlock), EINVAL);
    EXPECT_EQ(dev.Lock(kBlock, kBlock, false), 0);
    // After the unlock, an erase of the whole partition goes through again.
    EXPECT_EQ(dev.Erase(0, kRdSize), 0);
    EXPECT_EQ(dev.Write("x", kBlock + 5), 1);
}

TEST_F(FlashSimTest, RangeRequestMovesTheWindowAndPersists)
{
    TAVO_SKIP_UNDER_EMULATION(tavo::harness::kEmulatedMtdRequests);
    Start();
    {
        Dev dev(sim_.Device(2));
        // "rdgz" lands at chip address 0x60000, which is about to move into zImage's window.
        ASSERT_EQ(dev.Write("rdgz", 0), 4);
        // rd.gz gives its first two blocks to zImage.
        ASSERT_EQ(Dev(sim_.Device(1)).Range(kZImageBase, kZImageSize + 2 * kBlock), 0);
        // rd.gz now starts at 0x80000 with 0x70000 bytes. Its open descriptor keeps working on the
        // new window.
        ASSERT_EQ(dev.Range(kRdBase + 2 * kBlock, kRdSize - 2 * kBlock), 0);
        EXPECT_EQ(dev.Info().size, kRdSize - 2 * kBlock);
        EXPECT_EQ(fs::file_size(sim_.Device(2)), kRdSize - 2 * kBlock);
        EXPECT_EQ(fs::file_size(sim_.Device(1)), kZImageSize + 2 * kBlock);
        ASSERT_EQ(dev.Write("moved", 0), 5);
        EXPECT_EQ(ChipBytes(kRdBase + 2 * kBlock, 5), "moved");
        // The bytes written at rd.gz's old start now appear at zImage offset 0x40000, right after
        // its old end.
        EXPECT_EQ(Dev(sim_.Device(1)).Read(4, kZImageSize), "rdgz");

        struct {
            uint32_t start, size;
        } bad[] = {{kRdBase + 1, kBlock}, {kRdBase, kBlock - 1}, {kRdBase, 0},
                   {0xF0000, 2 * kBlock}, {0xFFFF0000u, 2 * kBlock}};
        // Refused: an unaligned start, an unaligned size, a zero size, a window past the chip end
        // (0xF0000 + 0x20000 > 1 MiB), and one whose end wraps around 32 bits.
        for (const auto &b : bad)
            EXPECT_EQ(dev.Range(b.start, b.size), EINVAL) << b.start << "+" << b.size;
    }
    // The chip folder's partition table records the new windows: zImage is 0x40000 + 0x20000 =
    // 0x60000 bytes.
    std::string table = ReadFile(Chip() / "partitions");
    EXPECT_NE(table.find("mtd1 0x00020000 0x00060000 zImage\n"), std::string::npos) << table;
    EXPECT_NE(table.find("mtd2 0x00080000 0x00070000 rd.gz\n"), std::string::npos) << table;
    // After a restart the moved windows and the data written through them are still there.
    sim_.Restart();
    EXPECT_EQ(Dev(sim_.Device(2)).Info().size, kRdSize - 2 * kBlock);
    EXPECT_EQ(Dev(sim_.Device(2)).Read(5, 0), "moved");
}

TEST_F(FlashSimTest, FisRequestRewritesTheNamedEntry)
{
    TAVO_SKIP_UNDER_EMULATION(tavo::harness::kEmulatedMtdRequests);
    Start();
    // Opens mtd3 anew on each call. The name is copied with room left for a terminating zero,
    // which the zeroed record supplies.
    auto request = [&](const char *name, uint32_t base, uint32_t size, uint32_t len) {
        mtd_fis_entry_user rec{};
        strncpy(rec.name, name, sizeof(rec.name) - 1);
        rec.flash_base = base;
        rec.size = size;
        rec.data_length = len;
        return Dev(sim_.Device(3)).Request(MEMSETFISENTRY, &rec);
    };
    std::string before = ChipBytes(kFisBase, kBlock);
    ASSERT_EQ(request("rd.gz", 0x00123456, 0x00ABCDEF, 0x01020304), 0);
    std::string after = ChipBytes(kFisBase, kBlock);
    std::string expect = before;
    // Entries are 256 bytes and rd.gz is the third, so its entry starts at 512. The test expects
    // the base at +16, the size at +24 and the data length at +32, most significant byte first.
    expect.replace(2 * 256 + 16, 4, "\x00\x12\x34\x56", 4);
    expect.replace(2 * 256 + 24, 4, "\x00\xAB\xCD\xEF", 4);
    expect.replace(2 * 256 + 32, 4, "\x01\x02\x03\x04", 4);
    // Only those twelve bytes change; the name and every other entry stay as they were.
    EXPECT_TRUE(after == expect);
    // The flashchip tool lists each entry's name, base, size and data length, here including the
    // rewritten rd.gz entry.
    EXPECT_EQ(CommandOutput(FlashSim::Program("flashchip").string() + " fis " + Chip().string()),
              "RedBoot\t0x00000000\t0x00020000\t0x00000000\n"
              "zImage\t0x00020000\t0x00040000\t0x000186A0\n"
              "rd.gz\t0x00123456\t0x00ABCDEF\t0x01020304\n"
              "FIS Directory\t0x000F0000\t0x00010000\t0x00000000\n");

    EXPECT_EQ(request("vendor", 1, 2, 3), ENOENT);
    // Name matching is exact: a prefix of a name does not count, and neither does a different
    // letter case.
    EXPECT_EQ(request("rd.g", 1, 2, 3), ENOENT);     // names match whole
    EXPECT_EQ(request("RD.GZ", 1, 2, 3), ENOENT);
    // The directory ends at the first erased entry; nothing after it counts.
    Dev fis(sim_.Device(3));
    // The FIS block is erased and only entries 0 and 2 are put back. Entry 1 is left erased, which
    // ends the directory before rd.gz.
    ASSERT_EQ(fis.Erase(0, kBlock), 0);
    ASSERT_EQ(fis.Write(before.substr(0, 256), 0), 256);
    ASSERT_EQ(fis.Write(before.substr(512, 256), 512), 256);
    EXPECT_EQ(request("RedBoot", 1, 2, 3), 0);
    // rd.gz sits after the erased entry, so it is no longer found.
    EXPECT_EQ(request("rd.gz", 1, 2, 3), ENOENT);
    // Six requests were made on mtd3 in this test, and the ones that failed count too.
    EXPECT_EQ(sim_.Counters(3).fis, 6u);
}

TEST_F(FlashSimTest, InjectedFailuresHitTheNextRequestsOfThatDevice)
{
    TAVO_SKIP_UNDER_EMULATION(tavo::harness::kEmulatedMtdRequests);
    Start();
    // Opens write-only for each attempt. Any result other than one stored byte counts as EIO.
    auto writeOnce = [](const FlashSim &s) {
        Dev d(s.Device(2), O_WRONLY);
        return d.Write("\x7F", 0) == 1 ? 0 : EIO;
    };
    auto readOnce = [](const FlashSim &s) {
        Dev d(s.Device(2), O_RDONLY);
        char c;
        return read(d.fd(), &c, 1) == 1 ? 0 : errno;
    };
    auto infoOnce = [](const FlashSim &s) {
        mtd_info_user info{};
        return Dev(s.Device(2)).Request(MEMGETINFO, &info);
    };
    auto fisOnce = [](const FlashSim &s) {
        mtd_fis_entry_user rec{};
        strcpy(rec.name, "rd.gz");
        // Only an injected EIO matters here. Any other answer, success or not, is treated as the
        // request going through.
        return Dev(s.Device(2)).Request(MEMSETFISENTRY, &rec) == EIO ? EIO : 0;
    };
    struct {
        const char *op;
        // One attempt of the request on mtd2: 0 or the errno.
        std::function<int(const FlashSim &)> attempt;
        // A pointer to member picks which counter each case checks.
        uint64_t tavo::harness::FlashCounters::*counter;
    } cases[] = {
        {"erase", [](const FlashSim &s) { return Dev(s.Device(2)).Erase(0, kBlock); },
         &tavo::harness::FlashCounters::erase},
        {"write", writeOnce, &tavo::harness::FlashCounters::write},
        {"read", readOnce, &tavo::harness::FlashCounters::read},
        {"lock", [](const FlashSim &s) { return Dev(s.Device(2)).Lock(0, kBlock); },
         &tavo::harness::FlashCounters::lock},
        {"unlock", [](const FlashSim &s) { return Dev(s.Device(2)).Lock(0, kBlock, false); },
         &tavo::harness::FlashCounters::unlock},
        {"info", infoOnce, &tavo::harness::FlashCounters::info},
        {"range", [](const FlashSim &s) { return Dev(s.Device(2)).Range(kRdBase, kRdSize); },
         &tavo::harness::FlashCounters::range},
        {"fis", fisOnce, &tavo::harness::FlashCounters::fis},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.op);
        sim_.Control("reset\n");
        // Arms a failure for the next two requests of this kind on mtd2 only.
        sim_.Control(std::string("fail ") + c.op + " mtd2 2\n");
        EXPECT_EQ(c.attempt(sim_), EIO);
        EXPECT_EQ(c.attempt(sim_), EIO);
        EXPECT_EQ(c.attempt(sim_), 0);  // the third attempt goes through
        // Both failed attempts count, together with the one that succeeded.
        EXPECT_EQ(sim_.Counters(2).*c.counter, 3u);
        EXPECT_EQ(sim_.Counters(1).*c.counter, 0u);  // other devices untouched
    }
}

TEST_F(FlashSimTest, FailedWriteFileFailsEveryWriteAndStoresNothing)
{
    Start();
    // With no count, the test expects every write through the file opened next to fail, while a
    // file opened after that writes normally.
    sim_.Control("fail write mtd2");
    {
        Dev d(sim_.Device(2));
        EXPECT_EQ(d.Write(std::string(1, '\0'), 0), -EIO);
        EXPECT_EQ(d.Write(std::string(1, '\0'), 1), -EIO);
    }
    // The failed writes left rd.gz erased.
    EXPECT_EQ(ChipBytes(kRdBase, 2), "\xFF\xFF");
    EXPECT_EQ(Dev(sim_.Device(2)).Write(std::string(1, '\0'), 0), 1);
    auto c = sim_.Counters(2);
    EXPECT_EQ(c.write, 2u);
    // Only the one byte actually stored counts in bytes.
    EXPECT_EQ(c.bytes, 1u);
}

TEST_F(FlashSimTest, FlipCorruptsOneStoredBitOnce)
{
    TAVO_SKIP_UNDER_EMULATION(tavo::harness::kEmulatedMtdRequests);
    Start();
    // Arms bit 3 of mtd2 offset 0x1001. It is applied when a write covers that byte.
    sim_.Control("flip mtd2 0x1001 3");
    Dev dev(sim_.Device(2));
    std::string data(0x2000, '\x00');
    // This first write ends at 0xFFF and misses 0x1001, so the flip stays armed.
    ASSERT_EQ(dev.Write(std::string(0x1000, '\x00'), 0), 0x1000);  // not covering it yet
    ASSERT_EQ(dev.Write(data.substr(0x1000), 0x1000), 0x1000);
    std::string got = dev.Read(0x2000, 0);
    std::string expect = data;
    // A zero was written there, and bit 3 set gives 0x08. The flip sets a bit even though writes
    // can only clear bits.
    expect[0x1001] = '\x08';
    EXPECT_TRUE(got == expect);
    ASSERT_EQ(dev.Erase(0, kBlock), 0);
    ASSERT_EQ(dev.Write(data, 0), 0x2000);
    // After an erase and a rewrite the byte is stored correctly, so the flip fired only once.
    EXPECT_TRUE(dev.Read(0x2000, 0) == data);  // once only
}

TEST_F(FlashSimTest, PowerCutStoresUpToTheLimitAndFailsEverythingUntilRestart)
{
    TAVO_SKIP_UNDER_EMULATION(tavo::harness::kEmulatedMtdRequests);
    Start();
    // The power goes after 100 more stored bytes, counted across requests.
    sim_.Control("powercut 100");
    {
        Dev dev(sim_.Device(2));
        EXPECT_EQ(dev.Write(std::string(64, 'A'), 0), 64);
        // 64 bytes were already stored, so only 36 of these 64 fit before the limit. The write
        // then fails.
        EXPECT_EQ(dev.Write(std::string(64, 'B'), 64), -EIO);  // crosses the limit
        EXPECT_FALSE(sim_.PowerOn());
        EXPECT_EQ(dev.Write("C", 200), -EIO);
        EXPECT_EQ(dev.Erase(0, kBlock), EIO);
        char c;
        EXPECT_EQ(pread(dev.fd(), &c, 1, 0), -1);
        EXPECT_EQ(errno, EIO);
        mtd_info_user info{};
        EXPECT_EQ(dev.Request(MEMGETINFO, &info), EIO);
        // With the power off, even opening another device fails with EIO.
        EXPECT_EQ(Dev(sim_.Device(1)).OpenErrno(), EIO);
    }
    // 64 'A', then 36 'B' up to the limit; the remaining 28 of the two writes' 128 bytes stay
    // erased.
    std::string stored = std::string(64, 'A') + std::string(36, 'B') + std::string(28, '\xFF');
    EXPECT_EQ(ChipBytes(kRdBase, 128), stored);  // in the image file even while off

    sim_.Restart();
    EXPECT_TRUE(sim_.PowerOn());
    Dev dev(sim_.Device(2));
    EXPECT_EQ(dev.Read(128, 0), stored);
    // A write that ends exactly at the limit completes; the power goes after it.
    sim_.Control("powercut 10");
    // The write stops exactly at the limit, so it completes in full before the power goes.
    EXPECT_EQ(dev.Write(std::string(10, '\0'), 1000), 10);
    EXPECT_FALSE(sim_.PowerOn());
    // Offset 1010, just past the limit, is still erased.
    EXPECT_EQ(ChipBytes(kRdBase + 1000, 11), std::string(10, '\0') + "\xFF");
}

TEST_F(FlashSimTest, PowerCutInsideAnEraseOrWriteLeavesItHalfDone)
{
    const std::string pattern = Pattern(kRdSize, 3);
    // rd.gz is nine blocks: an erase of all of them that the power stops
    // erases four and half the fifth.
    std::string halfErased = pattern;
    // Four and a half blocks from the start, 0x48000 bytes, are erased; the rest keeps the
    // pattern.
    std::fill_n(halfErased.begin(), 4 * kBlock + kBlock / 2, '\xFF');
    std::string lastBlockToo = halfErased;
    // In the second-erase case, the last block was erased successfully before the cut, so it is
    // 0xFF too.
    std::fill(lastBlockToo.end() - kBlock, lastBlockToo.end(), '\xFF');
    std::string halfWritten(kRdSize, '\xFF');
    // Half of the 100-byte write, 50 bytes, lands on otherwise erased flash.
    halfWritten.replace(0, 50, pattern.substr(0, 50));
    struct Case {
        const char *name;
        const char *command;
        std::function<void(const Dev &)> requests;
        std::string expect; // rd.gz afterwards
    };
    const Case cases[] = {
        {"erase", "powercut erase mtd2", [](const Dev &rd) { EXPECT_EQ(rd.Erase(0, kRdSize), EIO); }, halfErased},
        {"second erase", "powercut erase mtd2 2",
         [](const Dev &rd) {
             EXPECT_EQ(rd.Erase(kRdSize - kBlock, kBlock), 0);
             EXPECT_EQ(rd.Erase(0, kRdSize), EIO);
         },
         lastBlockToo},
        {"write", "powercut write mtd2",
         [&](const Dev &rd) {
             // The partition is erased first, so the half write's expected result is erased bytes
             // plus 50 pattern bytes.
             ASSERT_EQ(rd.Erase(0, kRdSize), 0);
             EXPECT_EQ(rd.Write(pattern.substr(0, 100), 0), -EIO);
         },
         halfWritten},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Each case leaves the power off, so the chip is rebuilt and the simulator restarted
        // before the next one.
        sim_.Stop();
        CreateChip();
        sim_.Start(Chip(), MountPoint());
        {
            Dev rd(sim_.Device(2));
            ASSERT_EQ(rd.Erase(0, kRdSize), 0);
            // Fills all of rd.gz with the pattern, so any byte an interrupted erase touched shows
            // as 0xFF.
            ASSERT_EQ(rd.Write(pattern, 0), static_cast<ssize_t>(kRdSize));
        }
        sim_.Control(c.command);
        // The temporary device stays open for the whole lambda call and closes after it.
        c.requests(Dev(sim_.Device(2)));
        EXPECT_FALSE(sim_.PowerOn());
        EXPECT_TRUE(ChipBytes(kRdBase, kRdSize) == c.expect);
    }
}

TEST_F(FlashSimTest, PowerCutInsideAFisUpdateLosesTheEntriesAfterIt)
{
    Start();
    std::string before = ChipBytes(kFisBase, 4 * 256);
    sim_.Control("powercut fis mtd3");
    mtd_fis_entry_user rec{};
    strncpy(rec.name, "rd.gz", sizeof(rec.name) - 1);
    rec.flash_base = 0x00123456;
    rec.size = 0x00ABCDEF;
    rec.data_length = 0x01020304;
    EXPECT_EQ(Dev(sim_.Device(3)).Request(MEMSETFISENTRY, &rec), EIO);
    EXPECT_FALSE(sim_.PowerOn());
    // The entries before it stand, its name and base are programmed, the
    // rest of the block is erased: the directory ends after it.
    std::string expect = before.substr(0, 2 * 256 + 16) + std::string("\x00\x12\x34\x56", 4);
    expect.resize(kBlock, '\xFF');
    EXPECT_TRUE(ChipBytes(kFisBase, kBlock) == expect);
    sim_.Restart();
    // The listing stops after rd.gz, because the next entry is erased. Its unwritten size and
    // length read back as all ones.
    EXPECT_EQ(CommandOutput(FlashSim::Program("flashchip").string() + " fis " + Chip().string()),
              "RedBoot\t0x00000000\t0x00020000\t0x00000000\n"
              "zImage\t0x00020000\t0x00040000\t0x000186A0\n"
              "rd.gz\t0x00123456\t0xFFFFFFFF\t0xFFFFFFFF\n");
}

TEST_F(FlashSimTest, PowerCutAtOtherRequestsDoesNothingButCutThePower)
{
    Start();
    const std::string table = ReadFile(Chip() / "partitions");
    // Two commands in one control write: power off on the second read of mtd1, and on mtd2's next
    // range request.
    sim_.Control("powercut read mtd1 2\npowercut range mtd2");
    EXPECT_EQ(Dev(sim_.Device(1)).Read(4, 0), zimage_.substr(0, 4));  // the first read
    EXPECT_TRUE(sim_.PowerOn());
    // The second read is cut and returns nothing.
    EXPECT_EQ(Dev(sim_.Device(1)).Read(4, 0), "");                     // the second
    EXPECT_FALSE(sim_.PowerOn());
    sim_.Restart();
    sim_.Control("powercut range mtd2");
    // The cut range request fails, and the table check below shows the window was not moved.
    EXPECT_EQ(Dev(sim_.Device(2)).Range(kRdBase + kBlock, kBlock), EIO);
    EXPECT_FALSE(sim_.PowerOn());
    EXPECT_EQ(ReadFile(Chip() / "partitions"), table);
    // Halting never stops a process of the simulator's own namespace:
    // this test goes on.
    sim_.Restart();
    // The halt command is given before the power cut that triggers it.
    sim_.Control("halt\npowercut 1");
    // The 1-byte limit falls inside this 2-byte write, so it fails.
    EXPECT_EQ(Dev(sim_.Device(2)).Write("xy", 0), -EIO);
    EXPECT_FALSE(sim_.PowerOn());
}

TEST_F(FlashSimTest, FaultFileArmsFaultsBeforeTheFirstRequest)
{
    TAVO_SKIP_UNDER_EMULATION(tavo::harness::kEmulatedMtdRequests);
    CreateChip();
    // Comment lines and blank lines are allowed in a fault file.
    WriteFile(dir_ / "faults", "# the first erase of the kernel fails\nfail erase mtd1\n\n"
                               "flip mtd2 0 0\n");
    // The third argument is the fault file, read before any device request is served.
    sim_.Start(Chip(), dir_ / "mnt", dir_ / "faults");
    Dev dev(sim_.Device(1));
    EXPECT_EQ(dev.Erase(0, kBlock), EIO);
    EXPECT_EQ(dev.Erase(0, kBlock), 0);
    Dev rd(sim_.Device(2));
    EXPECT_EQ(rd.Write(std::string("\xFF", 1), 0), 1);
    // The armed flip sets bit 0 of byte 0, so the stored 0xFF reads back as 0xFE.
    EXPECT_EQ(rd.Read(1, 0), "\xFE");
}

TEST_F(FlashSimTest, ControlFileRefusesBadCommands)
{
    Start();
    // Covers devices past mtd3, missing fields, unknown operations, a bit number past 7, negative
    // or missing limits, a zero count and extra words.
    for (const char *bad : {"fail erase mtd4", "fail erase", "fail boil mtd1", "flip mtd1",
                            "flip mtd1 0 8", "powercut -1", "powercut", "reboot", "powercut boil mtd1",
                            "powercut erase mtd4", "powercut erase mtd1 0", "halt now",
                            "fail write mtd1 x", "reset now"}) {
        SCOPED_TRACE(bad);
        EXPECT_THROW(sim_.Control(bad), tavo::harness::FlashSimError);
    }
    // A /dev/ prefix, a hex count and several commands in one write are all accepted.
    EXPECT_NO_THROW(sim_.Control("fail write /dev/mtd1 0x2\nfail read mtd3\n"));
    // The armed read failure shows up as an empty read.
    EXPECT_EQ(Dev(sim_.Device(3), O_RDONLY).Read(1, 0), "");
    // An injected failure does not cut the power.
    EXPECT_TRUE(sim_.PowerOn());
}

TEST_F(FlashSimTest, RefusesToStartWithoutAGoodChipFolderOrFaultFile)
{
    CreateChip();
    WriteFile(dir_ / "faults", "fail erase mtd9\n");
    fs::create_directories(dir_ / "empty");
    fs::create_directories(dir_ / "mnt");
    fs::copy(Chip(), dir_ / "badtable");
    // A partition start of 0x8000 is not a multiple of the 64K erase size.
    WriteFile(dir_ / "badtable" / "partitions", "erasesize 64K\nmtd0 0x8000 0x10000 RedBoot\n");
    struct {
        std::vector<std::string> args;
        const char *message;
    } cases[] = {
        {{(dir_ / "empty").string()}, "bad chip folder"},
        {{(dir_ / "badtable").string()}, "not a whole number of erase blocks"},
        {{"--faults", (dir_ / "faults").string(), Chip().string()}, "no device 'mtd9'"},
        {{"--faults", (dir_ / "nofile").string(), Chip().string()}, "No such file"},
    };
    for (const auto &c : cases) {
        std::string cmd = FlashSim::Program("flashsim").string();
        for (const auto &a : c.args)
            cmd += " " + a;
        // The mount point goes last; stderr is merged and the exit status is echoed so both can be
        // searched.
        cmd += " " + (dir_ / "mnt").string() + " 2>&1; echo status=$?";
        std::string out = CommandOutput(cmd);
        EXPECT_NE(out.find(c.message), std::string::npos) << out;
        EXPECT_NE(out.find("status=1"), std::string::npos) << out;
    }
}

TEST_F(FlashSimTest, DdAndCksumSeeTheChipBytes)
{
    TAVO_SKIP_UNDER_EMULATION(tavo::harness::kEmulatedMtdRequests);
    Start();
    std::string image = Pattern(150000, 3);
    WriteFile(dir_ / "new.img", image);
    // The whole partition is erased first, so dd's writes land on 0xFF bytes.
    ASSERT_EQ(Dev(sim_.Device(1)).Erase(0, kZImageSize), 0);
    std::string dd = "dd if=" + (dir_ / "new.img").string() + " of=" + sim_.Device(1).string() +
                     " bs=4096 2>/dev/null";
    // 150 000 bytes in 4096-byte blocks ends with a short block; the bytes after the image must
    // stay erased.
    ASSERT_EQ(system(dd.c_str()), 0);
    std::string window = ChipBytes(kZImageBase, kZImageSize);
    EXPECT_TRUE(window == image + std::string(kZImageSize - image.size(), '\xFF'));

    ASSERT_EQ(system(("dd if=" + sim_.Device(1).string() + " of=" + (dir_ / "back").string() +
                      " bs=65536 2>/dev/null").c_str()),
              0);
    EXPECT_TRUE(ReadFile(dir_ / "back") == window);
    WriteFile(dir_ / "window", window);
    std::string sum = CommandOutput("cksum < " + sim_.Device(1).string());
    EXPECT_EQ(sum, CommandOutput("cksum < " + (dir_ / "window").string()));
    // cksum prints the byte count after the CRC; 262144 is kZImageSize, the whole window.
    EXPECT_NE(sum.find(" 262144"), std::string::npos) << sum;
    // dd of= again without erasing: the AND of both shows up.
    ASSERT_EQ(system(("dd if=" + (dir_ / "zImage.img").string() + " of=" +
                      sim_.Device(1).string() + " 2>/dev/null").c_str()),
              0);
    EXPECT_NE(CommandOutput("cksum < " + sim_.Device(1).string()), sum);
    auto c = sim_.Counters(1);
    EXPECT_EQ(c.erase, 1u);
    // The test expects one write count per dd run and one read count per dd or cksum run, not one
    // per block.
    EXPECT_EQ(c.write, 2u);
    EXPECT_EQ(c.read, 3u);
    // Only bytes passed in writes count: 150 000 from new.img plus 100 000 from zImage.img.
    EXPECT_EQ(c.bytes, image.size() + zimage_.size());
}

TEST_F(FlashSimTest, ProcessesShareOneChipAndTheImageFile)
{
    TAVO_SKIP_UNDER_EMULATION(tavo::harness::kEmulatedMtdRequests);
    Start();
    Dev writer(sim_.Device(2));
    Dev reader(sim_.Device(2), O_RDONLY);
    ASSERT_EQ(writer.Write("first", 0), 5);
    EXPECT_EQ(reader.Read(5, 0), "first");
    // A forked child opens its own descriptor, erases and writes. Exit status 0 means both steps
    // worked.
    ASSERT_EQ(tavo_test::ExitStatusInChild([this] {
                  Dev child(sim_.Device(2));
                  return child.Erase(0, kBlock) == 0 && child.Write("child", 0) == 5 ? 0 : 1;
              }),
              0);
    // The reader opened before the child ran sees the child's bytes.
    EXPECT_EQ(reader.Read(5, 0), "child");
    EXPECT_EQ(sim_.Stop(), 0);
    // After Stop, the mount point's control file is gone.
    EXPECT_FALSE(fs::exists(dir_ / "mnt" / ".control"));  // unmounted
    // The child's write reached the chip's image file.
    EXPECT_EQ(ChipBytes(kRdBase, 5), "child");
}

}  // namespace
