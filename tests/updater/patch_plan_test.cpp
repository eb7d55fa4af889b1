// The patch plan: names to devices and FIS entries, which partitions are
// written, and how blocks are lent when an image outgrows its partition.
#include <gmock/gmock.h>

#include <cstring>
#include <vector>

#include "flash_run_fixture.h"
#include "updater.h"

namespace tavo::test {
namespace {

constexpr uint32_t kBlock = 0x10000;

// Every test starts with a chip named "other", made with no options; a skipped fixture returns
// before making it.
class PatchPlan : public FlashRunTest {
protected:
    void SetUp() override
    {
        FlashRunTest::SetUp();
        if (IsSkipped())
            return;
        MakeChip("other", {});
    }
    // fn in the sandbox, in the update folder, with the other board's tables.
    void InUpdateFolder(std::function<void()> fn)
    {
        InSandbox(
            [&fn] {
                // Board 0 is selected before fn runs, so the device names, FIS entries and
                // partition list that fn's calls consult are that board's.
                UPDTSelectBoard(0);
                fn();
            },
            {.cwd = "/volume1/upd@te"});
    }
};

TEST_F(PatchPlan, NamesFindDevicesAndEntriesInAnyLetterCase)
{
    InUpdateFolder([] {
        // "zimage" finds the zImage partition's device, so the lookup ignores letter case;
        // "kernel" is not a name of this board and gives nullptr and an error log, as does a null
        // name.
        EXPECT_STREQ(SzUPDTGetDeviceByName("zimage"), "/dev/mtd1");
        EXPECT_STREQ(SzUPDTGetDeviceByName("FIS DIRECTORY"), "/dev/mtd7");
        EXPECT_EQ(SzUPDTGetDeviceByName("kernel"), nullptr);
        EXPECT_EQ(SzUPDTGetDeviceByName(nullptr), nullptr);

        std::vector<FIS_ENTRY> fis = OtherBoardFis();
        // Renaming the entry to "RD.GZ" shows that GetIdxByName also ignores case: asking for
        // "rd.gz" still finds the entry's position 2 in the board's FIS list.
        strcpy(FindFisEntry(fis, "rd.gz")->name, "RD.GZ");
        EXPECT_EQ(GetIdxByName("rd.gz", fis.data(), static_cast<int>(fis.size())), 2);
        EXPECT_EQ(GetIdxByName("kernel", fis.data(), static_cast<int>(fis.size())), -1);
        EXPECT_EQ(GetIdxByName(nullptr, fis.data(), 8), -1);
        EXPECT_EQ(GetIdxByName("rd.gz", nullptr, 8), -1);

        // Mixed-case spellings such as "VENDOR" and "fis directory" still count as fixed, while
        // the boot loader and the image partitions are movable.
        for (const char *fixed : {"tavocfg", "VENDOR", "RedBoot Config", "fis directory"})
            EXPECT_EQ(UPDTIsFixedPartition(fixed), 1) << fixed;
        for (const char *movable : {"zImage", "RedBoot", "rd.gz", "AllLib.tgz"})
            EXPECT_EQ(UPDTIsFixedPartition(movable), 0) << movable;
    });
    // The log lines are checked only after the sandbox run returns.
    EXPECT_TRUE(HasLog("err [^ ]+: SzUPDTGetDeviceByName\\([0-9]+\\): unknown partition name \\[kernel\\]$"));
    EXPECT_TRUE(HasLog("err [^ ]+: SzUPDTGetDeviceByName\\([0-9]+\\): parameter error$"));
    EXPECT_TRUE(HasLog("err [^ ]+: GetIdxByName\\([0-9]+\\): unknown partition name \\[kernel\\]$"));
    EXPECT_TRUE(HasLog("err [^ ]+: GetIdxByName\\([0-9]+\\): parameter error$"));
}

TEST_F(PatchPlan, ImagesInThePackageAreWrittenTheRestDescribedFromFlash)
{
    // Block counts round up: 3 * 0x10000 bytes fill exactly three blocks, and one byte more needs
    // a fourth.
    PutImage("zImage", ImageBytes(3 * kBlock, 1));     // exactly three blocks
    PutImage("rd.bin", ImageBytes(3 * kBlock + 1, 2)); // one byte more: four
    InUpdateFolder([] {
        std::vector<FIS_ENTRY> fis = OtherBoardFis();
        // RedBoot has no image in the package, so its datalen of 50000 (0xC350 in the log) can
        // only come from this flash entry.
        UPDTFisPut(FindFisEntry(fis, "RedBoot")->data_length, 50000);
        strcpy(FindFisEntry(fis, "zImage")->name, "ZIMAGE"); // letter case does not matter
        ASSERT_EQ(UPDTInitPatchInfo(fis.data(), static_cast<int>(fis.size())), 0);
        EXPECT_EQ(gEraseBlockSize, kBlock);
        // balance is the partition's size in blocks minus the blocks its data needs. For example,
        // zImage has 0x200000 / 0x10000 = 32 blocks and needs 3, leaving 29, and rd.gz has 64 and
        // needs 4, leaving 60. The rows are contiguous: each start is the previous start plus
        // size, ending at 0xFC0000, which is the logged flash size.
        struct {
            uint32_t start, size;
            int32_t datalen, balance, fneedupdate;
        } expected[] = {
            {0, 0x40000, 50000, 4 - 1, 0},                  // RedBoot: not in the package
            {0x40000, 0x200000, 3 * 0x10000, 32 - 3, 1},
            {0x240000, 0x400000, 3 * 0x10000 + 1, 64 - 4, 1},
            {0x640000, 0x980000, 0, 152, 0},
            {0xFC0000, kBlock, 0, 1, 0},
        };
        for (int i = 0; i < 5; i++) {
            const UPDT_PATCH_INFO &e = gPatchInfo[i];
            SCOPED_TRACE(e.part);
            EXPECT_EQ(e.start, expected[i].start);
            EXPECT_EQ(e.size, expected[i].size);
            EXPECT_EQ(e.datalen, expected[i].datalen);
            EXPECT_EQ(e.balance, expected[i].balance);
            // No resize has run yet, so no partition has moved or grown.
            EXPECT_EQ(e.delta, 0);
            EXPECT_EQ(e.fneedupdate, expected[i].fneedupdate);
        }
        // Every balance is zero or more, so no resize is asked for.
        EXPECT_EQ(UPDTNeedResize(gPatchInfo, gPatchCount), 0);
    });
    EXPECT_TRUE(HasLog("err [^ ]+: flashsize = 0x00FC0000, eraseblock = 0x00010000$"));
    EXPECT_TRUE(HasLog("err [^ ]+: UPDTInitPatchInfo\\([0-9]+\\): file \\[RedBoot.msys\\] not included in "
                       "the patch package $"));
    // The size field holds 0x200000 written in decimal (2097152) after its 0x prefix, and
    // nblock[3] matches the three blocks of zImage.
    EXPECT_TRUE(HasLog("err [^ ]+: PATCHINFO: part\\[zImage\\] file\\[zImage\\] start = \\[0x00040000\\] "
                       "size\\[0x2097152\\] datalen=\\[0x00030000\\] nblock\\[3\\] balance\\[29\\] "
                       "fneedupdate\\[1\\]$"));
    EXPECT_TRUE(HasLog("PATCHINFO: part\\[RedBoot\\] file\\[RedBoot.msys\\] start = \\[0x00000000\\] "
                       "size\\[0x262144\\] datalen=\\[0x0000C350\\] nblock\\[0\\] balance\\[3\\] fneedupdate\\[0\\]$"));
    // The package carries no boot loader image, so the run must log no "Skipping" line.
    EXPECT_FALSE(HasLog("Skipping")) << "no boot loader, no checksum";
}

TEST_F(PatchPlan, DirectoriesThatCannotCarryAPlan)
{
    PutImage("zImage", ImageBytes(3 * kBlock, 1));
    PutImage("rd.bin", ImageBytes(3 * kBlock + 1, 2));
    // Each case takes a fresh copy of the board's FIS list, applies one change, and names the log
    // line that explains the refusal.
    struct Case {
        const char *name;
        void (*change)(std::vector<FIS_ENTRY> &);
        const char *logged;
    } cases[] = {
        {"the kernel above the directory",
         [](auto &fis) { UPDTFisPut(FindFisEntry(fis, "zImage")->flash_base, 0x1000000); },
         "UPDTInitPatchInfo\\([0-9]+\\): ulAddrMtd7 = ff0000, ulAddrMtd0 = 1000000, ulSizeMtd7 = 10000$"},
        {"no directory entry", [](auto &fis) { fis.pop_back(); }, "UPDTInitPatchInfo\\([0-9]+\\): flashsize == 0$"},
        {"a partition of the board missing", [](auto &fis) { fis.erase(fis.begin() + 2); },
         "UPDTInitPatchInfo\\([0-9]+\\): get idx of partition 2 \\[rd.gz\\] fail$"},
        {"images larger than the usable flash",
         [](auto &fis) { UPDTFisPut(FindFisEntry(fis, "zImage")->flash_base, 0xFD0000); },
         "UPDTInitPatchInfo\\([0-9]+\\): the binary size exceeds flash size limit\\(total = 7\\)$"},
    };
    // A new copy per case keeps one case's change from leaking into the next.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        InUpdateFolder([&c] {
            std::vector<FIS_ENTRY> fis = OtherBoardFis();
            c.change(fis);
            EXPECT_EQ(UPDTInitPatchInfo(fis.data(), static_cast<int>(fis.size())), -1);
        });
        EXPECT_TRUE(HasLog(c.logged)) << c.logged;
    }
    InUpdateFolder([] {
        std::vector<FIS_ENTRY> fis = OtherBoardFis();
        // A null list or a zero count is refused before any lookup, and this logs "parameter
        // error" with a trailing space.
        EXPECT_EQ(UPDTInitPatchInfo(nullptr, 8), -1);
        EXPECT_EQ(UPDTInitPatchInfo(fis.data(), 0), -1);
    });
    EXPECT_TRUE(HasLog("UPDTInitPatchInfo\\([0-9]+\\): parameter error $"));
}

// A plan row in erase blocks, before and after the resize.
struct Row {
    // start and size are in erase blocks. balance is the number of spare blocks, and a negative
    // value means the partition is short by that many.
    const char *part;
    const char *file;
    int32_t start, size, balance;
};
struct Resized {
    int32_t start, size, balance, delta, fneedupdate;
    // The defaulted == and the printer below let ElementsAre compare whole rows and print any
    // mismatch readably.
    bool operator==(const Resized &) const = default;
};
std::ostream &operator<<(std::ostream &os, const Resized &r)
{
    return os << "{start " << r.start << " size " << r.size << " balance " << r.balance << " delta "
              << r.delta << " fneedupdate " << r.fneedupdate << "}";
}

// Runs the resize on rows (with the end marker behind them); its result.
int Resize(const std::vector<Row> &rows, std::vector<Resized> &out)
{
    // The plan is built by hand rather than by UPDTInitPatchInfo, so the erase block size the
    // resize relies on has to be set here.
    gEraseBlockSize = kBlock;
    // One extra value-initialized entry stays all zero behind the rows as the end marker. count
    // excludes it.
    std::vector<UPDT_PATCH_INFO> plan(rows.size() + 1, UPDT_PATCH_INFO{});
    // Block numbers become byte addresses, for example start 36 becomes 36 * 0x10000 = 0x240000.
    // delta and fneedupdate start at 0.
    for (size_t i = 0; i < rows.size(); i++)
        plan[i] = {rows[i].part, rows[i].file, static_cast<uint32_t>(rows[i].start) * kBlock, 0,
                   static_cast<uint32_t>(rows[i].size) * kBlock, rows[i].balance, 0, 0};
    int count = static_cast<int>(rows.size());
    int ret = ErrUPDTAdjustPartitionSize(plan.data(), count);
    out.clear();
    // Only the first count entries are read back and converted to blocks, so the marker is never
    // reported.
    for (int i = 0; i < count; i++)
        out.push_back({static_cast<int32_t>(plan[i].start / kBlock), static_cast<int32_t>(plan[i].size / kBlock),
                       plan[i].balance, plan[i].delta, plan[i].fneedupdate});
    return ret;
}

TEST_F(PatchPlan, BlocksAreLentOneAtATimeByTheMostSpareMovablePartition)
{
    InSandbox([] {
        std::vector<Resized> out;
        // The kernel needs two blocks. rd.gz and AllLib.tgz tie at first
        // (the earlier lends), then AllLib.tgz has more; the boot loader
        // and the fixed vendor partition never lend, however much they
        // have. Everything after the kernel moves up.
        ASSERT_EQ(Resize({{"RedBoot", "RedBoot.msys", 0, 4, 3},
                          {"zImage", "zImage", 4, 32, -2},
                          {"rd.gz", "rd.bin", 36, 64, 5},
                          {"AllLib.tgz", "AllLib.tgz", 100, 64, 5},
                          {"vendor", "vendor", 164, 1, 1}},
                         out),
                  0);
        // Trace: zImage is short by 2. rd.gz and AllLib.tgz tie at 5, so the earlier one, rd.gz,
        // lends first (5 to 4); then AllLib.tgz has more and lends (5 to 4). zImage grows from 32
        // to 34 blocks. rd.gz moves from 36 to 38 with 63 blocks. AllLib.tgz starts at 100 + 2 - 1
        // = 101 with 63 blocks, still ending at 164, so vendor stays put.
        EXPECT_THAT(out, ::testing::ElementsAre(Resized{0, 4, 3, 0, 0}, Resized{4, 34, 0, 2, 1},
                                                Resized{38, 63, 4, -1, 1}, Resized{101, 63, 4, -1, 1},
                                                Resized{164, 1, 1, 0, 0}));
        // A later partition borrows from an earlier one: the lender
        // shrinks in place, the borrower moves down and grows.
        ASSERT_EQ(Resize({{"zImage", "zImage", 4, 32, 0},
                          {"rd.gz", "rd.bin", 36, 64, 3},
                          {"AllLib.tgz", "AllLib.tgz", 100, 64, -1},
                          {"tavocfg", "tavocfg", 164, 1, 1}},
                         out),
                  0);
        // rd.gz gives one block and keeps its start at 36. AllLib.tgz starts one block earlier, at
        // 99, and grows to 65, so its end at 164 and tavocfg are unchanged. zImage is untouched
        // and needs no update.
        EXPECT_THAT(out, ::testing::ElementsAre(Resized{4, 32, 0, 0, 0}, Resized{36, 63, 2, -1, 1},
                                                Resized{99, 65, 0, 1, 1}, Resized{164, 1, 1, 0, 0}));
        // Only the boot loader and fixed partitions have blocks to spare.
        EXPECT_EQ(Resize({{"RedBoot", "RedBoot.msys", 0, 4, 100},
                          {"zImage", "zImage", 4, 32, -1},
                          {"rd.gz", "rd.bin", 36, 64, 0},
                          {"RedBoot Config", "RedBoot Config", 100, 1, 100}},
                         out),
                  -1);
    });
    // The third case fails with this log because RedBoot and RedBoot Config never lend, however
    // much they have.
    EXPECT_TRUE(HasLog("err [^ ]+: ErrUPDTAdjustPartitionSize\\([0-9]+\\): negative balance$"));
}

TEST_F(PatchPlan, OnlyTheFirstCountEntriesDecideAResize)
{
    // The third entry is the all-zero end marker. zImage has balance 0, while rd.gz is one block
    // short (balance -1).
    UPDT_PATCH_INFO plan[3] = {{"zImage", "zImage", 0, 0, 0, 0, 0, 1}, {"rd.gz", "rd.bin", 0, 0, 0, -1, 0, 1}, {}};
    // With count 1 only zImage is seen, so no resize is needed. With count 2 the short rd.gz is
    // included and a resize is needed.
    EXPECT_EQ(UPDTNeedResize(plan, 1), 0);
    EXPECT_EQ(UPDTNeedResize(plan, 2), 1);
}

}  // namespace
}  // namespace tavo::test
