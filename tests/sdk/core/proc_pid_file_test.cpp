/*
 * Tests the pid-file helpers: writing the caller's pid with a newline, reading it back, checking
 * whether the process is alive, and sending a signal through the file. GonePid gives the pid of a
 * child that has already been collected. The cases show that reading gives 0 for empty or
 * non-numeric content and -1 for a missing file or a null path. The alive checks never count 0 or
 * a value that becomes -1 as alive. Signalling accepts only one positive number other than 1 that
 * fits in an int.
 */
#include "tavo/proc.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "tavo/err.h"
#include "harness/host_util.h"

namespace {

using tavo_test::TempDir;
using tavo_test::WriteFile;

// A pid that surely names no process: a child that has been collected.
pid_t GonePid()
{
    pid_t pid = fork();
    if (pid == 0)
        _exit(0);
    waitpid(pid, nullptr, 0);
    return pid;
}

TEST(ProcPidFile, WriteAndRead)
{
    TempDir dir;
    std::string path = dir / "daemon.pid";
    ASSERT_EQ(TLIBCProcPidFileWrite(path.c_str()), 0);
    EXPECT_EQ(tavo_test::ReadFile(path), std::to_string(getpid()) + "\n");
    EXPECT_EQ(TLIBCProcPidFileRead(path.c_str()), getpid());

    struct Case {
        const char *content;
        int expected;
    } cases[] = {{"1234\n", 1234}, {"77", 77}, {"", 0}, {"none\n", 0}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.content);
        WriteFile(path, c.content);
        EXPECT_EQ(TLIBCProcPidFileRead(path.c_str()), c.expected);
    }

    EXPECT_EQ(TLIBCProcPidFileRead((dir / "missing.pid").c_str()), -1);
    EXPECT_EQ(TLIBCProcPidFileRead(nullptr), -1);
    EXPECT_EQ(TLIBCProcPidFileWrite((dir / "no/such/dir.pid").c_str()), -1);
    EXPECT_EQ(TLIBCErrGet(), ERR_OPEN_FAILED);
    EXPECT_EQ(TLIBCProcPidFileWrite(nullptr), -1);
    EXPECT_EQ(TLIBCErrGet(), ERR_BAD_PARAMETERS);
}

TEST(ProcPidFile, AliveChecksNeverAddressProcessGroups)
{
    TempDir dir;
    std::string path = dir / "x.pid";
    struct Case {
        const char *what;
        std::string content;
        int expected;
    } cases[] = {
        {"the caller", std::to_string(getpid()) + "\n", 1},
        {"a gone process", std::to_string(GonePid()) + "\n", 0},
        // kill(0, 0) and kill(-1, 0) would succeed for whole groups.
        {"empty file", "", 0},
        {"zero", "0\n", 0},
        {"all ones", "4294967295\n", 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        WriteFile(path, c.content);
        EXPECT_EQ(TLIBCProcPidFileIsAlive(path.c_str()), c.expected);
    }
    EXPECT_EQ(TLIBCProcPidFileIsAlive((dir / "missing").c_str()), 0);

    EXPECT_EQ(TLIBCProcIsAlive(getpid()), 1);
    EXPECT_EQ(TLIBCProcIsAlive(GonePid()), 0);
    EXPECT_EQ(TLIBCProcIsAlive(0), 0);
    EXPECT_EQ(TLIBCProcIsAlive(-1), 0);
}

TEST(ProcPidFile, IsAliveCountsAProcessItMayNotSignal)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root: drops to another user to be refused";
    // Run in a child because setuid cannot be undone; 2 separates a failed setuid from a wrong
    // answer.
    int status = tavo_test::ExitStatusInChild([] {
        // Another user may not signal init, yet init exists.
        if (setuid(65534) != 0)
            return 2;
        // As another user, signalling init is refused, yet the check must still count init as
        // alive.
        return TLIBCProcIsAlive(1) == 1 ? 0 : 1;
    });
    EXPECT_EQ(status, 0);
}

TEST(ProcPidFile, SignalByPidFile)
{
    TempDir dir;
    std::string path = dir / "sleeper.pid";
    pid_t pid = fork();
    if (pid == 0) {
        // Waits until a signal arrives; SIGTERM, left at its default, ends the child.
        pause();
        _exit(0);
    }
    WriteFile(path, std::to_string(pid) + "\n");
    EXPECT_EQ(TLIBCProcSignalByPidFile(path.c_str(), SIGTERM), 0);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), SIGTERM);

    struct Case {
        const char *what;
        std::string content;
        int sig;
        TAVOERR err;
    } cases[] = {
        {"gone process", std::to_string(GonePid()) + "\n", SIGTERM, ERR_SYS_UNKNOWN},
        {"no pid", "\n", SIGTERM, ERR_OPEN_FAILED},
        {"zero pid", "0\n", 0, ERR_OPEN_FAILED},
        // init, a negative number, trailing text or a number too big are
        // no daemon's pid.
        {"init", "1\n", 0, ERR_OPEN_FAILED},
        {"negative pid", "-5\n", 0, ERR_OPEN_FAILED},
        {"pid and text", std::to_string(getpid()) + "abc\n", 0, ERR_OPEN_FAILED},
        {"two pids", std::to_string(getpid()) + " " + std::to_string(getpid()) + "\n", 0, ERR_OPEN_FAILED},
        {"beyond int", "99999999999\n", 0, ERR_OPEN_FAILED},
        {"negative signal", std::to_string(getpid()) + "\n", -1, ERR_BAD_PARAMETERS},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        WriteFile(path, c.content);
        TLIBCErrSet(ERR_SUCCESS);
        EXPECT_EQ(TLIBCProcSignalByPidFile(path.c_str(), c.sig), -1);
        EXPECT_EQ(TLIBCErrGet(), c.err);
    }
    EXPECT_EQ(TLIBCProcSignalByPidFile((dir / "missing").c_str(), 0), -1);
    EXPECT_EQ(TLIBCErrGet(), ERR_OPEN_FAILED);
}

}  // namespace
