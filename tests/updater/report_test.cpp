// The update log, the progress file and the message file.
#include <gtest/gtest.h>

#include <sys/file.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <fstream>
#include <regex>

#include "updater.h"
#include "updater_fixture.h"

namespace tavo::test {
namespace {

using Report = UpdaterTest;

TEST_F(Report, AShorterRecordCoversALongerOne)
{
    InSandbox([] {
        auto content = [] {
            std::ifstream in("/tmp/update.progress");
            // The whole file is read, trailing spaces included, because the padding is what is
            // under test.
            return std::string(std::istreambuf_iterator<char>(in), {});
        };
        EXPECT_EQ(UPDTProgressSet('P', 100), 0);
        // A record is its text plus six spaces, written from the start of the file without
        // truncating it.
        EXPECT_EQ(content(), "P:100:      ");
        EXPECT_EQ(UPDTProgressSet('C', 0), 0);
        // "C:0:" plus six spaces is 10 bytes written over the earlier 12. The last two spaces of
        // "P:100:      " remain, which gives eight spaces in all.
        EXPECT_EQ(content(), "C:0:        ");
        EXPECT_EQ(UPDTProgressSet('P', -20), 0);
        EXPECT_EQ(content(), "P:-20:      ");

        unlink("/tmp/update.progress");
        EXPECT_EQ(UPDTProgressSet('A', 0), 0) << "a missing file is created";
        // A newly created file has nothing earlier to cover, so it is exactly 10 bytes.
        EXPECT_EQ(content(), "A:0:      ");
        EXPECT_EQ(UPDTWriteLockedFile("/nowhere/file", "x", 1), -1);
    });
}

TEST_F(Report, AHeldLockLosesTheRecordButNeverBlocks)
{
    InSandbox([] {
        int fd = open("/tmp/update.progress", O_RDWR);
        ASSERT_GE(fd, 0);
        // The child takes an exclusive flock through its own open of the file and then sleeps
        // until it is killed. A lock on that separate open conflicts with any attempt on fd.
        pid_t holder = fork();
        if (holder == 0) {
            int hfd = open("/tmp/update.progress", O_RDWR);
            flock(hfd, LOCK_EX);
            pause();
            _exit(0);
        }
        // Wait until the other process holds it.
        while (flock(fd, LOCK_EX | LOCK_NB) == 0) {
            flock(fd, LOCK_UN);
            usleep(1000);
        }
        // While the lock is held elsewhere, both writes return -2 at once instead of waiting.
        EXPECT_EQ(UPDTProgressSet('P', 10), -2);
        EXPECT_EQ(UPDTWriteLockedFile("/tmp/update.progress", "x", 0), -2);
        // Killing the child and reaping it releases its lock, so the next write succeeds.
        kill(holder, SIGKILL);
        waitpid(holder, nullptr, 0);
        EXPECT_EQ(UPDTProgressSet('P', 10), 0);
        close(fd);
    });
}

TEST_F(Report, TheRunGoesOnWhileAnotherProcessHoldsTheProgressFile)
{
    WriteFile("/tmp/update.progress", "X:1:      ");
    // flock holds the progress file's lock for the whole updater run.
    harness::Result r = Run({"flock", "-x", "/tmp/update.progress", "/volume1/upd@te/updater"});
    EXPECT_TRUE(HasLogIn(r, "This is not junior")) << "the run went on past the analysis\n" << r.err;
    // Every progress write met the held lock, so the earlier record is unchanged, yet the run
    // still got past the analysis.
    EXPECT_EQ(ReadFile("/tmp/update.progress"), "X:1:      ") << "every record was lost";
}

TEST_F(Report, ARefusedRunLeavesItsStageAndNumber)
{
    WriteFile("/tmp/update.progress", "P:100:      ");
    // Build 1999 is below the system's default build of 2000, so the analysis refuses the package
    // with error 10. This is recorded as stage A with -10.
    SetPackage({.build = 1999});
    EXPECT_EQ(RunUpdater().status, 10);
    EXPECT_EQ(ReadFile("/tmp/update.progress"), "A:-10:      ");
    EXPECT_TRUE(HasLog("^err updater: updater:[0-9]+ fail to analyze, error = 10, "));
    EXPECT_TRUE(HasLog("^err updater: updater:[0-9]+ Failed to accomplish the update! \\(errno = 10\\)$"));
    auto log = UpdateLogTexts();
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.back(), "Failed to accomplish the update! (errno = 10)");
}

TEST_F(Report, TheUpdateLogIsEmptiedAboveTenThousandBytes)
{
    struct {
        size_t size;
        bool kept;
    } cases[] = {{10000, true}, {10001, false}};
    for (auto &c : cases) {
        SCOPED_TRACE(c.size);
        // The old log is size - 1 characters plus a newline, exactly size bytes: 10000 is kept and
        // 10001 is emptied.
        std::string old(c.size - 1, 'o');
        WriteFile("/var/log/tavoupdate.log", old + "\n");
        RunUpdater({"-h"});
        std::string log = ReadFile("/var/log/tavoupdate.log");
        EXPECT_EQ(log.compare(0, old.size(), old) == 0, c.kept);
        EXPECT_NE(log.find("\tStart of the update...\n"), std::string::npos);
    }
    // The time stamp: "YYYY/MM/DD HH:MM:SS" then a tab.
    EXPECT_TRUE(std::regex_search(ReadFile("/var/log/tavoupdate.log"),
                                  std::regex("^[0-9]{4}/[0-9]{2}/[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}\t"
                                             "Start of the update\\.\\.\\.\n$")));
}

TEST_F(Report, TheMessageFileKeepsOnlyTheLastText)
{
    WriteFile("/tmp/update.message", "extramsg=\"older text\"\n");
    // System version 3.2 leads to the upgrade-first text, which replaces the older message instead
    // of being appended to it.
    SetSystem({.major = 3, .minor = 2});
    RunUpdater();
    EXPECT_EQ(ReadFile("/tmp/update.message"), "extramsg=\"Please upgrade to NXM 4.0 first.\"\n");
}

}  // namespace
}  // namespace tavo::test
