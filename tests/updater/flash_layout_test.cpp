// Flash layouts: the check that refuses a FIS directory or a plan with
// overlapping, outside or unaligned partitions, the order of the writes
// that keeps the directory free of overlaps, and the run that refuses
// such a directory without writing anything.
#include <gmock/gmock.h>

#include <cstring>
#include <vector>

#include "flash_layout.h"
#include "flash_run_fixture.h"
#include "updater.h"

namespace tavo::test {
namespace {

using ::testing::ElementsAreArray;

constexpr uint32_t kBlock = 0x10000;

UPDT_RANGE R(const char *name, uint32_t base, uint32_t size)
{
    UPDT_RANGE r;
    snprintf(r.name, sizeof(r.name), "%s", name);
    r.base = base;
    r.size = size;
    return r;
}

// The other board's 16 MiB chip as ranges.
std::vector<UPDT_RANGE> OtherBoard()
{
    std::vector<FIS_ENTRY> fis = OtherBoardFis();
    return UPDTFisRanges(fis.data(), static_cast<int>(fis.size()));
}

struct LayoutCase {
    const char *name;
    std::vector<UPDT_RANGE> ranges;
    std::vector<const char *> logged; // empty: accepted
};

void PrintTo(const LayoutCase &c, std::ostream *os) { *os << c.name; }

std::vector<UPDT_RANGE> With(std::vector<UPDT_RANGE> ranges, const UPDT_RANGE &r)
{
    for (auto &x : ranges)
        if (strcmp(x.name, r.name) == 0)
            x = r;
    return ranges;
}

class LayoutCheck : public UpdaterTest, public ::testing::WithParamInterface<LayoutCase> {};

TEST_P(LayoutCheck, RefusesOverlapsOutsideRangesAndPartBlocks)
{
    const LayoutCase &c = GetParam();
    InSandbox([&c] { EXPECT_EQ(UPDTCheckLayout("FIS directory", c.ranges, kBlock), c.logged.empty() ? 0 : -1); });
    for (const char *pattern : c.logged)
        EXPECT_TRUE(HasLog(std::string("err [^ ]+: UPDTCheckLayout\\([0-9]+\\): FIS directory: ") + pattern))
            << pattern;
    if (c.logged.empty()) {
        EXPECT_FALSE(HasLog("UPDTCheckLayout"));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, LayoutCheck,
    ::testing::Values(
        LayoutCase{"TheBoardAsMade", OtherBoard(), {}},
        LayoutCase{"AnEmptyPartitionOverlapsNothing", With(OtherBoard(), R("RedBoot", 0x40000, 0)), {}},
        LayoutCase{"GrownKernelOverOldRamdisk",
                   With(OtherBoard(), R("zImage", 0x40000, 0x220000)),
                   {"\\[zImage\\] 0x00040000 size 0x00220000 overlaps \\[rd.gz\\] 0x00240000 size 0x00400000$"}},
        LayoutCase{"PastTheDirectoryAtTheEnd",
                   With(OtherBoard(), R("RedBoot Config", 0x1000000, kBlock)),
                   {"\\[RedBoot Config\\] 0x01000000 size 0x00010000 ends beyond the flash \\(0x01000000\\)$"}},
        LayoutCase{"WrapsPastFourGiB",
                   With(OtherBoard(), R("tavocfg", 0xFFFF0000, 2 * kBlock)),
                   {"\\[tavocfg\\] 0xFFFF0000 size 0x00020000 ends beyond the flash"}},
        LayoutCase{"NotOnABlockBoundary",
                   With(OtherBoard(), R("rd.gz", 0x240100, 0x3FFF00)),
                   {"\\[rd.gz\\] 0x00240100 size 0x003FFF00 is not whole erase blocks of 0x00010000$"}},
        LayoutCase{"NoDirectoryEntryToEndTheFlash",
                   [] {
                       std::vector<UPDT_RANGE> r = OtherBoard();
                       r.pop_back();
                       return r;
                   }(),
                   {"no \\[FIS Directory\\] entry tells where the flash ends$"}}),
    [](const auto &info) { return std::string(info.param.name); });

// Plans of the other board's chip: which entries move where, and the order
// of the writes expected.
struct OrderCase {
    const char *name;
    std::vector<UPDT_RANGE> targets; // entries marked for writing, with their new places
    std::vector<int> order;          // plan indices in the order visited
    bool ok;
};

void PrintTo(const OrderCase &c, std::ostream *os) { *os << c.name; }

class WriteOrder : public UpdaterTest, public ::testing::WithParamInterface<OrderCase> {};

TEST_P(WriteOrder, NeverLeavesTheDirectoryOverlapping)
{
    const OrderCase &c = GetParam();
    InSandbox([&c] {
        UPDTSelectBoard(0);
        std::vector<UPDT_RANGE> current = OtherBoard(), targets = current;
        for (int i = 0; i < gPatchCount; i++)
            gPatchInfo[i].fneedupdate = 0;
        for (const UPDT_RANGE &t : c.targets) {
            for (int i = 0; i < gPatchCount; i++) {
                if (strcmp(gPatchInfo[i].part, t.name) == 0) {
                    gPatchInfo[i].fneedupdate = 1;
                    targets[i] = t;
                }
            }
        }
        std::vector<int> order;
        EXPECT_EQ(UPDTPlanOrder(gPatchInfo, gPatchCount, current, targets, order), c.ok);
        EXPECT_THAT(order, ElementsAreArray(c.order));
        if (!c.ok)
            return;
        // Moving the entries one at a time in that order, the directory
        // passes the layout check after every move.
        for (int i : order) {
            if (!gPatchInfo[i].fneedupdate)
                continue;
            current[i] = targets[i];
            EXPECT_EQ(UPDTCheckLayout("step", current, kBlock), 0) << "after moving " << gPatchInfo[i].part;
        }
    });
}

INSTANTIATE_TEST_SUITE_P(
    Plans, WriteOrder,
    ::testing::Values(
        OrderCase{"NoResizeKeepsPlanOrder",
                  {R("zImage", 0x40000, 0x200000), R("rd.gz", 0x240000, 0x400000)},
                  {0, 1, 2, 3, 4, 5, 6, 7},
                  true},
        // The kernel takes two blocks from the libraries: what follows it
        // moves up, so the last partition goes first.
        OrderCase{"AGrowingKernelMovesTheFollowingPartitionsFirst",
                  {R("zImage", 0x40000, 0x220000), R("rd.gz", 0x260000, 0x400000),
                   R("AllLib.tgz", 0x660000, 0x960000)},
                  {0, 3, 2, 1, 4, 5, 6, 7},
                  true},
        // The ramdisk takes a block from the kernel, which moves down the
        // ramdisk's start: the kernel shrinks first.
        OrderCase{"AShrinkingKernelGoesFirst",
                  {R("zImage", 0x40000, 0x1F0000), R("rd.gz", 0x230000, 0x410000)},
                  {0, 1, 2, 3, 4, 5, 6, 7},
                  true},
        OrderCase{"TheLibrariesGrowIntoTheRamdiskWhichShrinksFirst",
                  {R("rd.gz", 0x240000, 0x3F0000), R("AllLib.tgz", 0x630000, 0x990000)},
                  {0, 1, 2, 3, 4, 5, 6, 7},
                  true},
        // Two partitions trading places cannot be written one at a time.
        OrderCase{"PartitionsSwappingPlacesHaveNoOrder",
                  {R("zImage", 0x240000, 0x200000), R("rd.gz", 0x40000, 0x200000)},
                  {0, 1, 2, 3, 4, 5, 6, 7},
                  false}),
    [](const auto &info) { return std::string(info.param.name); });

// A FIS directory (as the boot loader keeps it) for the chip's directory
// partition: the entries, then erased flash.
std::string DirectoryBytes(const std::vector<FIS_ENTRY> &fis)
{
    std::string bytes(reinterpret_cast<const char *>(fis.data()), fis.size() * sizeof(FIS_ENTRY));
    return bytes + std::string(sizeof(FIS_ENTRY), '\xFF');
}

struct RefusedCase {
    const char *name;
    void (*change)(std::vector<FIS_ENTRY> &fis);
    const char *logged;
};

void PrintTo(const RefusedCase &c, std::ostream *os) { *os << c.name; }

class RefusedDirectory : public FlashRunTest, public ::testing::WithParamInterface<RefusedCase> {};

TEST_P(RefusedDirectory, EndsTheRunBeforeAnythingIsSavedOrWritten)
{
    const RefusedCase &c = GetParam();
    std::vector<FIS_ENTRY> fis = OtherBoardFis();
    c.change(fis);
    MakeChip("other", {{"zImage", ImageBytes(100000, 2)}, {"rd.gz", ImageBytes(100000, 3)},
                       {"AllLib.tgz", ImageBytes(100000, 5)}, {"FIS Directory", DirectoryBytes(fis)}});
    PutImage("zImage", ImageBytes(33 * kBlock + 1, 12));
    PutImage("rd.bin", ImageBytes(100000, 13));
    PutImage("AllLib.tgz", ImageBytes(100000, 15));
    const std::string chipBefore = Chip();

    harness::Result r = RunUpdater();
    EXPECT_EQ(r.status, 27) << r.err;
    EXPECT_EQ(Progress(), std::make_pair('P', -27));
    EXPECT_TRUE(HasLog(c.logged)) << c.logged;
    EXPECT_TRUE(HasLog("updater:[0-9]+ refusing the flash layout: nothing is written$"));
    EXPECT_THAT(UpdateLogTexts(), ::testing::Contains("Failed to accomplish the update! (errno = 27)"));
    EXPECT_FALSE(Exists("/volume1/upd@te/b@ckup"));
    EXPECT_TRUE(Chip() == chipBefore) << "the chip changed";
    for (int dev = 0; dev < 8; dev++)
        EXPECT_EQ(sim_.Counters(dev).erase, 0u) << "mtd" << dev;
}

INSTANTIATE_TEST_SUITE_P(
    Directories, RefusedDirectory,
    ::testing::Values(
        // What a power cut in the middle of a resize used to leave: the
        // kernel recorded grown, the ramdisk still at its old place.
        RefusedCase{"GrownKernelOverOldRamdisk",
                    [](std::vector<FIS_ENTRY> &fis) { UPDTFisPut(FindFisEntry(fis, "zImage")->size, 0x220000); },
                    "UPDTCheckLayout\\([0-9]+\\): FIS directory: \\[zImage\\] .* overlaps \\[rd.gz\\]"},
        RefusedCase{"ConfigurationPastTheEndOfTheFlash",
                    [](std::vector<FIS_ENTRY> &fis) {
                        UPDTFisPut(FindFisEntry(fis, "RedBoot Config")->flash_base, 0x1000000);
                    },
                    "FIS directory: \\[RedBoot Config\\] .* ends beyond the flash \\(0x01000000\\)$"},
        RefusedCase{"RamdiskOffABlockBoundary",
                    [](std::vector<FIS_ENTRY> &fis) {
                        UPDTFisPut(FindFisEntry(fis, "rd.gz")->flash_base, 0x240100);
                        UPDTFisPut(FindFisEntry(fis, "rd.gz")->size, 0x3FFF00);
                    },
                    "FIS directory: \\[rd.gz\\] .* is not whole erase blocks"},
        // The libraries lie before the ramdisk in flash; the kernel's
        // resize, made in plan order, would grow it over them.
        RefusedCase{"AResizeOverAPartitionOutOfPlanOrder",
                    [](std::vector<FIS_ENTRY> &fis) {
                        FIS_ENTRY *rd = FindFisEntry(fis, "rd.gz"), *lib = FindFisEntry(fis, "AllLib.tgz");
                        UPDTFisPut(lib->flash_base, 0x240000);
                        UPDTFisPut(lib->size, 0x400000);
                        UPDTFisPut(rd->flash_base, 0x640000);
                        UPDTFisPut(rd->size, 0x980000);
                    },
                    "patch plan: \\[zImage\\] 0x00040000 size 0x00220000 overlaps \\[AllLib.tgz\\]"}),
    [](const auto &info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tavo::test
