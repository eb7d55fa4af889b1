#include "tavo/proc.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tavo/err.h"
#include "harness/host_util.h"

namespace {

constexpr char kProbeFlag[] = "--tavo-ps-probe";

// Started as "<this test program> --tavo-ps-probe NAME", the program only
// reports how many processes TLIBCProcPs finds for NAME, as its exit
// status. Its own command line holds NAME, so this shows that the caller
// never lists itself. Runs before main().
const int g_probe = [] {
    std::string cmdline = tavo_test::ReadFile("/proc/self/cmdline");
    std::vector<std::string> args;
    for (size_t pos = 0; pos < cmdline.size();) {
        size_t end = cmdline.find('\0', pos);
        if (end == std::string::npos)
            end = cmdline.size();
        args.push_back(cmdline.substr(pos, end - pos));
        pos = end + 1;
    }
    if (args.size() == 3 && args[1] == kProbeFlag)
        _exit(TLIBCProcPs(args[2].c_str(), nullptr, 0));
    return 0;
}();

std::string UniqueName(const char *what)
{
    static int n = 0;
    return std::string("tavo-") + what + "-" + std::to_string(getpid()) + "-" + std::to_string(n++);
}

// A sleeping child whose command line is "NAME 60".
pid_t StartSleeper(const std::string &name)
{
    pid_t pid = fork();
    if (pid == 0) {
        execl("/bin/sleep", name.c_str(), "60", static_cast<char *>(nullptr));
        _exit(127);
    }
    return pid;
}

// Waits until the sleepers have executed (before that they carry the test
// program's command line) and TLIBCProcPs sees `count` of them.
bool WaitUntilListed(const std::string &name, int count)
{
    return tavo_test::WaitFor([&] { return TLIBCProcPs(name.c_str(), nullptr, 0) == count; });
}

class ProcFind : public ::testing::Test {
protected:
    void TearDown() override
    {
        for (pid_t pid : children_) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    }
    pid_t Sleeper(const std::string &name)
    {
        pid_t pid = StartSleeper(name);
        children_.push_back(pid);
        return pid;
    }
    // Collects a child that the code under test has ended.
    int Reap(pid_t pid)
    {
        int status = 0;
        waitpid(pid, &status, 0);
        std::erase(children_, pid);
        return status;
    }
    std::vector<pid_t> children_;
};

TEST_F(ProcFind, FindsAProcessByAUniqueName)
{
    std::string name = UniqueName("ps");
    EXPECT_EQ(TLIBCProcPs(name.c_str(), nullptr, 0), 0);
    EXPECT_EQ(TLIBCProcIsRunning(name.c_str()), 0);
    EXPECT_EQ(TLIBCProcIsProcAlive(name.c_str()), 0);

    pid_t pid = Sleeper(name);
    ASSERT_TRUE(WaitUntilListed(name, 1));
    pid_t found[2] = {0, 0};
    EXPECT_EQ(TLIBCProcPs(name.c_str(), found, 2), 1);
    EXPECT_EQ(found[0], pid);
    EXPECT_EQ(TLIBCProcIsRunning(name.c_str()), 1);
    EXPECT_EQ(TLIBCProcIsProcAlive(name.c_str()), 1);
    // The listing line is the pid and the command line.
    EXPECT_EQ(TLIBCProcPs((name + " 60").c_str(), nullptr, 0), 1);
    EXPECT_EQ(TLIBCProcPs((std::to_string(pid) + " " + name).c_str(), nullptr, 0), 1);
}

TEST_F(ProcFind, CountsAllButStoresUpToTheCapacity)
{
    std::string name = UniqueName("cap");
    pid_t a = Sleeper(name);
    pid_t b = Sleeper(name);
    ASSERT_TRUE(WaitUntilListed(name, 2));
    pid_t found[2] = {0, -7};
    EXPECT_EQ(TLIBCProcPs(name.c_str(), found, 1), 2);
    EXPECT_TRUE(found[0] == a || found[0] == b);
    EXPECT_EQ(found[1], -7);

    TLIBCErrSet(ERR_SUCCESS);
    EXPECT_EQ(TLIBCProcPs(nullptr, found, 2), -1);
    EXPECT_EQ(TLIBCErrGet(), ERR_BAD_PARAMETERS);
    EXPECT_EQ(TLIBCProcIsRunning(nullptr), 0);
}

TEST_F(ProcFind, NeverListsTheCaller)
{
    std::string name = UniqueName("self");
    const char *probe[] = {"/proc/self/exe", kProbeFlag, name.c_str(), nullptr};
    // Only the probe itself carries the name.
    EXPECT_EQ(TLIBCProcExecv("/proc/self/exe", const_cast<char *const *>(probe), 1), 0);

    Sleeper(name);
    ASSERT_TRUE(WaitUntilListed(name, 1));
    EXPECT_EQ(TLIBCProcExecv("/proc/self/exe", const_cast<char *const *>(probe), 1), 1);
}

TEST_F(ProcFind, KernelThreadsAreListedByTheirBracketedName)
{
    // Process 2 is the kernel's thread creator on every Linux system; its
    // command line is empty.
    if (tavo_test::ReadFile("/proc/2/cmdline").size() != 0 ||
        tavo_test::ReadFile("/proc/2/stat").find("(kthreadd)") == std::string::npos)
        GTEST_SKIP() << "no kthreadd at pid 2 in this pid namespace";
    EXPECT_GE(TLIBCProcPs("2 [kthreadd]", nullptr, 0), 1);
}

TEST_F(ProcFind, KillEndsTheProcessesFound)
{
    struct Case {
        int fForce;
        int sig;
    } cases[] = {{0, SIGTERM}, {1, SIGKILL}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.fForce);
        std::string name = UniqueName("kill");
        pid_t pid = Sleeper(name);
        ASSERT_TRUE(WaitUntilListed(name, 1));
        EXPECT_EQ(TLIBCProcKill(name.c_str(), c.fForce), 1);
        int status = Reap(pid);
        ASSERT_TRUE(WIFSIGNALED(status));
        EXPECT_EQ(WTERMSIG(status), c.sig);
        EXPECT_EQ(TLIBCProcIsRunning(name.c_str()), 0);
    }
    EXPECT_EQ(TLIBCProcKill(UniqueName("nobody").c_str(), 0), 0);
}

TEST_F(ProcFind, KillFollowsUpWithSigkill)
{
    // A process that ignores SIGTERM is still ended.
    std::string name = UniqueName("stubborn");
    pid_t pid = fork();
    if (pid == 0) {
        signal(SIGTERM, SIG_IGN);
        execl("/bin/sleep", name.c_str(), "60", static_cast<char *>(nullptr));
        _exit(127);
    }
    children_.push_back(pid);
    ASSERT_TRUE(WaitUntilListed(name, 1));
    EXPECT_EQ(TLIBCProcKill(name.c_str(), 0), 1);
    int status = Reap(pid);
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), SIGKILL);
}

}  // namespace
