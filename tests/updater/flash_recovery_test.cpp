// Power cuts during an update, and the run after: a table of cuts (during
// the backup, inside each written partition's erase, write, read-back and
// FIS directory update) on both boards, with and without a resize; the
// flash after the next run is the new firmware, or the old one where the
// recovery restored it and the run went no further, and the directory,
// the exit status and the logs say so. Then the recoveries that refuse.
#include <gmock/gmock.h>

#include <algorithm>
#include <functional>

#include "flash_run_fixture.h"

namespace tavo::test {
namespace {

using ::testing::Contains;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::Not;

constexpr uint32_t kBlock = 0x10000;

// A partition the package rewrites, in the order the run writes them.
struct Written {
    std::string part, file;
    size_t bytes;
    unsigned seed;
    int dev;                  // its device number
    uint32_t base, size;      // where it lies afterwards
    std::string Image() const { return ImageBytes(bytes, seed); }
};

// A board, its chip, the old firmware and a package for it.
struct Layout {
    const char *name;
    const char *board;
    const char *unique; // the model's unique name, which tells the board
    std::vector<std::string> chipArgs;
    std::map<std::string, size_t> old; // partition -> old image size
    int fisDev;
    std::vector<Written> written; // in the order of the writes
};

// A 4 MiB chip of the other boards: RedBoot 256K, zImage 512K at 0x40000,
// rd.gz 1M at 0xC0000, AllLib.tgz 2M at 0x1C0000, four 64K partitions.
const std::vector<std::string> kOtherChip = {"--chip-size", "4M", "--part", "zImage=512K", "--part", "rd.gz=1M"};
const std::map<std::string, size_t> kOtherOld = {
    {"RedBoot", 50000}, {"zImage", 200000}, {"rd.gz", 300000}, {"AllLib.tgz", 400000}, {"vendor", 5000}};
// A 2 MiB junior chip: RedBoot 256K, zImage 512K at 0x40000, rd.gz 1088K
// at 0xC0000, three 64K partitions.
const std::vector<std::string> kJuniorChip = {"--chip-size", "2M", "--part", "zImage=512K"};
const std::map<std::string, size_t> kJuniorOld = {
    {"RedBoot", 50000}, {"zImage", 200000}, {"rd.gz", 300000}, {"vendor", 5000}};
// A kernel two blocks larger than its partition.
constexpr size_t kGrownKernel = 0x80000 + kBlock + 1;

const Layout kLayouts[] = {
    {"Other", "other", "tavo_ds_x1", kOtherChip, kOtherOld, 7,
     {{"zImage", "zImage", 250000, 12, 1, 0x40000, 0x80000},
      {"rd.gz", "rd.bin", 350000, 13, 2, 0xC0000, 0x100000},
      {"AllLib.tgz", "AllLib.tgz", 300000, 15, 3, 0x1C0000, 0x200000}}},
    // The kernel takes two blocks from the libraries; the ramdisk and the
    // libraries move up, so they are written first, from the top.
    {"OtherResize", "other", "tavo_ds_x1", kOtherChip, kOtherOld, 7,
     {{"AllLib.tgz", "AllLib.tgz", 300000, 15, 3, 0x1E0000, 0x1E0000},
      {"rd.gz", "rd.bin", 350000, 13, 2, 0xE0000, 0x100000},
      {"zImage", "zImage", kGrownKernel, 12, 1, 0x40000, 0xA0000}}},
    {"Junior", "junior", "tavo_ds_junior", kJuniorChip, kJuniorOld, 5,
     {{"zImage", "zImage", 250000, 12, 1, 0x40000, 0x80000},
      {"rd.gz", "rd.bin", 350000, 13, 2, 0xC0000, 0x110000}}},
    {"JuniorResize", "junior", "tavo_ds_junior", kJuniorChip, kJuniorOld, 5,
     {{"rd.gz", "rd.bin", 350000, 13, 2, 0xE0000, 0xF0000},
      {"zImage", "zImage", kGrownKernel, 12, 1, 0x40000, 0xA0000}}},
};

enum class Cut { Backup, Erase, Write, Verify, Fis };

struct CutCase {
    const Layout *layout;
    Cut cut;
    size_t target; // index into layout->written (for Backup: its device is read)
};

std::string CaseName(const CutCase &c)
{
    static const char *const kinds[] = {"Backup", "Erase", "Write", "Verify", "Fis"};
    std::string part = c.layout->written[c.target].part;
    part.erase(std::remove_if(part.begin(), part.end(), [](char ch) { return !isalnum(ch); }), part.end());
    return std::string(c.layout->name) + "_" + kinds[static_cast<int>(c.cut)] + "_" + part;
}

void PrintTo(const CutCase &c, std::ostream *os) { *os << CaseName(c); }

std::vector<CutCase> AllCuts()
{
    std::vector<CutCase> cases;
    for (const Layout &l : kLayouts) {
        cases.push_back({&l, Cut::Backup, 1});
        for (size_t i = 0; i < l.written.size(); i++)
            for (Cut cut : {Cut::Erase, Cut::Write, Cut::Verify, Cut::Fis})
                cases.push_back({&l, cut, i});
    }
    return cases;
}

// Two entries of the directory that share flash.
std::string Overlapping(const std::vector<FisRow> &fis)
{
    for (size_t i = 0; i < fis.size(); i++)
        for (size_t j = i + 1; j < fis.size(); j++)
            if (fis[i].size && fis[j].size && fis[i].base < uint64_t{fis[j].base} + fis[j].size &&
                fis[j].base < uint64_t{fis[i].base} + fis[i].size)
                return fis[i].name + " and " + fis[j].name;
    return "";
}

class PowerCutTest : public FlashRunTest {
public:
    // Changes made to the update folder between two runs.
    void RemoveFile(const std::string &inside) { std::filesystem::remove(HostPath(inside)); }
    void PutFile(const std::string &inside, const std::string &content) { WriteFile(inside, content); }
    void EditJournal(const std::function<std::string(std::string)> &fn)
    {
        WriteFile("/volume1/upd@te/b@ckup/journal", fn(Journal()));
    }

protected:
    // The chip with the old firmware, the package in the update folder.
    void Prepare(const Layout &l)
    {
        SetSystem({.unique = l.unique});
        SetPackage({.unique = l.unique, .build = 2100});
        std::map<std::string, std::string> old;
        unsigned seed = 1;
        for (const auto &[part, size] : l.old)
            old[part] = ImageBytes(size, seed++);
        MakeChip(l.board, old, l.chipArgs);
        for (const Written &w : l.written)
            PutImage(w.file, w.Image());
        chipBefore_ = Chip();
        fisBefore_ = Fis();
    }

    // Runs the updater until the armed power cut stops it (the cut kills
    // the run as it would stop the appliance), then brings the power back.
    void RunUntilTheCut(const std::string &cut)
    {
        Fault("halt\n" + cut);
        harness::Result r = RunUpdater();
        ASSERT_FALSE(sim_.PowerOn()) << "the power was never cut: " << cut << "\n" << r.err;
        EXPECT_EQ(r.status, 128 + 9) << "the cut stops the run";
        afterCut_ = Fis();
    }

    void PowerBack() { sim_.Restart(); }

    std::string Journal() const { return ReadFile("/volume1/upd@te/b@ckup/journal"); }

    // The flash holds the new firmware, the directory describes it, and
    // the partitions the package left alone hold their old bytes.
    void ExpectNewFirmware(const Layout &l)
    {
        const std::vector<FisRow> fis = Fis();
        ASSERT_EQ(fis.size(), fisBefore_.size());
        for (size_t i = 0; i < fis.size(); i++) {
            const FisRow &was = fisBefore_[i];
            SCOPED_TRACE(was.name);
            auto w = std::find_if(l.written.begin(), l.written.end(), [&](const Written &x) { return x.part == was.name; });
            if (w == l.written.end()) {
                EXPECT_EQ(fis[i], was);
                if (was.name != "FIS Directory") {
                    EXPECT_TRUE(ChipRange(was.base, was.size) == chipBefore_.substr(was.base, was.size));
                }
                continue;
            }
            const std::string image = w->Image();
            EXPECT_EQ(fis[i], (FisRow{was.name, w->base, w->size, static_cast<uint32_t>(image.size())}));
            EXPECT_TRUE(ChipRange(w->base, image.size()) == image) << "the image differs";
            EXPECT_TRUE(AllErased(ChipRange(w->base + image.size(), w->size - image.size())));
        }
    }

    // The chip is byte for byte the old firmware, with its directory.
    void ExpectOldFirmware()
    {
        EXPECT_THAT(Fis(), ElementsAreArray(fisBefore_));
        EXPECT_TRUE(Chip() == chipBefore_) << "the chip differs from the old firmware";
    }

    std::string chipBefore_;
    std::vector<FisRow> fisBefore_, afterCut_;
};

class PowerCut : public PowerCutTest, public ::testing::WithParamInterface<CutCase> {};

TEST_P(PowerCut, TheNextRunLeavesAConsistentFlashAndSaysWhatItDid)
{
    const CutCase &c = GetParam();
    const Layout &l = *c.layout;
    const Written &target = l.written[c.target];
    Prepare(l);

    std::string cut;
    switch (c.cut) {
    case Cut::Backup: cut = "powercut read mtd" + std::to_string(target.dev); break;
    case Cut::Erase: cut = "powercut erase mtd" + std::to_string(target.dev); break;
    case Cut::Verify: cut = "powercut read mtd" + std::to_string(target.dev) + " 2"; break;
    case Cut::Fis: cut = "powercut fis mtd" + std::to_string(l.fisDev) + " " + std::to_string(c.target + 1); break;
    case Cut::Write: {
        size_t before = 0;
        for (size_t i = 0; i < c.target; i++)
            before += l.written[i].bytes;
        cut = "powercut " + std::to_string(before + target.bytes / 2);
        break;
    }
    }
    ASSERT_NO_FATAL_FAILURE(RunUntilTheCut(cut));

    // What the cut left: the journal names the partitions finished before
    // it; the directory never describes overlapping partitions, unless
    // the cut fell inside the rewrite of its block, which loses entries.
    if (c.cut == Cut::Backup) {
        EXPECT_FALSE(Exists("/volume1/upd@te/b@ckup/journal")) << "no journal before the backup is whole";
        EXPECT_THAT(afterCut_, ElementsAreArray(fisBefore_));
    } else {
        const std::string journal = Journal();
        EXPECT_THAT(journal, HasSubstr("state\twriting\n"));
        for (size_t i = 0; i < l.written.size(); i++)
            EXPECT_EQ(journal.find("done\t" + l.written[i].part + "\n") != std::string::npos, i < c.target)
                << l.written[i].part << " in\n" << journal;
        if (c.cut == Cut::Fis) {
            EXPECT_LT(afterCut_.size(), fisBefore_.size()) << "the directory lost its last entries";
        } else {
            EXPECT_EQ(Overlapping(afterCut_), "");
            EXPECT_EQ(afterCut_.size(), fisBefore_.size());
        }
    }

    PowerBack();
    harness::Result r = RunUpdater();
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(Progress(), std::make_pair('R', 0));
    ExpectNewFirmware(l);
    EXPECT_FALSE(Exists("/volume1/upd@te/b@ckup"));

    const std::vector<std::string> texts = UpdateLogTexts();
    ASSERT_FALSE(texts.empty());
    EXPECT_EQ(texts.back(), "Congratulation!! The update has been completed!!");
    if (c.cut == Cut::Backup) {
        EXPECT_FALSE(HasLogIn(r, "interrupted update"));
        EXPECT_THAT(texts, Not(Contains("An interrupted update was found.")));
    } else {
        EXPECT_TRUE(HasLogIn(r, "updater:[0-9]+ found the journal of an interrupted update "
                                "\\[/volume1/upd@te/b@ckup/journal\\]$"));
        EXPECT_TRUE(HasLogIn(r, "the firmware saved before the interrupted update has been restored$"));
        EXPECT_THAT(texts, Contains("An interrupted update was found."));
        EXPECT_THAT(texts, Contains("The firmware saved before the interrupted update has been restored."));
        // A directory that lost entries is written back whole.
        EXPECT_EQ(HasLogIn(r, ": Restore\\([0-9]+\\): command=\\[/bin/dd "
                              "if=\"/volume1/upd@te/b@ckup/mtd_FIS Directory\""),
                  c.cut == Cut::Fis || c.target > 0);
    }
}

INSTANTIATE_TEST_SUITE_P(Table, PowerCut, ::testing::ValuesIn(AllCuts()),
                         [](const auto &info) { return CaseName(info.param); });

using Recovery = PowerCutTest;

TEST_F(Recovery, RestoresTheOldFirmwareEvenWhenThePackageIsThenRefused)
{
    const Layout &l = kLayouts[1]; // with a resize
    Prepare(l);
    ASSERT_NO_FATAL_FAILURE(RunUntilTheCut("powercut " + std::to_string(l.written[0].bytes + 1000)));
    // The package is gone by the next start.
    RemoveFile("/volume1/upd@te/VERSION");
    PowerBack();

    harness::Result r = RunUpdater();
    EXPECT_EQ(r.status, 7) << r.err;
    EXPECT_EQ(Progress(), std::make_pair('A', -7));
    ExpectOldFirmware();
    EXPECT_THAT(UpdateLogTexts(), Contains("The firmware saved before the interrupted update has been restored."));
    EXPECT_FALSE(Exists("/volume1/upd@te/b@ckup/journal"));
}

// Power cuts while a run is itself restoring the saved firmware.
struct RestoreCutCase {
    const char *name;
    std::vector<std::string> cuts; // one run per cut, the power back after each
    const char *journal;           // in the journal after the last cut
    const char *logged;            // in the log of the run after
};

void PrintTo(const RestoreCutCase &c, std::ostream *os) { *os << c.name; }

class RestoreCut : public PowerCutTest, public ::testing::WithParamInterface<RestoreCutCase> {};

TEST_P(RestoreCut, IsRecoveredByTheRunAfter)
{
    const RestoreCutCase &c = GetParam();
    const Layout &l = kLayouts[0];
    Prepare(l);
    for (const std::string &cut : c.cuts) {
        ASSERT_NO_FATAL_FAILURE(RunUntilTheCut(cut));
        PowerBack();
    }
    EXPECT_THAT(Journal(), HasSubstr(c.journal));

    harness::Result r = RunUpdater();
    EXPECT_EQ(r.status, 0) << r.err;
    ExpectNewFirmware(l);
    EXPECT_TRUE(HasLogIn(r, c.logged)) << c.logged;
}

INSTANTIATE_TEST_SUITE_P(
    Restores, RestoreCut,
    ::testing::Values(
        // Cut inside the ramdisk's write; the recovery rewrites the
        // directory, then the kernel, whose erase the power stops.
        RestoreCutCase{"DuringTheRecovery",
                       {"powercut " + std::to_string(kLayouts[0].written[0].bytes + 1000), "powercut erase mtd1"},
                       "done\tzImage\n",
                       "the interrupted update \\(writing\\) had finished: zImage; restoring"},
        // The libraries never erase, so the run rolls back; the power
        // fails inside the rollback's erase of the kernel.
        RestoreCutCase{"DuringTheRollback",
                       {"fail erase mtd3 3\npowercut erase mtd1 2"},
                       "state\trollback\n",
                       "the interrupted update \\(rollback\\) had finished: zImage, rd.gz; restoring"}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(Recovery, AFailedRollbackKeepsTheSavedFirmwareForTheNextRun)
{
    const Layout &l = kLayouts[0];
    Prepare(l);
    // Writing the libraries fails three times, and so does the rollback's
    // erase of them after the kernel and ramdisk went back.
    Fault("fail erase mtd3 4");
    harness::Result r = RunUpdater();
    EXPECT_EQ(r.status, 20) << r.err;
    EXPECT_TRUE(HasLog("updater:[0-9]+ UPDTRollBack\\(\\) fail$"));
    EXPECT_THAT(UpdateLogTexts(), Contains("The firmware saved before the update could not be restored; "
                                           "the next update run restores it."));
    EXPECT_THAT(Journal(), HasSubstr("state\trollback\n"));
    EXPECT_TRUE(Exists("/volume1/upd@te/b@ckup/mtd_AllLib.tgz"));

    // The package is refused at the next start; the old firmware is back.
    RemoveFile("/volume1/upd@te/VERSION");
    sim_.Restart();
    r = RunUpdater();
    EXPECT_EQ(r.status, 7) << r.err;
    ExpectOldFirmware();
}

TEST_F(Recovery, AJournalWrittenAfterTheFlashWasDoneRestoresNothing)
{
    const Layout &l = kLayouts[0];
    Prepare(l);
    // A run stopped after the flash writing (archives, migration): the
    // journal says so.
    ASSERT_EQ(RunUpdater().status, 0);
    const std::string chipAfter = Chip();
    WriteFile("/volume1/upd@te/b@ckup/journal",
              "version\t1\nstate\twritten\nerasesize\t0x00010000\nfisdevice\t/dev/mtd7\n"
              "old\tRedBoot\t0x00000000\t0x00040000\t0x0000C350\nend\n");
    RemoveFile("/volume1/upd@te/VERSION");
    Fault("fail erase mtd0 100\nfail erase mtd1 100\nfail erase mtd7 100");

    harness::Result r = RunUpdater();
    EXPECT_EQ(r.status, 7) << r.err;
    EXPECT_TRUE(HasLogIn(r, "the interrupted update had written and verified every partition; nothing to restore$"));
    EXPECT_THAT(UpdateLogTexts(), Contains("The interrupted update had already written the new firmware."));
    EXPECT_FALSE(Exists("/volume1/upd@te/b@ckup/journal"));
    EXPECT_TRUE(Chip() == chipAfter);
}

// Journals the recovery cannot trust, or whose saved firmware is not
// whole: the run stops at once, writes nothing and keeps them.
struct RefusalCase {
    const char *name;
    std::function<void(PowerCutTest &)> damage;
    const char *logged;
};

void PrintTo(const RefusalCase &c, std::ostream *os) { *os << c.name; }

class RecoveryRefusal : public PowerCutTest, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(RecoveryRefusal, WritesNothingAndKeepsTheJournal)
{
    const RefusalCase &c = GetParam();
    const Layout &l = kLayouts[0];
    Prepare(l);
    ASSERT_NO_FATAL_FAILURE(RunUntilTheCut("powercut " + std::to_string(l.written[0].bytes + 1000)));
    PowerBack();
    c.damage(*this);
    const std::string journal = Journal(), chipAfterCut = Chip();

    harness::Result r = RunUpdater();
    EXPECT_EQ(r.status, 28) << r.err;
    EXPECT_EQ(Progress(), std::make_pair('A', -28));
    EXPECT_TRUE(HasLogIn(r, c.logged)) << c.logged;
    EXPECT_TRUE(HasLogIn(r, "updater:[0-9]+ fail to restore the firmware saved before the interrupted update; "
                            "the journal and the saved partitions stay in /volume1/upd@te/b@ckup$"));
    EXPECT_THAT(UpdateLogTexts(), Contains("Failed to restore the firmware saved before the interrupted update."));
    EXPECT_THAT(UpdateLogTexts(), Contains("Failed to accomplish the update! (errno = 28)"));
    EXPECT_EQ(Message(), "The previous update was interrupted and the firmware could not be restored. "
                         "Please keep the system on and contact technical support.");
    EXPECT_TRUE(Chip() == chipAfterCut) << "the chip changed";
    for (int dev = 0; dev < 8; dev++)
        EXPECT_EQ(sim_.Counters(dev).erase, 0u) << "mtd" << dev;
    EXPECT_EQ(Journal(), journal);
}

std::string Replace(std::string s, const std::string &from, const std::string &to)
{
    size_t at = s.find(from);
    if (at != std::string::npos)
        s.replace(at, from.size(), to);
    return s;
}

INSTANTIATE_TEST_SUITE_P(
    Journals, RecoveryRefusal,
    ::testing::Values(
        RefusalCase{"ASavedPartitionIsMissing",
                    [](PowerCutTest &t) { t.RemoveFile("/volume1/upd@te/b@ckup/mtd_rd.gz"); },
                    "UPDTRecoverFlash|Usable\\([0-9]+\\): the saved partition \\[/volume1/upd@te/b@ckup/mtd_rd.gz\\] "
                    "is missing or not 0x00100000 bytes$"},
        RefusalCase{"ASavedPartitionIsShort",
                    [](PowerCutTest &t) { t.PutFile("/volume1/upd@te/b@ckup/mtd_FIS Directory", "short"); },
                    "the saved partition \\[/volume1/upd@te/b@ckup/mtd_FIS Directory\\] is missing"},
        RefusalCase{"TheJournalLacksItsEnd",
                    [](PowerCutTest &t) {
                        t.EditJournal([](std::string j) { return Replace(j, "end\n", ""); });
                    },
                    "UPDTJournalRead\\([0-9]+\\): the journal \\[/volume1/upd@te/b@ckup/journal\\] is damaged"},
        RefusalCase{"TheJournalHasAStrangeLine",
                    [](PowerCutTest &t) {
                        t.EditJournal(
                            [](std::string j) { return Replace(j, "state\twriting", "state\tunknown"); });
                    },
                    "the journal \\[/volume1/upd@te/b@ckup/journal\\] is damaged \\(line 2\\)$"},
        RefusalCase{"TheJournalIsForTheOtherBoard",
                    [](PowerCutTest &t) {
                        t.EditJournal(
                            [](std::string j) { return Replace(j, "/dev/mtd7", "/dev/mtd5"); });
                    },
                    "the journal is for the FIS directory on /dev/mtd5, not /dev/mtd7$"},
        RefusalCase{"TheJournalsOldLayoutOverlaps",
                    [](PowerCutTest &t) {
                        t.EditJournal([](std::string j) {
                            return Replace(j, "old\tzImage\t0x00040000\t0x00080000", "old\tzImage\t0x00040000\t0x00090000");
                        });
                    },
                    "UPDTCheckLayout\\([0-9]+\\): journal: \\[zImage\\] .* overlaps \\[rd.gz\\]"}),
    [](const auto &info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tavo::test
