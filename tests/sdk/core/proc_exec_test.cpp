/*
 * Tests the process-running calls: the fixed-argument exec, the argv exec with and without
 * waiting, the timed exec and the system wrapper. Each waiting call is wrapped in a Runner so that
 * one table of cases can check all three the same way. Other tests have a shell script report its
 * environment, working directory, streams and session into files, check that the caller's SIGCHLD
 * action survives every call, and check that the time limit ends the program and its children.
 * TearDown puts SIGCHLD back to its default and collects any leftover child, so one test's
 * children cannot disturb the next.
 */
#include "tavo/proc.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <errno.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "harness/sandbox_test.h"
#include "tavo/err.h"
#include "harness/host_util.h"

namespace {

using tavo_test::ReadFile;
using tavo_test::TempDir;

// One way of running a program and waiting for it.
struct Runner {
    const char *name;
    // Gets the program and its arguments without argv[0]; each runner reshapes the list for its
    // own call and returns what that call returns.
    std::function<int(const char *prog, std::vector<const char *> args)> run;
};

const Runner kExec{"Exec", [](const char *prog, std::vector<const char *> a) {
                       // TLIBCProcExec takes at most four arguments ended by a null. Padding with
                       // nullptr makes an empty list pass a null first, so the list ends at once;
                       // anything past four is cut off.
                       a.resize(4, nullptr);
                       return TLIBCProcExec(prog, a[0], a[1], a[2], a[3], nullptr);
                   }};
const Runner kExecv{"ExecvWait", [](const char *prog, std::vector<const char *> a) {
                        // The vector call wants a full argv, with the program as argv[0] and a
                        // null at the end; the last argument 1 makes it wait.
                        a.insert(a.begin(), prog);
                        a.push_back(nullptr);
                        return TLIBCProcExecv(prog, const_cast<char *const *>(a.data()), 1);
                    }};
const Runner kTimed{"Timed", [](const char *prog, std::vector<const char *> a) {
                        a.resize(4, nullptr);
                        // 30 is the limit in seconds, far above what any of these cases needs, so
                        // the limit never decides a result here.
                        return TLIBCProcTimedExecWithEnv(30, prog, a[0], a[1], a[2], a[3], nullptr);
                    }};
const Runner kWaitingRunners[] = {kExec, kExecv, kTimed};

class ProcExec : public ::testing::Test {
protected:
    void TearDown() override
    {
        // A test below changes SIGCHLD; it is reset first so the WNOHANG loop can really collect
        // exited children instead of finding none.
        signal(SIGCHLD, SIG_DFL);
        // No test leaves a child behind.
        while (waitpid(-1, nullptr, WNOHANG) > 0) {
        }
    }
};

TEST_F(ProcExec, ExitStatusOfEveryWaitingRunner)
{
    struct Case {
        const char *what;
        const char *prog;
        std::vector<const char *> args;
        // The exit status, or -1 for a program killed by a signal, or 255 for one that cannot be
        // started.
        int expected;
    } cases[] = {
        {"success", "/bin/sh", {"-c", "exit 0"}, 0},
        {"exit status 3", "/bin/sh", {"-c", "exit 3"}, 3},
        {"arguments in order", "/bin/sh", {"-c", "[ \"$0/$1\" = a/b ] && exit 5; exit 9", "a", "b"}, 5},
        {"killed by a signal", "/bin/sh", {"-c", "kill -KILL $$"}, -1},
        {"missing program", "/nonexistent/tavo-no-such-program", {}, 255},
    };
    for (const Runner &r : kWaitingRunners) {
        for (const Case &c : cases) {
            SCOPED_TRACE(std::string(r.name) + ": " + c.what);
            // Cleared so the ERR_OP_FAILURE check sees only what this call set.
            TLIBCErrSet(ERR_SUCCESS);
            EXPECT_EQ(r.run(c.prog, c.args), c.expected);
            if (c.expected == -1) {
                EXPECT_EQ(TLIBCErrGet(), ERR_OP_FAILURE);
            }
        }
    }
}

TEST_F(ProcExec, ArgumentListsAreCutAtTheirLimits)
{
    // Four arguments for TLIBCProcExec: "-c", the script, $0 and one more.
    EXPECT_EQ(TLIBCProcExec("/bin/sh", "-c", "exit $#", "x", "a", "b", nullptr), 1);

    // 30 vector entries for the timed execution: the program, "-c", the
    // script, $0 and 26 positional arguments; the rest is dropped.
    const char *a = "a";
    // Counted: after the program come 31 arguments, and 26 of the "a" reach the shell as $1 to
    // $26.
    EXPECT_EQ(TLIBCProcTimedExecWithEnv(30, "/bin/sh", "-c", "exit $#", "x", a, a, a, a, a, a, a, a,
                                        a, a, a, a, a, a, a, a, a, a, a, a, a, a, a, a, a, a,
                                        "dropped", "dropped", nullptr),
              26);
}

// What a started program sees of its environment, directory, streams and
// session, written by the program itself into files of dir.
struct ChildView {
    std::string env, cwd, streams;
    bool fOwnSession;
};

// $0 is the directory passed after the script. Field 6 of /proc/PID/stat is the session id, which
// equals the shell's own pid only when it leads its own session, so the "session" file is written
// only in that case.
const char kReportScript[] =
    "cat /proc/$$/environ > \"$0/env\"; "
    "readlink /proc/$$/cwd > \"$0/cwd\"; "
    // Read before any redirection: the shell may redirect in itself.
    "s=$(readlink /proc/$$/fd/0 /proc/$$/fd/1 /proc/$$/fd/2); "
    "echo \"$s\" > \"$0/streams\"; "
    "[ \"$(cut -d' ' -f6 /proc/$$/stat)\" = $$ ] && echo yes > \"$0/session\"; "
    "exit 0";

TEST_F(ProcExec, WhatTheStartedProgramSees)
{
    TempDir dir;
    TempDir work;
    std::string oldPath = getenv("PATH") ? getenv("PATH") : "";
    std::string oldCwd = std::filesystem::current_path();
    // The unusual PATH entry makes the exact environment of the runner that passes only PATH easy
    // to compare.
    setenv("PATH", "/usr/bin:/bin:/tavo-probe", 1);
    setenv("TAVO_PROBE", "visible", 1);
    // Working from `work` shows which runners keep the caller's directory and which move to "/".
    std::filesystem::current_path(work.Path());

    // /proc/PID/environ ends each entry with a NUL, so an environment holding only PATH reads back
    // as exactly this string.
    const std::string onlyPath = std::string("PATH=/usr/bin:/bin:/tavo-probe") + '\0';
    struct Case {
        const Runner &runner;
        bool fOnlyPath;
        std::string cwd;
        bool fOwnSession;
    } cases[] = {
        {kExec, true, "/", true},
        {kTimed, false, "/", true},
        {kExecv, false, std::filesystem::canonical(work.Path()).string(), false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.runner.name);
        // Removed before each run because the script writes this file only when it leads a
        // session, so an old file would fake a positive result.
        std::filesystem::remove_all(dir.Path() / "session");
        ASSERT_EQ(c.runner.run("/bin/sh", {"-c", kReportScript, dir.Path().c_str()}), 0);
        std::string env = ReadFile(dir.Path() / "env");
        if (c.fOnlyPath) {
            EXPECT_EQ(env, onlyPath);
        } else {
            EXPECT_NE(env.find(std::string("TAVO_PROBE=visible") + '\0'), std::string::npos);
        }
        EXPECT_EQ(ReadFile(dir.Path() / "cwd"), c.cwd + "\n");
        // All three runners give the program /dev/null as stdin, stdout and stderr.
        EXPECT_EQ(ReadFile(dir.Path() / "streams"), "/dev/null\n/dev/null\n/dev/null\n");
        EXPECT_EQ(std::filesystem::exists(dir.Path() / "session"), c.fOwnSession);
    }

    std::filesystem::current_path(oldCwd);
    setenv("PATH", oldPath.c_str(), 1);
    unsetenv("TAVO_PROBE");
}

TEST_F(ProcExec, ExecvWithoutWaitReturnsOnceStarted)
{
    TempDir dir;
    // The program ends only after the caller has gone on.
    const char *argv[] = {"/bin/sh", "-c",
                          "while [ ! -e \"$0.go\" ]; do sleep 0.02; done; echo done > \"$0.done\"",
                          nullptr, nullptr};
    std::string base = dir / "flag";
    argv[3] = base.c_str();
    // The last argument 0 means no waiting. If the call waited, it would hang, because ".go" is
    // written only after it returns.
    ASSERT_EQ(TLIBCProcExecv("/bin/sh", const_cast<char *const *>(argv), 0), 0);
    tavo_test::WriteFile(base + ".go", "");
    EXPECT_TRUE(tavo_test::WaitFor([&] { return ReadFile(base + ".done") == "done\n"; }));

    // The caller collects it.
    int status = 0;
    // Without waiting, collecting the child is left to the caller; here it is the only child.
    ASSERT_GT(waitpid(-1, &status, 0), 0);
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

// Does nothing; it only gives SIGCHLD an action that is neither the default nor ignore.
void CountingHandler(int) {}

// SIGCHLD ignored (SIG_IGN) or SA_NOCLDWAIT make the kernel reap children
// itself; every waiting call must still return the real status and leave
// the caller's action exactly as it was.
TEST_F(ProcExec, RealStatusWhileChildSignalIsIgnored)
{
    struct Disposition {
        const char *what;
        void (*handler)(int);
        int flags;
    } dispositions[] = {
        {"SIG_IGN", SIG_IGN, 0},
        {"SIG_IGN with SA_NOCLDWAIT", SIG_IGN, SA_NOCLDWAIT},
        {"SIG_DFL with SA_NOCLDWAIT", SIG_DFL, SA_NOCLDWAIT},
        {"handler with SA_NOCLDWAIT", CountingHandler, SA_NOCLDWAIT | SA_RESTART},
    };
    Runner runners[] = {
        kExec, kExecv, kTimed,
        {"System", [](const char *, std::vector<const char *>) {
             // Ignores prog and args and turns the raw wait status into an exit code, so its
             // result can be compared to the others' 3.
             int st = TLIBCSystem("exit 3");
             return st != -1 && WIFEXITED(st) ? WEXITSTATUS(st) : -1;
         }},
    };
    for (const Disposition &d : dispositions) {
        for (const Runner &r : runners) {
            SCOPED_TRACE(std::string(d.what) + " / " + r.name);
            struct sigaction set {};
            set.sa_handler = d.handler;
            set.sa_flags = d.flags;
            sigemptyset(&set.sa_mask);
            // SIGUSR1 in the mask marks it, so the check after the call can see that the mask was
            // kept.
            sigaddset(&set.sa_mask, SIGUSR1);
            ASSERT_EQ(sigaction(SIGCHLD, &set, nullptr), 0);
            struct sigaction before {};
            // Read back so the comparison uses the action in the form the system stores it, not
            // the form it was set in.
            sigaction(SIGCHLD, nullptr, &before);

            // With these actions the child may be reaped without the caller, so getting 3 shows
            // each runner still got the real status.
            EXPECT_EQ(r.run("/bin/sh", {"-c", "exit 3"}), 3);

            struct sigaction after {};
            sigaction(SIGCHLD, nullptr, &after);
            EXPECT_EQ(after.sa_handler, before.sa_handler);
            EXPECT_EQ(after.sa_flags, before.sa_flags);
            EXPECT_EQ(sigismember(&after.sa_mask, SIGUSR1), 1);
        }
    }
}

TEST_F(ProcExec, TimedExecKillsTheProgramAtTheLimit)
{
    auto start = std::chrono::steady_clock::now();
    TLIBCErrSet(ERR_SUCCESS);
    // The 1-second limit ends the 30-second sleep; the result is -1 with ERR_TIMER_EXPIRED.
    EXPECT_EQ(TLIBCProcTimedExecWithEnv(1, "/bin/sleep", "30", nullptr), -1);
    EXPECT_EQ(TLIBCErrGet(), ERR_TIMER_EXPIRED);
    auto elapsed = std::chrono::steady_clock::now() - start;
    // Loose bounds: it waited for the limit, and not for the sleeper.
    EXPECT_GE(elapsed, std::chrono::milliseconds(900));
    EXPECT_LT(elapsed, std::chrono::seconds(20));
    // The killed program has been collected: no zombie is left.
    errno = 0;
    // ECHILD means no child of any kind is left, not only that none has exited.
    EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);
}

TEST_F(ProcExec, TimedExecEndsWhatTheProgramStarted)
{
    // The script's own child would otherwise outlive the limit.
    std::string marker = "/tmp/tavo-timed-grandchild-" + std::to_string(getpid());
    // The link gives the grandchild a name no other process has, so TLIBCProcIsRunning finds only
    // it.
    ASSERT_EQ(symlink("/bin/sleep", marker.c_str()), 0);
    // "& wait" keeps the shell alive past the limit too, so both the shell and its own child must
    // be ended.
    EXPECT_EQ(TLIBCProcTimedExecWithEnv(1, "/bin/sh", "-c", (marker + " 30 & wait").c_str(), nullptr), -1);
    // Polls for up to 50 x 20 ms = 1 s, in case the grandchild takes a moment to go.
    for (int i = 0; i < 50 && TLIBCProcIsRunning(marker.c_str()); i++)
        usleep(20000);
    EXPECT_EQ(TLIBCProcIsRunning(marker.c_str()), 0);
    unlink(marker.c_str());
}

TEST_F(ProcExec, TimedExecIsNotEndedByAnotherChild)
{
    // An earlier child that ends during the wait also raises SIGCHLD.
    const char *other[] = {"/bin/sleep", "0.2", nullptr};
    // This sleeper is not waited for; it ends after 0.2 s, during the timed wait, and its SIGCHLD
    // must not end that wait early. The result 4 shows the timed call waited for its own child.
    ASSERT_EQ(TLIBCProcExecv("/bin/sleep", const_cast<char *const *>(other), 0), 0);
    EXPECT_EQ(TLIBCProcTimedExecWithEnv(20, "/bin/sh", "-c", "sleep 1; exit 4", nullptr), 4);
}

TEST_F(ProcExec, TimedExecRefusesBadArguments)
{
    struct Case {
        unsigned long secs;
        const char *prog;
    } cases[] = {{0, "/bin/true"}, {5, nullptr}, {5, ""}};
    for (const Case &c : cases) {
        TLIBCErrSet(ERR_SUCCESS);
        EXPECT_EQ(TLIBCProcTimedExecWithEnv(c.secs, c.prog, nullptr), -1);
        EXPECT_EQ(TLIBCErrGet(), ERR_BAD_PARAMETERS);
    }
}

using ProcExecLog = SandboxTest;

TEST_F(ProcExecLog, TimedExecNamesTheRefusedArgument)
{
    // Runs the calls where their syslog output is captured for SyslogLines.
    InSandbox([] {
        EXPECT_EQ(TLIBCProcTimedExecWithEnv(0, "/bin/true", nullptr), -1);
        EXPECT_EQ(TLIBCProcTimedExecWithEnv(5, nullptr, nullptr), -1);
        EXPECT_EQ(TLIBCProcTimedExecWithEnv(5, "", nullptr), -1);
    });
    using ::testing::AllOf;
    using ::testing::Contains;
    using ::testing::EndsWith;
    using ::testing::HasSubstr;
    using ::testing::StartsWith;
    // Each refused call logs the condition that failed, written as in the library's source, one
    // per bad call above.
    for (const char *cond : {"0 < ulSecTimeout", "((void *)0) != szfProg", "0 != *szfProg"}) {
        EXPECT_THAT(SyslogLines(),
                    Contains(AllOf(StartsWith("err "), HasSubstr(": proc_exec.cpp:"),
                                   EndsWith(std::string(" Invaild Argument (") + cond + ")=[0]"))));
    }
}

TEST_F(ProcExec, SystemRunsTheCommandLine)
{
    // A null command line gives 0 here.
    EXPECT_EQ(TLIBCSystem(nullptr), 0);
    // TLIBCSystem returns the raw wait status, so the exit code must be taken out with the wait
    // macros.
    int st = TLIBCSystem("exit 3");
    ASSERT_TRUE(WIFEXITED(st));
    EXPECT_EQ(WEXITSTATUS(st), 3);
}

}  // namespace
