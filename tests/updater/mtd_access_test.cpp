// MTD device access against the flash simulator.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <regex>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "harness/flash_fixture.h"
#include "harness/host_util.h"
#include "tavo/sdk.h"
#include "updater.h"

namespace fs = std::filesystem;
using tavo::harness::FlashSim;
using tavo::harness::Result;
using tavo_test::ReadFile;
using tavo_test::WriteFile;

namespace {

// Erase block of the simulated chip, 64 KiB; every partition base and size in these tests is a
// multiple of it, and device info must report it as erasesize.
constexpr uint32_t kBlock = 0x10000;
// A 1 MiB junior-style chip: RedBoot 64K, zImage 128K (with image), rd.gz
// 640K, vendor, RedBoot Config and FIS Directory 64K each.
constexpr uint32_t kZImageBase = 0x10000, kZImageSize = 0x20000;
// rd.gz starts right after RedBoot (0x10000) and zImage (0x20000), and runs 0xA0000 bytes to
// 0xD0000. Vendor, RedBoot Config and the FIS directory then take one block each, so the directory
// sits at 0xF0000.
constexpr uint32_t kRdBase = 0x30000, kRdSize = 0xA0000;
// One directory entry per partition of the default layout; each entry takes 256 bytes on flash, so
// a full copy of the directory needs 6 * 256 = 1536 bytes.
constexpr int kEntries = 6;

// Each test builds its own 1 MiB simulated chip and reaches its partitions through device files.
// Dev(n) is partition n in layout order: 0 RedBoot, 1 zImage, 2 rd.gz, 3 vendor, 5 the FIS
// directory.
class MtdAccessTest : public tavo::harness::FlashHostTest {
protected:
    // Writes the 70000-byte kernel file that Start flashes into zImage; the directory's
    // data_length for zImage later reads back as 70000.
    void SetUp() override
    {
        FlashHostTest::SetUp();
        // When the base set-up skipped or failed, dir_ may not be usable, so nothing is written.
        if (IsSkipped() || HasFatalFailure())
            return;
        WriteFile(dir_ / "zImage", std::string(70000, 'Z'));
    }

    // Must run before any Dev() call. Extra arguments such as "--no-fis" or another "--part" are
    // placed after the defaults; an added partition becomes directory entry 6.
    void Start(std::vector<std::string> extra = {})
    {
        std::vector<std::string> args{"--board", "junior", "--chip-size", "1M", "--part",
                                      "RedBoot=64K", "--part", "zImage=128K", "--image",
                                      "zImage=" + (dir_ / "zImage").string()};
        args.insert(args.end(), extra.begin(), extra.end());
        // The chip image is created before the simulator starts, and the simulator then serves it
        // under the mount point.
        FlashSim::CreateChip(Chip(), args);
        sim_.Start(Chip(), MountPoint());
    }
    std::string Dev(int n) const { return sim_.Device(n).string(); }
    // Partition 5, the last in the layout, holds the FIS directory at 0xF0000.
    std::string FisDev() const { return Dev(5); }
    // Clears every bit of a partition through its device file.
    void Fill(int n, uint32_t size, char c = '\0') const
    {
        // ASSERT_GE only leaves Fill, not the calling test, so the EXPECTs that follow still run.
        int fd = open(Dev(n).c_str(), O_WRONLY);
        ASSERT_GE(fd, 0);
        // Writes size copies of c from offset 0. With the default '\0' every bit is cleared; other
        // characters give data that is not erased.
        std::string zeros(size, c);
        EXPECT_EQ(write(fd, zeros.data(), zeros.size()), static_cast<ssize_t>(size));
        close(fd);
    }
    // The error state after a failure.
    static TAVOERR Err() { return TLIBCErrGet(); }
};

// The record is 40 bytes pre-set to 0xAA, more than mtd_info_user holds. Every byte past the
// struct must come back zero, so the call clears the whole size it is given.
TEST_F(MtdAccessTest, DeviceInfoGivesSizeAndEraseBlock)
{
    Start();
    unsigned char buf[40];
    memset(buf, 0xAA, sizeof(buf));
    auto *info = reinterpret_cast<mtd_info_user *>(buf);
    ASSERT_EQ(TAVOMTDGetDeviceInfo(Dev(2).c_str(), info, sizeof(buf)), 0);
    EXPECT_EQ(info->size, kRdSize);
    EXPECT_EQ(info->erasesize, kBlock);
    for (size_t i = sizeof(mtd_info_user); i < sizeof(buf); i++)
        EXPECT_EQ(buf[i], 0) << "the whole given record is zeroed, byte " << i;

    mtd_info_user small{};
    std::string rd = Dev(2);
    // Each row is one bad input with the error code it must leave. /dev/null opens but answers no
    // MTD request, so it fails after the open, with ERR_OP_FAILURE rather than ERR_OPEN_FAILED; 31
    // bytes is one short of the 32 that pass.
    struct {
        const char *what;
        const char *dev;
        mtd_info_user *rec;
        int size;
        TAVOERR err;
    } bad[] = {
        {"null path", nullptr, &small, 32, ERR_BAD_PARAMETERS},
        {"null record", rd.c_str(), nullptr, 32, ERR_BAD_PARAMETERS},
        {"short record", rd.c_str(), &small, 31, ERR_BAD_PARAMETERS},
        {"no device", "/nonexistent/mtd9", &small, 32, ERR_OPEN_FAILED},
        {"not an MTD device", "/dev/null", &small, 32, ERR_OP_FAILURE},
    };
    for (const auto &b : bad) {
        SCOPED_TRACE(b.what);
        // The error is reset before every call, so a code left over from an earlier row cannot
        // satisfy the check.
        TLIBCErrSet(ERR_SUCCESS);
        EXPECT_EQ(TAVOMTDGetDeviceInfo(b.dev, b.rec, b.size), -1);
        EXPECT_EQ(Err(), b.err);
    }
    // An armed fault hits only the next request on that device, as PartitionInfoFailures shows.
    sim_.Control("fail info mtd2");
    EXPECT_EQ(TAVOMTDGetDeviceInfo(Dev(2).c_str(), &small, sizeof(small)), -1);
}

// A null buffer with size 0 only counts: it returns the entry count and puts the bytes needed, 6 *
// 256 = 1536, in cb.
TEST_F(MtdAccessTest, PartitionInfoCountsThenCopiesTheDirectory)
{
    Start();
    int cb = -1;
    ASSERT_EQ(TAVOMTDGetPartitionInfo(FisDev().c_str(), nullptr, 0, &cb), kEntries);
    EXPECT_EQ(cb, kEntries * 256);

    // One entry more than needed, pre-set to 0x55, so any write past the six entries shows in the
    // seventh.
    std::vector<FIS_ENTRY> entries(kEntries + 1);
    memset(entries.data(), 0x55, entries.size() * sizeof(FIS_ENTRY));
    cb = -1;
    ASSERT_EQ(TAVOMTDGetPartitionInfo(FisDev().c_str(), entries.data(), kEntries * 256, &cb),
              kEntries);
    EXPECT_EQ(cb, kEntries * 256);
    // The entries are copied byte for byte from the directory's flash at 0xF0000, with no
    // conversion.
    EXPECT_EQ(memcmp(entries.data(), ChipBytes(0xF0000, kEntries * 256).data(), kEntries * 256), 0);
    EXPECT_EQ(static_cast<unsigned char>(entries[kEntries].name[0]), 0x55) << "wrote past the entries";
    EXPECT_STREQ(entries[1].name, "zImage");
    // Entry 1 is zImage: base 0x10000, size 0x20000, and the length of the 70000-byte file from
    // SetUp.
    EXPECT_EQ(UPDTFisGet(entries[1].flash_base), kZImageBase);
    EXPECT_EQ(UPDTFisGet(entries[1].size), kZImageSize);
    EXPECT_EQ(UPDTFisGet(entries[1].data_length), 70000u);

    // The last entry no longer fits: one byte short of it is already too little.
    for (int size : {kEntries * 256 - 255, kEntries * 256 - 1, 256}) {
        SCOPED_TRACE(size);
        cb = -1;
        TLIBCErrSet(ERR_SUCCESS);
        EXPECT_EQ(TAVOMTDGetPartitionInfo(FisDev().c_str(), entries.data(), size, &cb), -1);
        EXPECT_EQ(Err(), ERR_NOT_ENOUGH_MEMORY);
        EXPECT_EQ(cb, -1);
    }
}

// With the directory left erased, the first entry already ends it. Counting and copying both give
// 0, and a one-entry buffer is accepted because nothing needs to be copied.
TEST_F(MtdAccessTest, PartitionInfoOfAnErasedDirectoryIsEmpty)
{
    Start({"--no-fis"});
    int cb = -1;
    EXPECT_EQ(TAVOMTDGetPartitionInfo(FisDev().c_str(), nullptr, 0, &cb), 0);
    EXPECT_EQ(cb, 0);
    FIS_ENTRY one;
    cb = -1;
    EXPECT_EQ(TAVOMTDGetPartitionInfo(FisDev().c_str(), &one, sizeof(one), &cb), 0);
    EXPECT_EQ(cb, 0);
}

// A null buffer with size 0 is the counting mode, but a real buffer with size 0 or a negative size
// is a parameter error. A directory with no erased entry reads to the end of its device and fails
// as a read error, as does the empty /dev/null.
TEST_F(MtdAccessTest, PartitionInfoFailures)
{
    Start();
    FIS_ENTRY e[8];
    int cb = 0;
    std::string fis = FisDev(), boot = Dev(0);
    struct {
        const char *what;
        const char *dev;
        FIS_ENTRY *buf;
        int size;
        int *pcb;
        TAVOERR err;
    } bad[] = {
        {"null path", nullptr, nullptr, 0, &cb, ERR_BAD_PARAMETERS},
        {"null byte count", fis.c_str(), nullptr, 0, nullptr, ERR_BAD_PARAMETERS},
        {"buffer of size 0", fis.c_str(), e, 0, &cb, ERR_BAD_PARAMETERS},
        {"buffer of negative size", fis.c_str(), e, -256, &cb, ERR_BAD_PARAMETERS},
        {"no device", "/nonexistent/mtd5", nullptr, 0, &cb, ERR_OPEN_FAILED},
        // A directory that runs to the end of its device never ends.
        {"no erased entry", boot.c_str(), nullptr, 0, &cb, ERR_READ_FAILED},
        {"empty file", "/dev/null", nullptr, 0, &cb, ERR_READ_FAILED},
    };
    // RedBoot is filled with 'R' so that read as a directory it has no erased entry; this must
    // happen before the loop reaches the "no erased entry" row.
    Fill(0, kBlock, 'R');
    for (const auto &b : bad) {
        SCOPED_TRACE(b.what);
        TLIBCErrSet(ERR_SUCCESS);
        EXPECT_EQ(TAVOMTDGetPartitionInfo(b.dev, b.buf, b.size, b.pcb), -1);
        EXPECT_EQ(Err(), b.err);
    }
    // The armed read fault fails only the first call; the second reads the directory again and
    // returns all six entries.
    sim_.Control("fail read mtd5");
    EXPECT_EQ(TAVOMTDGetPartitionInfo(FisDev().c_str(), nullptr, 0, &cb), -1);
    EXPECT_EQ(TAVOMTDGetPartitionInfo(FisDev().c_str(), nullptr, 0, &cb), kEntries);
}

// rd.gz is zeroed first so that its erase is visible. The whole chip is then compared, so a single
// byte changed outside 0x30000 to 0xD0000 fails the test.
TEST_F(MtdAccessTest, EraseCoversTheWholePartitionOnly)
{
    Start();
    Fill(2, kRdSize);
    std::string before = ChipBytes(0, 0x100000);
    ASSERT_EQ(TAVOMTDErasePartition(Dev(2).c_str()), 0);
    std::string expect = before;
    expect.replace(kRdBase, kRdSize, std::string(kRdSize, '\xFF'));
    EXPECT_TRUE(ChipBytes(0, 0x100000) == expect);
    // One info request and one erase request show that the partition is erased in a single request
    // sized from the device info.
    auto c = sim_.Counters(2);
    EXPECT_EQ(c.info, 1u);
    EXPECT_EQ(c.erase, 1u);

    // After a resize the erase follows the device's new size.
    ASSERT_EQ(TAVOMTDModifyPartitionSize(Dev(1).c_str(), kZImageBase, kZImageSize + kBlock), 0);
    Fill(1, kZImageSize + kBlock);
    ASSERT_EQ(TAVOMTDErasePartition(Dev(1).c_str()), 0);
    // The check runs one byte past the new end, to 0x40000; that byte still holds the 0xFF left by
    // the rd.gz erase above, because Fill through mtd1 stops before it.
    EXPECT_EQ(ChipBytes(kZImageBase, kZImageSize + kBlock + 1),
              std::string(kZImageSize + kBlock + 1, '\xFF'));
}

// Here an info refusal and an erase refusal leave the same ERR_OP_FAILURE; only an open failure
// and a null path have codes of their own.
TEST_F(MtdAccessTest, EraseFailures)
{
    Start();
    std::string rd = Dev(2);
    struct {
        const char *what;
        const char *command; // armed before the call
        const char *dev;
        TAVOERR err;
    } bad[] = {
        {"null path", "", nullptr, ERR_BAD_PARAMETERS},
        {"no device", "", "/nonexistent/mtd2", ERR_OPEN_FAILED},
        {"not an MTD device", "", "/dev/null", ERR_OP_FAILURE},
        {"info refused", "fail info mtd2", rd.c_str(), ERR_OP_FAILURE},
        {"erase refused", "fail erase mtd2", rd.c_str(), ERR_OP_FAILURE},
    };
    for (const auto &b : bad) {
        SCOPED_TRACE(b.what);
        // An empty command arms no fault for that row.
        if (*b.command)
            sim_.Control(b.command);
        TLIBCErrSet(ERR_SUCCESS);
        EXPECT_EQ(TAVOMTDErasePartition(b.dev), -1);
        EXPECT_EQ(Err(), b.err);
    }
    // A locked partition cannot be erased.
    ASSERT_EQ(TAVOMTDLockPartition(Dev(2).c_str()), 0);
    EXPECT_EQ(TAVOMTDErasePartition(Dev(2).c_str()), -1);
}

// A write of one byte at offset 0 and at 0x9FFFF, the last byte of rd.gz, both fail with EROFS, so
// the lock spans the whole partition.
TEST_F(MtdAccessTest, LockAndUnlockCoverTheWholePartition)
{
    Start();
    ASSERT_EQ(TAVOMTDLockPartition(Dev(2).c_str()), 0);
    int fd = open(Dev(2).c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    for (off_t off : {off_t{0}, off_t{kRdSize - 1}}) {
        errno = 0;
        EXPECT_EQ(pwrite(fd, "", 1, off), -1) << off;
        EXPECT_EQ(errno, EROFS);
    }
    close(fd);
    // Neighbours stay writable.
    Fill(1, kZImageSize);
    Fill(3, kBlock);
    EXPECT_EQ(sim_.Counters(2).lock, 1u);

    // After the unlock both the erase and a full write succeed again, which proves the whole range
    // was unlocked.
    ASSERT_EQ(TAVOMTDUnlockPartition(Dev(2).c_str()), 0);
    EXPECT_EQ(TAVOMTDErasePartition(Dev(2).c_str()), 0);
    Fill(2, kRdSize);
    EXPECT_EQ(sim_.Counters(2).unlock, 1u);

    // Any flag other than 1 unlocks.
    ASSERT_EQ(TAVOMTDILock(Dev(2).c_str(), 1), 0);
    ASSERT_EQ(TAVOMTDILock(Dev(2).c_str(), 2), 0);
    EXPECT_EQ(TAVOMTDErasePartition(Dev(2).c_str()), 0);

    struct {
        const char *what;
        const char *command;
        int flag;
        // An info refusal fails before any lock request is made, so it leaves ERR_OP_FAILURE
        // rather than the lock or unlock code.
        TAVOERR err;
    } bad[] = {
        {"lock refused", "fail lock mtd2", 1, ERR_LOCK_FAILED},
        {"unlock refused", "fail unlock mtd2", 0, ERR_UNLOCK_FAILED},
        {"info refused", "fail info mtd2", 1, ERR_OP_FAILURE},
    };
    for (const auto &b : bad) {
        SCOPED_TRACE(b.what);
        sim_.Control(b.command);
        TLIBCErrSet(ERR_SUCCESS);
        EXPECT_EQ(TAVOMTDILock(Dev(2).c_str(), b.flag), -1);
        EXPECT_EQ(Err(), b.err);
    }
    // Only the -1 return is checked for these inputs.
    EXPECT_EQ(TAVOMTDLockPartition(nullptr), -1);
    EXPECT_EQ(TAVOMTDUnlockPartition("/nonexistent/mtd2"), -1);
    EXPECT_EQ(TAVOMTDILock("/dev/null", 1), -1);
}

TEST_F(MtdAccessTest, ModifyPartitionSizeMovesTheDevice)
{
    Start();
    // rd.gz gives its first block to zImage.
    ASSERT_EQ(TAVOMTDModifyPartitionSize(Dev(1).c_str(), kZImageBase, kZImageSize + kBlock), 0);
    ASSERT_EQ(TAVOMTDModifyPartitionSize(Dev(2).c_str(), kRdBase + kBlock, kRdSize - kBlock), 0);
    mtd_info_user info{};
    ASSERT_EQ(TAVOMTDGetDeviceInfo(Dev(2).c_str(), &info, sizeof(info)), 0);
    EXPECT_EQ(info.size, kRdSize - kBlock);
    EXPECT_EQ(fs::file_size(Dev(1)), kZImageSize + kBlock);
    // The simulator's partition table in the chip directory records the new base and size of mtd2
    // in hex.
    EXPECT_NE(ReadFile(dir_ / "chip" / "partitions").find("mtd2 0x00040000 0x00090000 rd.gz"),
              std::string::npos);

    std::string rd = Dev(2);
    // requests counts the range requests that reached the simulator. 0xFFFF0000 + 0x20000 goes
    // past 32 bits and is rejected before any request. The unaligned base 0x30001 reaches the
    // driver once and is refused there.
    struct {
        const char *what;
        const char *dev;
        uint32_t start, size;
        TAVOERR err;
        uint64_t requests; // range requests the simulator saw
    } bad[] = {
        {"null path", nullptr, 0, kBlock, ERR_BAD_PARAMETERS, 0},
        {"no device", "/nonexistent/mtd2", 0, kBlock, ERR_OPEN_FAILED, 0},
        {"empty range", rd.c_str(), kRdBase, 0, ERR_OP_FAILURE, 0},
        {"past 4 GiB", rd.c_str(), 0xFFFF0000u, 0x20000, ERR_OP_FAILURE, 0},
        {"refused by the driver", rd.c_str(), kRdBase + 1, kBlock, ERR_OP_FAILURE, 1},
    };
    for (const auto &b : bad) {
        SCOPED_TRACE(b.what);
        // "reset" clears the counters; otherwise the successful resize above would already count
        // one range request in the first row.
        sim_.Control("reset");
        TLIBCErrSet(ERR_SUCCESS);
        EXPECT_EQ(TAVOMTDModifyPartitionSize(b.dev, b.start, b.size), -1);
        EXPECT_EQ(Err(), b.err);
        EXPECT_EQ(sim_.Counters(2).range, b.requests);
    }
    // After the loop the counter holds only the last row's single request. The refused request
    // also left rd.gz at 0x90000 bytes.
    EXPECT_EQ(sim_.Counters(2).range, 1u);
    ASSERT_EQ(TAVOMTDGetDeviceInfo(Dev(2).c_str(), &info, sizeof(info)), 0);
    EXPECT_EQ(info.size, kRdSize - kBlock);
}

// The entry is found by name: rd.gz is entry 2, and entry 1 keeps its 70000 data length. An
// unknown name fails with ERR_OP_FAILURE.
TEST_F(MtdAccessTest, ModifyFisEntryRewritesTheNamedEntry)
{
    Start();
    mtd_fis_entry_user rec{};
    strcpy(rec.name, "rd.gz");
    rec.flash_base = kRdBase + kBlock;
    rec.size = kRdSize - kBlock;
    rec.data_length = 0x12345;
    ASSERT_EQ(TAVOMTDModifyFISEntry(FisDev().c_str(), &rec), 0);
    std::vector<FIS_ENTRY> e(kEntries);
    int cb = 0;
    ASSERT_EQ(TAVOMTDGetPartitionInfo(FisDev().c_str(), e.data(), kEntries * 256, &cb), kEntries);
    EXPECT_EQ(UPDTFisGet(e[2].flash_base), kRdBase + kBlock);
    EXPECT_EQ(UPDTFisGet(e[2].size), kRdSize - kBlock);
    EXPECT_EQ(UPDTFisGet(e[2].data_length), 0x12345u);
    EXPECT_EQ(UPDTFisGet(e[1].data_length), 70000u);

    strcpy(rec.name, "kernel");
    TLIBCErrSet(ERR_SUCCESS);
    // Each failing call sets its own error, so the code checked after each call comes from that
    // call even without a reset between them.
    EXPECT_EQ(TAVOMTDModifyFISEntry(FisDev().c_str(), &rec), -1);
    EXPECT_EQ(Err(), ERR_OP_FAILURE);
    EXPECT_EQ(TAVOMTDModifyFISEntry(nullptr, &rec), -1);
    EXPECT_EQ(Err(), ERR_BAD_PARAMETERS);
    EXPECT_EQ(TAVOMTDModifyFISEntry(FisDev().c_str(), nullptr), -1);
    EXPECT_EQ(Err(), ERR_BAD_PARAMETERS);
    EXPECT_EQ(TAVOMTDModifyFISEntry("/nonexistent/mtd5", &rec), -1);
    EXPECT_EQ(Err(), ERR_OPEN_FAILED);
}

// The extra --part adds a partition with a 15-character name as entry 6. A 16-byte name with no
// NUL finds that entry only if the 'P' is dropped.
TEST_F(MtdAccessTest, ModifyFisEntrySendsAtMostFifteenCharacters)
{
    Start({"--part", "ABCDEFGHIJKLMNO=64K"});
    mtd_fis_entry_user rec;
    memcpy(rec.name, "ABCDEFGHIJKLMNOP", 16);  // no terminating NUL
    rec.flash_base = 0x1000;
    rec.size = 0x2000;
    rec.data_length = 0x3000;
    mtd_fis_entry_user copy = rec;
    ASSERT_EQ(TAVOMTDModifyFISEntry(FisDev().c_str(), &rec), 0);
    EXPECT_EQ(memcmp(&rec, &copy, sizeof(rec)), 0) << "the caller's record is left alone";
    std::vector<FIS_ENTRY> e(kEntries + 1);
    int cb = 0;
    // Seven entries need 7 * 256 = 1792 bytes.
    ASSERT_EQ(TAVOMTDGetPartitionInfo(FisDev().c_str(), e.data(), (kEntries + 1) * 256, &cb),
              kEntries + 1);
    EXPECT_STREQ(e[6].name, "ABCDEFGHIJKLMNO");
    EXPECT_EQ(UPDTFisGet(e[6].flash_base), 0x1000u);
    EXPECT_EQ(UPDTFisGet(e[6].size), 0x2000u);
    EXPECT_EQ(UPDTFisGet(e[6].data_length), 0x3000u);
}

// The log lines, with the appliance's device paths, through the sandbox.
class MtdAccessLogTest : public FlashSandboxTest {};

// The messages of caught error lines, line numbers shown as "(#)".
std::vector<std::string> Messages(const std::vector<std::string> &lines)
{
    // Source line numbers in "(123)" form become "(#)", so the expected messages do not depend on
    // where the library logs.
    static const std::regex lineNo(R"(\(\d+\))");
    std::vector<std::string> out;
    for (const auto &l : lines) {
        // Every caught line must be logged at error level.
        EXPECT_TRUE(l.starts_with("err ")) << l;
        size_t colon = l.find(": ");
        // Everything up to the first ": " is the line's prefix and is dropped; a message's own ":
        // ", as in "TAVOMTDGetDeviceInfo(#): parameter error", is kept.
        out.push_back(std::regex_replace(l.substr(colon + 2), lineNo, "(#)"));
    }
    return out;
}

// The chip is handed to a sandbox under the appliance paths /dev/mtdN. Each failure must log
// exactly its listed line and nothing more, since the whole syslog is compared.
TEST_F(MtdAccessLogTest, EveryFailureLogsItsLine)
{
    GiveChip({"--board", "junior", "--chip-size", "1M", "--part", "RedBoot=64K", "--part",
              "zImage=128K"});
    if (HasFatalFailure())
        return;
    // RedBoot's partition full of entries: a directory without an end.
    {
        // The stream is closed at the end of the block, before any call reads RedBoot as a
        // directory.
        std::ofstream boot(Flash().Device(0), std::ios::binary);
        boot << std::string(kBlock, 'R');
    }
    mtd_info_user info;
    FIS_ENTRY fis[8];
    int cb;
    mtd_fis_entry_user rec{};
    strcpy(rec.name, "kernel");
    struct {
        const char *faults; // armed before the call
        std::function<int()> call;
        std::vector<std::string> lines;
    } cases[] = {
        {"", [&] { return TAVOMTDGetDeviceInfo(nullptr, &info, sizeof(info)); },
         {"TAVOMTDGetDeviceInfo(#): parameter error"}},
        {"", [&] { return TAVOMTDGetDeviceInfo("/dev/mtd2", &info, 31); },
         {"TAVOMTDGetDeviceInfo(#): parameter error"}},
        {"", [&] { return TAVOMTDGetDeviceInfo("/dev/mtd9", &info, sizeof(info)); },
         {"TAVOMTDGetDeviceInfo(#): fail to open mtd device, errno = 2"}},
        {"fail info mtd2", [&] { return TAVOMTDGetDeviceInfo("/dev/mtd2", &info, sizeof(info)); },
         {"TAVOMTDGetDeviceInfo(#): fail to get mtd size, errno = 5"}},

        {"", [&] { return TAVOMTDGetPartitionInfo("/dev/mtd5", fis, 0, &cb); },
         {"TAVOMTDGetPartitionInfo(#): parameter error"}},
        {"", [&] { return TAVOMTDGetPartitionInfo("/dev/mtd9", nullptr, 0, &cb); },
         {"TAVOMTDGetPartitionInfo(#): fail to open mtd device, errno = 2"}},
        {"fail read mtd5", [&] { return TAVOMTDGetPartitionInfo("/dev/mtd5", nullptr, 0, &cb); },
         {"TAVOMTDGetPartitionInfo(#): failed to read from /dev/mtd5(errno = 5)"}},
        {"", [&] { return TAVOMTDGetPartitionInfo("/dev/mtd0", nullptr, 0, &cb); },
         {"TAVOMTDGetPartitionInfo(#): failed to read from /dev/mtd0(errno = 0)"}},
        {"", [&] { return TAVOMTDGetPartitionInfo("/dev/mtd5", fis, 5 * 256, &cb); },
         {"TAVOMTDGetPartitionInfo(#): not enough memory"}},

        {"", [&] { return TAVOMTDErasePartition(nullptr); },
         {"TAVOMTDErasePartition(#): parameter error"}},
        {"", [&] { return TAVOMTDErasePartition("/dev/mtd9"); },
         {"TAVOMTDErasePartition(#): fail to open mtd device /dev/mtd9, errno = 2"}},
        {"fail info mtd2", [&] { return TAVOMTDErasePartition("/dev/mtd2"); },
         {"TAVOMTDErasePartition(#): Could not get MTD device info for /dev/mtd2, errno = 5"}},
        {"fail erase mtd2", [&] { return TAVOMTDErasePartition("/dev/mtd2"); },
         {"Could not erase MTD device: /dev/mtd2, errno = 5"}},

        {"", [&] { return TAVOMTDLockPartition(nullptr); },
         {"TAVOMTDILock(#): parameter error"}},
        {"", [&] { return TAVOMTDUnlockPartition("/dev/mtd9"); },
         {"TAVOMTDILock(#): fail to open mtd device /dev/mtd9, errno = 2"}},
        {"fail info mtd2", [&] { return TAVOMTDLockPartition("/dev/mtd2"); },
         {"TAVOMTDILock(#): Could not get MTD device info for /dev/mtd2, errno = 5"}},
        {"fail lock mtd2", [&] { return TAVOMTDLockPartition("/dev/mtd2"); },
         {"Could not lock/unlock MTD device: /dev/mtd2, errno = 5"}},
        {"fail unlock mtd2", [&] { return TAVOMTDUnlockPartition("/dev/mtd2"); },
         {"Could not lock/unlock MTD device: /dev/mtd2, errno = 5"}},

        {"", [&] { return TAVOMTDModifyPartitionSize(nullptr, 0, kBlock); },
         {"TAVOMTDModifyPartitionSize(#): parameter error"}},
        {"", [&] { return TAVOMTDModifyPartitionSize("/dev/mtd9", 0, kBlock); },
         {"TAVOMTDModifyPartitionSize(#): fail to open mtd device /dev/mtd9, errno = 2"}},
        {"", [&] { return TAVOMTDModifyPartitionSize("/dev/mtd2", kRdBase + 1, kBlock); },
         {"Failed to set the mtd info of /dev/mtd2 by ioctl, errno = 22"}},

        {"", [&] { return TAVOMTDModifyFISEntry("/dev/mtd5", nullptr); },
         {"TAVOMTDModifyFISEntry(#): parameter error"}},
        {"", [&] { return TAVOMTDModifyFISEntry("/dev/mtd9", &rec); },
         {"TAVOMTDModifyFISEntry(#): fail to open mtd device /dev/mtd9, errno = 2"}},
        {"", [&] { return TAVOMTDModifyFISEntry("/dev/mtd5", &rec); },
         {"TAVOMTDModifyFISEntry: Failed to set the mtd info of /dev/mtd5 by ioctl, errno = 2"}},
    };
    for (const auto &c : cases) {
        // The expected line labels the trace, so a failing row can be told apart.
        std::string expected = c.lines.empty() ? "" : c.lines[0];
        SCOPED_TRACE(expected);
        if (*c.faults)
            Flash().Control(c.faults);
        // -1 is mapped to status 0, so a nonzero status means the call did not fail.
        Result r = Call([&] { return c.call() == -1 ? 0 : 1; });
        EXPECT_EQ(r.status, 0) << "did not fail\n" << r.err;
        EXPECT_EQ(Messages(r.syslog), c.lines);
    }
}

TEST_F(MtdAccessLogTest, SuccessLogsNothing)
{
    GiveChip({"--board", "junior", "--chip-size", "1M", "--part", "RedBoot=64K", "--part",
              "zImage=128K"});
    if (HasFatalFailure())
        return;
    // The calls are chained with &&, so the first failure stops the chain and gives status 1.
    // Unlock comes before the erase, and the lock after it.
    Result r = Call([] {
        int cb = 0;
        // Exactly kEntries entries, so sizeof(fis) equals the 1536 bytes the directory needs.
        FIS_ENTRY fis[kEntries];
        mtd_info_user info;
        mtd_fis_entry_user rec{};
        strcpy(rec.name, "rd.gz");
        rec.flash_base = kRdBase;
        rec.size = kRdSize;
        rec.data_length = 1;
        bool ok = TAVOMTDGetPartitionInfo("/dev/mtd5", fis, sizeof(fis), &cb) == kEntries &&
                  TAVOMTDGetDeviceInfo("/dev/mtd2", &info, sizeof(info)) == 0 &&
                  TAVOMTDUnlockPartition("/dev/mtd2") == 0 && TAVOMTDErasePartition("/dev/mtd2") == 0 &&
                  TAVOMTDLockPartition("/dev/mtd2") == 0 &&
                  TAVOMTDModifyPartitionSize("/dev/mtd2", kRdBase, kRdSize) == 0 &&
                  TAVOMTDModifyFISEntry("/dev/mtd5", &rec) == 0;
        return ok ? 0 : 1;
    });
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.syslog, std::vector<std::string>{});
    // The chain makes one erase request on mtd2 and one directory request on mtd5, so the entry
    // rewrite takes a single request.
    EXPECT_EQ(Flash().Counters(2).erase, 1u);
    EXPECT_EQ(Flash().Counters(5).fis, 1u);
}

}  // namespace
