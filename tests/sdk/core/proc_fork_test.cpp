/*
 * Tests two fork helpers from both sides of the fork. One gives its child /dev/null as stdin,
 * stdout and stderr. The other forks twice: the grandchild runs on with a new parent, while the
 * middle process is collected before the caller gets control back. StreamsOnDevNull does its check
 * inside the forked process itself.
 */
#include "tavo/proc.h"

#include <gtest/gtest.h>

#include <errno.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "harness/host_util.h"

namespace {

using tavo_test::ReadFile;
using tavo_test::TempDir;

bool StreamsOnDevNull()
{
    for (int fd = 0; fd <= 2; ++fd) {
        char buf[64] = {};
        std::string link = "/proc/self/fd/" + std::to_string(fd);
        // readlink does not add a NUL; the zeroed buffer and the size minus one keep the text
        // terminated.
        if (readlink(link.c_str(), buf, sizeof(buf) - 1) < 0 || std::string(buf) != "/dev/null")
            return false;
    }
    return true;
}

TEST(ProcFork, ForkCloseIOPutsTheChildsStreamsOnDevNull)
{
    pid_t pid = TLIBCProcForkCloseIO();
    ASSERT_GE(pid, 0);
    if (pid == 0)
        _exit(StreamsOnDevNull() ? 0 : 1);
    EXPECT_EQ(tavo_test::WaitExitStatus(pid), 0);
}

TEST(ProcFork, ForkNoWaitChildDetachesTheGrandchild)
{
    TempDir dir;
    std::string report = dir / "report";
    const pid_t caller = getpid();

    // Returns 0 in the detached grandchild and 1 in the caller.
    int r = TLIBCProcForkNoWaitChild();
    if (r == 0) {
        // The detached process: say who its parent is now, then go.
        std::string text = std::to_string(getppid()) + (StreamsOnDevNull() ? " null" : " tty");
        tavo_test::WriteFile(report + ".tmp", text);
        // Writing then renaming makes the report appear whole, so the WaitFor below never reads
        // half of it.
        rename((report + ".tmp").c_str(), report.c_str());
        _exit(0);
    }
    ASSERT_EQ(r, 1);
    // The intermediate child has been collected: nothing is left to wait for.
    errno = 0;
    EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);

    ASSERT_TRUE(tavo_test::WaitFor([&] { return !ReadFile(report).empty(); }));
    std::string text = ReadFile(report);
    // The grandchild's parent is no longer the caller, because the middle process has gone.
    EXPECT_NE(text.substr(0, text.find(' ')), std::to_string(caller));
    EXPECT_NE(text.find(" null"), std::string::npos) << text;
}

}  // namespace
