// Complete update runs against the flash simulator: what lands in flash,
// in the FIS directory and on the volume, the progress records on the
// way, a kernel that outgrows its partition, and the faults that end in
// a rollback.
#include <gmock/gmock.h>

#include <algorithm>
#include <regex>

#include "flash_run_fixture.h"

namespace tavo::test {
namespace {

using ::testing::Contains;
using ::testing::ElementsAreArray;

constexpr uint32_t kBlock = 0x10000;

struct Board {
    const char *name;
    const char *unique;
    int entries; // FIS directory entries
};

void PrintTo(const Board &b, std::ostream *os) { *os << b.name; }

class CompleteRun : public FlashRunTest, public ::testing::WithParamInterface<Board> {};

TEST_P(CompleteRun, WritesThePlanAndLeavesTheRestAsItWas)
{
    const Board board = GetParam();
    const bool other = std::string(board.name) == "other";
    VersionKeys sys{.unique = board.unique};
    SetSystem(sys);
    SetPackage({.unique = board.unique, .build = 2100});

    std::map<std::string, std::string> old = {
        {"RedBoot", ImageBytes(50000, 1)},  {"zImage", ImageBytes(100000, 2)},
        {"rd.gz", ImageBytes(300000, 3)},   {"vendor", ImageBytes(5000, 4)},
    };
    if (other) {
        old["AllLib.tgz"] = ImageBytes(200000, 5);
        old["tavocfg"] = ImageBytes(3000, 6);
    }
    MakeChip(board.name, old);
    // The package: the same boot loader, a new kernel and ramdisk (and
    // libraries), the system archive and a package folder.
    std::map<std::string, std::pair<std::string, std::string>> written = {
        {"zImage", {"zImage", ImageBytes(150000, 12)}},
        {"rd.gz", {"rd.bin", ImageBytes(250000, 13)}},
    };
    if (other)
        written["AllLib.tgz"] = {"AllLib.tgz", ImageBytes(180000, 15)};
    PutImage("RedBoot.msys", old["RedBoot"]);
    for (const auto &[part, image] : written)
        PutImage(image.first, image.second);
    WriteFile("/volume1/upd@te/hda1.tgz", "the system archive");
    WriteFile("/volume1/upd@te/packages/mail.spk", "a package");

    const std::vector<FisRow> fisBefore = Fis();
    const std::string chipBefore = Chip();
    ASSERT_EQ(static_cast<int>(fisBefore.size()), board.entries);

    std::vector<ProgressRecord> records;
    harness::Result r = RunRecordingProgress({}, records);
    ASSERT_EQ(r.status, 0) << r.err;

    // The FIS directory: new data lengths for the written partitions,
    // everything else as it was; each written partition holds its image
    // and erased flash behind it, every other one its old bytes.
    std::vector<FisRow> fisAfter = Fis();
    ASSERT_EQ(fisAfter.size(), fisBefore.size());
    for (size_t i = 0; i < fisBefore.size(); i++) {
        const FisRow &was = fisBefore[i], &is = fisAfter[i];
        SCOPED_TRACE(was.name);
        auto it = written.find(was.name);
        if (it == written.end()) {
            EXPECT_EQ(is, was);
            // The directory's own bytes changed with the entries above.
            if (was.name != "FIS Directory") {
                EXPECT_TRUE(ChipRange(is.base, is.size) == chipBefore.substr(was.base, was.size));
            }
            continue;
        }
        const std::string &image = it->second.second;
        EXPECT_EQ(is, (FisRow{was.name, was.base, was.size, static_cast<uint32_t>(image.size())}));
        EXPECT_TRUE(ChipRange(is.base, is.length) == image);
        EXPECT_TRUE(AllErased(ChipRange(is.base + is.length, is.size - is.length)));
    }
    EXPECT_TRUE(HasLog("Skipping RedBoot.msys due to the checksum matches$"));
    EXPECT_TRUE(HasLog("UPDTDoPatch: skip updating \\[RedBoot\\]$"));

    // Every documented value in order; the writing and reading back climb
    // from 60 to 100.
    std::vector<ProgressRecord> head = {{'A', 0}, {'A', 10}, {'A', 100}, {'P', 0}, {'P', 10}, {'P', 20}};
    for (int i = 0; i < board.entries; i++)
        head.push_back({'P', 30 + 5 * i});
    head.push_back({'P', 60});
    const std::vector<ProgressRecord> tail = {{'P', 100}, {'C', 0}, {'C', 70}, {'C', 100}, {'R', 0}, {'R', 0}};
    ASSERT_GT(records.size(), head.size() + tail.size());
    EXPECT_THAT(std::vector<ProgressRecord>(records.begin(), records.begin() + head.size()),
                ElementsAreArray(head));
    EXPECT_THAT(std::vector<ProgressRecord>(records.end() - tail.size(), records.end()),
                ElementsAreArray(tail));
    int last = 60;
    for (size_t i = head.size(); i < records.size() - tail.size(); i++) {
        EXPECT_EQ(records[i].first, 'P');
        EXPECT_GE(records[i].second, last) << "record " << i;
        EXPECT_LE(records[i].second, 100);
        last = records[i].second;
    }
    EXPECT_EQ(last, 100);

    // The archive and the packages moved onto the volume; the partition
    // backups are gone; the migration of every event ran last.
    EXPECT_EQ(ReadFile("/volume1/TavoUpgrade.tar.gz"), "the system archive");
    EXPECT_EQ(ReadFile("/volume1/TavoUpgradePackages/mail.spk"), "a package");
    EXPECT_FALSE(Exists("/volume1/upd@te/hda1.tgz"));
    EXPECT_FALSE(Exists("/volume1/upd@te/b@ckup"));
    EXPECT_THAT(UpdateLogTexts(), Contains("Congratulation!! The update has been completed!!"));
    std::vector<std::string> log = SyslogLines();
    auto at = [&](const char *pattern) {
        std::regex re(pattern);
        return std::find_if(log.begin(), log.end(),
                            [&](const std::string &l) { return std::regex_search(l, re); }) -
               log.begin();
    };
    EXPECT_LT(at("Finish updating \\[rd.gz\\]"), at("Original version number before upgrade: 2000, event: all$"));
    EXPECT_LT(at("event: all$"), at("Congratulation!!"));
}

INSTANTIATE_TEST_SUITE_P(Boards, CompleteRun,
                         ::testing::Values(Board{"other", "tavo_ds_x1", 8},
                                           Board{"junior", "tavo_ds_junior", 6}),
                         [](const auto &info) { return std::string(info.param.name); });

using MigrationAfterFlash = FlashRunTest;

TEST_F(MigrationAfterFlash, RunsForEveryEventOnlyWhenTheSystemRunsFromTheDisk)
{
    for (bool netInstall : {false, true}) {
        SCOPED_TRACE(netInstall ? "network install" : "from the disk");
        MakeChip("other", {});
        PutImage("zImage", ImageBytes(150000, 12));
        Box().SetInitrd(!netInstall);
        harness::Result r = RunUpdater({"-r", "/volume1"});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(HasLogIn(r, "Original version number before upgrade: 2000, event: all$"), !netInstall);
        // The dispatch names each table row it runs.
        EXPECT_EQ(HasLogIn(r, " update config for version: [0-9]+$"), !netInstall);
    }
}

using Resize = FlashRunTest;

TEST_F(Resize, AKernelThatOutgrowsItsPartitionBorrowsBlocksAndMovesWhatFollows)
{
    // rd.gz and AllLib.tgz of 4 MiB each, both with 62 spare blocks once
    // rewritten; the kernel needs two blocks more than its 2 MiB.
    MakeChip("other", {{"zImage", ImageBytes(100000, 2)}, {"rd.gz", ImageBytes(100000, 3)},
                       {"AllLib.tgz", ImageBytes(100000, 5)}, {"vendor", ImageBytes(5000, 4)}},
             {"--chip-size", "10752K", "--part", "AllLib.tgz=4M"});
    const std::string kernel = ImageBytes(33 * kBlock + 1, 12);
    const std::string ramdisk = ImageBytes(100000, 13), libs = ImageBytes(100000, 15);
    PutImage("zImage", kernel);
    PutImage("rd.bin", ramdisk);
    PutImage("AllLib.tgz", libs);
    const std::vector<FisRow> before = Fis();
    const std::string chipBefore = Chip();

    harness::Result r = RunUpdater();
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(HasLog("UPDTDoPatch\\([0-9]+\\): NEED RESIZE THE PARTITION$"));

    // The first block came from rd.gz (a tie goes to the earlier entry),
    // the second from AllLib.tgz, which then had the most to spare.
    const std::vector<FisRow> expected = {
        before[0],
        {"zImage", 0x40000, 0x220000, static_cast<uint32_t>(kernel.size())},
        {"rd.gz", 0x260000, 0x3F0000, static_cast<uint32_t>(ramdisk.size())},
        {"AllLib.tgz", 0x650000, 0x3F0000, static_cast<uint32_t>(libs.size())},
        before[4], before[5], before[6], before[7],
    };
    EXPECT_THAT(Fis(), ElementsAreArray(expected));
    EXPECT_TRUE(ChipRange(0x40000, kernel.size()) == kernel);
    EXPECT_TRUE(ChipRange(0x260000, ramdisk.size()) == ramdisk);
    EXPECT_TRUE(ChipRange(0x650000, libs.size()) == libs);
    // The devices show the new ranges; the fixed partitions kept theirs.
    EXPECT_THAT(DeviceTable(), ::testing::HasSubstr("zImage"));
    for (int i : {0, 4, 5, 6})
        EXPECT_TRUE(ChipRange(before[i].base, before[i].size) ==
                    chipBefore.substr(before[i].base, before[i].size))
            << before[i].name;
}

// Faults of the flash and of the archive move, and what is left after.
struct FaultCase {
    const char *name;
    std::vector<std::string> args;
    const char *faults;
    int status;
    char stage;                       // stage of the final progress record
    bool restored;                    // the chip is again byte for byte what it was
    std::vector<const char *> logged; // patterns that must be in the system log
    std::vector<const char *> absent; // and that must not
};

void PrintTo(const FaultCase &c, std::ostream *os) { *os << c.name; }

class Faults : public FlashRunTest, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(Faults, EndAsDocumented)
{
    const FaultCase &c = GetParam();
    MakeChip("other", {{"RedBoot", ImageBytes(50000, 1)}, {"zImage", ImageBytes(100000, 2)},
                       {"rd.gz", ImageBytes(300000, 3)}, {"AllLib.tgz", ImageBytes(200000, 5)}});
    const std::string kernel = ImageBytes(150000, 12);
    PutImage("zImage", kernel);
    PutImage("rd.bin", ImageBytes(250000, 13));
    PutImage("AllLib.tgz", ImageBytes(180000, 15));
    WriteFile("/volume1/upd@te/hda1.tgz", "the system archive");
    WriteFile("/volume1/upd@te/b@ckup/mtd_stale", "from an earlier run");
    const std::string chipBefore = Chip(), tableBefore = DeviceTable();
    const std::vector<FisRow> fisBefore = Fis();
    if (*c.faults)
        Fault(c.faults);

    harness::Result r = RunUpdater(c.args);
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_EQ(Progress(), std::make_pair(c.stage, -c.status));
    for (const char *pattern : c.logged)
        EXPECT_TRUE(HasLog(pattern)) << pattern;
    for (const char *pattern : c.absent)
        EXPECT_FALSE(HasLog(pattern)) << pattern;
    EXPECT_FALSE(Exists("/volume1/upd@te/b@ckup")) << "removed on every road";
    if (c.restored) {
        EXPECT_TRUE(Chip() == chipBefore) << "the chip differs from the one before the update";
        EXPECT_EQ(DeviceTable(), tableBefore);
        EXPECT_THAT(Fis(), ElementsAreArray(fisBefore));
    }
    if (c.status == 0) {
        EXPECT_TRUE(ChipRange(FisOf("zImage").base, kernel.size()) == kernel);
    }
    // The archive stays in the update folder unless the run moved it.
    EXPECT_EQ(Exists("/volume1/upd@te/hda1.tgz"), c.status != 0 || c.args == std::vector<std::string>{"-g"});
    EXPECT_FALSE(Exists("/volume1/TavoUpgrade.tar.gz") && c.status != 0);
}

INSTANTIATE_TEST_SUITE_P(
    FlashAndArchive, Faults,
    ::testing::Values(
        FaultCase{"EraseAlwaysFails", {}, "fail erase mtd2 3", 20, 'P', true,
                  {"updater:[0-9]+\\(UPDTDoPatch\\) Try to Erase MTD Partition\\(/dev/mtd2\\), \\[0/3\\]\\.\\.\\.$",
                   "Try to Erase MTD Partition\\(/dev/mtd2\\), \\[2/3\\]", "UPDTDoPatch: TAVOMTDErasePartition\\(\\) fail$",
                   "updater:[0-9]+\\(UPDTDoPatch\\) Try to Update \\[/dev/mtd2\\] 3 counts failed \\.\\.\\.$",
                   "fail to patch new binaries!!$", "UPDTRollBack: skip recoverying \\[RedBoot\\]$",
                   "updater:[0-9]+\\(UPDTRollBack\\) TAVOMTDErasePartition\\(/dev/mtd3\\)\\.\\.\\.$",
                   "UPDTRollBack\\([0-9]+\\): command=\\[/bin/dd if=\"/volume1/upd@te/b@ckup/mtd_rd.gz\" "
                   "of=\"/dev/mtd2\" bs=131072\\]$"},
                  {"UPDTRollBack\\(\\) fail", "Finish updating \\[rd.gz\\]"}},
        FaultCase{"ArchiveMoveFails", {"-v", "/volume9"}, "", 26, 'C', true,
                  {"updater_lib:[0-9]+ UPDTExecute\\([0-9]+\\): failed to execute cmd=\\[/bin/mv -f "
                   "/volume1/upd@te/hda1.tgz /volume9/TavoUpgrade.tar.gz\\], ret = 1$",
                   "UPDTExecute\\(/bin/mv -f /volume1/upd@te/hda1.tgz /volume9/TavoUpgrade.tar.gz\\) fail\\.$",
                   "Fail to move/extract hda1 and packages!!$", "Finish updating \\[AllLib.tgz\\]"},
                  {"UPDTRollBack\\(\\) fail"}},
        FaultCase{"VerifyFailsTwiceThenSucceeds", {"-g"}, "fail read mtd1 2", 0, 'R', false,
                  {"Try to Verify MTD Partition\\(/dev/mtd1\\), \\[0/3\\]", "Try to Verify MTD Partition\\(/dev/mtd1\\), \\[1/3\\]",
                   "Try to Verify MTD Partition\\(/dev/mtd1\\), \\[2/3\\]",
                   "updater:[0-9]+\\(UPDTVerifyFile\\) read file \\[/dev/mtd1\\] error: \\(5\\) Input/output error\\.$"},
                  {"counts failed"}},
        FaultCase{"BitFlipOnWriteIsCaughtByTheReadBack", {}, "flip mtd1 20000 3", 0, 'R', false,
                  {"updater:[0-9]+\\(UPDTVerifyFile\\) compare file \\[/volume1/upd@te/zImage\\] vs \\[/dev/mtd1\\] "
                   "error at offset 0x16384$",
                   "Try to Verify MTD Partition\\(/dev/mtd1\\), \\[1/3\\]"},
                  {"Try to Erase MTD Partition\\(/dev/mtd1\\), \\[2/3\\]"}},
        FaultCase{"GroupUpdateNeitherSavesNorRollsBack", {"-g"}, "fail erase mtd2 3", 20, 'P', false,
                  {"Try to Update \\[/dev/mtd2\\] 3 counts failed", "Finish updating \\[zImage\\]"},
                  {"szCmd=", "command=\\[/bin/dd", "UPDTRollBack", "skip recoverying"}}),
    [](const auto &info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tavo::test
