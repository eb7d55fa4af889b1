// The flash writer's pieces: the backup, the progress of the writing,
// copying and reading back, and their refusals.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gmock/gmock.h>

#include <cstring>
#include <fstream>

#include "flash_run_fixture.h"
#include "updater.h"

namespace tavo::test {
namespace {

class FlashWrite : public FlashRunTest {
protected:
    void SetUp() override
    {
        FlashRunTest::SetUp();
        if (IsSkipped())
            return;
        // The chip's zImage starts out as 100000 bytes of ImageBytes(100000, 2), which the backup
        // test later finds at the head of mtd_zImage.
        MakeChip("other", {{"zImage", ImageBytes(100000, 2)}});
    }
    // fn in the sandbox, in the update folder, with the other board's
    // tables and an empty plan.
    void InUpdateFolder(std::function<void()> fn)
    {
        InSandbox(
            [&fn] {
                // Both the global update folder and the sandbox's working directory point at
                // /volume1/upd@te, so the backup's b@ckup folder and its dd targets land there, as
                // the log patterns expect.
                snprintf(gszUpdateDir, sizeof(gszUpdateDir), "%s", "/volume1/upd@te");
                UPDTSelectBoard(0);
                fn();
            },
            {.cwd = "/volume1/upd@te"});
    }
};

// Every record written to the progress file while fn runs.
std::vector<ProgressRecord> CatchProgress(const std::function<void()> &fn)
{
    // The progress file is replaced by a FIFO, so the test reads each record the code writes, and
    // an empty result means nothing was written.
    unlink("/tmp/update.progress");
    mkfifo("/tmp/update.progress", 0644);
    // Opening read-write gives the FIFO a reader for the whole run, so this open does not wait for
    // a writer; O_NONBLOCK makes the read loop end once the pipe is drained instead of blocking.
    int fd = open("/tmp/update.progress", O_RDWR | O_NONBLOCK);
    fn();
    std::string text;
    char buf[4096];
    ssize_t n;
    while ((n = read(fd, buf, sizeof(buf))) > 0)
        text.append(buf, static_cast<size_t>(n));
    close(fd);
    std::vector<ProgressRecord> records;
    // A record is an uppercase letter, a colon, a signed integer and six spaces; "P:60:      "
    // yields ('P', 60).
    std::regex re("([A-Z]):(-?[0-9]+): {6}");
    for (std::sregex_iterator it(text.begin(), text.end(), re), end; it != end; ++it)
        records.emplace_back((*it)[1].str()[0], std::stoi((*it)[2].str()));
    return records;
}

TEST_F(FlashWrite, AKernelAloneMovesTheProgressFromSixtyToEightyToAHundred)
{
    const std::string kernel = ImageBytes(300000, 12);
    PutImage("zImage", kernel);
    InUpdateFolder([] {
        gPatchInfo[1] = {"zImage", "zImage", 0x40000, 300000, 0x200000, 32 - 5, 0, 1};
        std::vector<FIS_ENTRY> fis = OtherBoardFis();
        std::vector<ProgressRecord> records;
        records = CatchProgress([&] { EXPECT_EQ(UPDTDoPatch(fis.data(), static_cast<int>(fis.size())), 0); });
        // Total and done count both passes over the 300000-byte kernel: 300000 written plus 300000
        // read back.
        EXPECT_EQ(gTotalBytes, 600000u);
        EXPECT_EQ(gDoneBytes, 600000u);
        ASSERT_FALSE(records.empty());
        EXPECT_EQ(records.front(), ProgressRecord('P', 60));
        EXPECT_EQ(records.back(), ProgressRecord('P', 100));
        // 19 blocks written (the last one reaching 80), 37 read back; a
        // record only when the value moves, none repeated.
        std::vector<ProgressRecord> want{ProgressRecord('P', 60)};
        auto reach = [&](uint64_t done) {
            // Progress spreads the 600000 bytes over 60..100; the first 0x4000-byte block gives 60
            // + 16384 * 40 / 600000 = 61, and the full write gives 60 + 300000 * 40 / 600000 = 80.
            ProgressRecord r('P', static_cast<int>(60 + done * 40 / 600000));
            if (want.back() != r)
                want.push_back(r);
        };
        // 300000 / 0x4000 is about 18.3, so 19 write blocks, the last one short and capped at
        // 300000.
        for (uint64_t i = 1; i <= 19; ++i)
            reach(std::min<uint64_t>(i * 0x4000, 300000));
        // Reading back goes in 0x2000-byte blocks: 300000 / 8192 is about 36.6, so 37 reads.
        for (uint64_t i = 1; i <= 37; ++i)
            reach(300000 + std::min<uint64_t>(i * 0x2000, 300000));
        EXPECT_EQ(records, want);
        // Consecutive blocks often map to the same percentage and are dropped, so there are fewer
        // records than blocks.
        EXPECT_LT(records.size(), 1u + 19 + 37);
    });
    EXPECT_EQ(FisOf("zImage"), (FisRow{"zImage", 0x40000, 0x200000, 300000}));
    EXPECT_TRUE(ChipRange(0x40000, kernel.size()) == kernel);
}

TEST_F(FlashWrite, APlanWithNothingToWriteOnlySaysSo)
{
    WriteFile("/tmp/update.progress", "untouched");
    InUpdateFolder([] {
        std::vector<FIS_ENTRY> fis = OtherBoardFis();
        EXPECT_EQ(UPDTDoPatch(fis.data(), static_cast<int>(fis.size())), 0);
        EXPECT_EQ(gTotalBytes, 0u);
    });
    // With nothing to write no progress is written either, so the old content stays.
    EXPECT_EQ(ReadFile("/tmp/update.progress"), "untouched");
    for (const char *part : {"RedBoot", "zImage", "rd.gz", "AllLib.tgz", "vendor", "tavocfg",
                             "RedBoot Config", "FIS Directory"})
        EXPECT_TRUE(HasLog(std::string("err [^ ]+: UPDTDoPatch: skip updating \\[") + part + "\\]$")) << part;
    // No erase reached chip 1: a skipped partition is never touched.
    EXPECT_EQ(sim_.Counters(1).erase, 0u);
}

TEST_F(FlashWrite, ThePartitionsAreSavedInDirectoryOrderAndEveryOneMustBeKnown)
{
    InUpdateFolder([] {
        std::vector<FIS_ENTRY> fis = OtherBoardFis();
        // kernel2 sits third and has no device, so the backup dumps RedBoot and zImage, fails on
        // kernel2 with -1 and never reaches rd.gz.
        fis.insert(fis.begin() + 2, FisEntry("kernel2", 0x240000, 0x10000, 0));
        EXPECT_EQ(UPDTBackupOldPartition(fis.data(), static_cast<int>(fis.size())), -1);
    });
    EXPECT_TRUE(HasLog("err [^ ]+: szCmd=\\[/bin/rm -rf /volume1/upd@te/b@ckup; /bin/mkdir -p "
                       "/volume1/upd@te/b@ckup\\]$"));
    EXPECT_TRUE(HasLog("UPDTBackupOldPartition\\([0-9]+\\): command=\\[/bin/dd if=\"/dev/mtd1\" "
                       "of=\"/volume1/upd@te/b@ckup/mtd_zImage\" bs=16384\\]$"));
    EXPECT_TRUE(HasLog("UPDTBackupOldPartition\\([0-9]+\\): fail to get device path$"));
    // dd copies the whole device, so only the first 100000 bytes are compared with the fixture
    // image.
    EXPECT_TRUE(ReadFile("/volume1/upd@te/b@ckup/mtd_zImage").substr(0, 100000) == ImageBytes(100000, 2));
    EXPECT_FALSE(Exists("/volume1/upd@te/b@ckup/mtd_rd.gz"));

    InUpdateFolder([] {
        std::vector<FIS_ENTRY> fis = OtherBoardFis();
        EXPECT_EQ(UPDTBackupOldPartition(fis.data(), static_cast<int>(fis.size())), 0);
    });
    for (const char *part : {"RedBoot", "zImage", "rd.gz", "AllLib.tgz", "vendor", "tavocfg",
                             "RedBoot Config", "FIS Directory"})
        EXPECT_EQ(std::filesystem::file_size(HostPath(std::string("/volume1/upd@te/b@ckup/mtd_") + part)),
                  FisOf(part).size)
            << part;
}

TEST_F(FlashWrite, NoEntriesNoWork)
{
    InUpdateFolder([] {
        FIS_ENTRY one = FisEntry("zImage", 0x40000, 0x200000, 0);
        for (FIS_ENTRY *entries : {static_cast<FIS_ENTRY *>(nullptr), &one}) {
            // The pairs are a null list with count 1 and a real entry with count 0, so each
            // refusal is caused by one bad argument at a time.
            int count = entries ? 0 : 1;
            EXPECT_EQ(UPDTBackupOldPartition(entries, count), -1);
            EXPECT_EQ(UPDTDoPatch(entries, count), -1);
            EXPECT_EQ(UPDTRollBack(entries, count), -1);
        }
    });
    for (const char *fn : {"UPDTBackupOldPartition", "UPDTDoPatch", "UPDTRollBack"})
        EXPECT_TRUE(HasLog(std::string("err [^ ]+: ") + fn + "\\([0-9]+\\): parameter error $")) << fn;
}

TEST_F(FlashWrite, CopyAndReadBackStopAtTheEndOfTheSource)
{
    // The source has 10 bytes and the destination 16, so a copy that writes in place shows in the
    // destination's last six bytes.
    WriteFile("/tmp/src", "0123456789");
    WriteFile("/tmp/dst", "----------------");
    std::string differ(3 * 8192, 'a');
    WriteFile("/tmp/a", differ);
    // One byte differs in the second 8192-byte chunk, at offset 8197.
    differ[8192 + 5] = 'b';
    WriteFile("/tmp/b", differ);
    InSandbox([] {
        // A source of another length than the count fails once its bytes
        // are copied or compared.
        EXPECT_EQ(UPDTCopyFile("/tmp/src", "/tmp/dst", 20, 4), -1);
        EXPECT_EQ(UPDTVerifyFile("/tmp/src", "/tmp/dst", 20, 3), -1);
        EXPECT_EQ(UPDTVerifyFile("/tmp/src", "/tmp/dst", 5, 3), -1);
        EXPECT_EQ(UPDTCopyFile("/tmp/src", "/tmp/dst", 10, 4), 0);
        EXPECT_EQ(UPDTVerifyFile("/tmp/src", "/tmp/dst", 10, 3), 0);
        // The read back compares the source's bytes only.
        EXPECT_EQ(UPDTVerifyFile("/tmp/a", "/tmp/b", 3 * 8192, 8192), -1);
        EXPECT_EQ(UPDTVerifyFile("/tmp/dst", "/tmp/src", 16, 8), -1);
        // Refused without a word.
        EXPECT_EQ(UPDTCopyFile(nullptr, "/tmp/dst", 10, 4), -1);
        EXPECT_EQ(UPDTCopyFile("/tmp/src", "/tmp/dst", 0, 4), -1);
        EXPECT_EQ(UPDTVerifyFile("/tmp/src", "/tmp/dst", 10, 0), -1);
        // A destination is never created.
        EXPECT_EQ(UPDTCopyFile("/tmp/src", "/tmp/new", 10, 4), -1);
    });
    // The copies overwrite the first 10 bytes without truncating, so the 16-byte file keeps its
    // tail of dashes.
    EXPECT_EQ(ReadFile("/tmp/dst"), "0123456789------");
    // The failed copy to /tmp/new leaves no file behind.
    EXPECT_FALSE(Exists("/tmp/new"));
    EXPECT_TRUE(HasLog("updater:[0-9]+\\(UPDTCopyFile\\) read file \\[/tmp/src\\] only 10 bytes, 20 bytes "
                       "needed: \\(0\\) Success\\.$"));
    EXPECT_TRUE(HasLog("updater:[0-9]+\\(UPDTVerifyFile\\) read file \\[/tmp/src\\] only 10 bytes, 20 bytes "
                       "needed"));
    EXPECT_TRUE(HasLog("updater:[0-9]+\\(UPDTVerifyFile\\) compare file \\[/tmp/a\\] vs \\[/tmp/b\\] error at "
                       "offset 0x8192$"));
    EXPECT_TRUE(HasLog("updater:[0-9]+\\(UPDTVerifyFile\\) read file \\[/tmp/src\\] error: \\(0\\) Success\\.$"));
    EXPECT_TRUE(HasLog("updater:[0-9]+\\(UPDTCopyFile\\) open \\[/tmp/new\\] error: \\(2\\) No such file or "
                       "directory\\.$"));
}

}  // namespace
}  // namespace tavo::test
