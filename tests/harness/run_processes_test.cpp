/*
 * Checks what a run of the sandbox gives back: exit statuses and signals, environment, working
 * folder and input, functions run with Call, child expectations carried back to the test, PID
 * numbering, caught syslog lines, and cleanup after a run. Each test drives runs through the
 * SandboxTest fixture (Run, Call, InSandbox, Box) and compares the Result's status, timedOut, out,
 * err and syslog fields. Paths handed to the fixture's ReadFile and WriteFile are inside paths,
 * served from the fixture folder.
 */
#include <dirent.h>
#include <syslog.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest-spi.h>

#include <cstdlib>
#include <fstream>

#include "harness/emulation.h"
#include "harness/host_util.h"
#include "harness/sandbox_test.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using tavo::harness::CheckedChild;
using tavo::harness::Result;
using tavo::harness::RunOptions;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Host processes whose command line is exactly "sleep <marker>".
int CountSleepers(const std::string &marker)
{
    // /proc/<pid>/cmdline holds the arguments separated by NUL bytes, with a trailing NUL, so
    // "sleep 987654" reads as "sleep\0987654\0". The exact comparison leaves out the "sh -c ..."
    // line that also contains the marker.
    const std::string wanted = std::string("sleep") + '\0' + marker + '\0';
    int n = 0;
    for (const auto &e : fs::directory_iterator("/proc")) {
        std::string name = e.path().filename().string();
        // Only all-digit entries of /proc are processes; entries such as "self" are skipped.
        if (name.find_first_not_of("0123456789") == std::string::npos &&
            tavo_test::ReadFile(e.path() / "cmdline") == wanted)
            n++;
    }
    return n;
}

TEST_F(SandboxTest, ExitStatusAndSignals)
{
    // A script killed by signal N is expected to give 128 + N, e.g. SIGTERM (15) gives 143 and
    // SIGKILL (9) gives 137.
    struct Case {
        const char *script;
        int status;
    } cases[] = {
        {"exit 0", 0},
        {"exit 3", 3},
        {"kill -TERM $$", 128 + SIGTERM},
        {"kill -KILL $$", 128 + SIGKILL},
    };
    for (const auto &c : cases) {
        Result r = Run({"sh", "-c", c.script});
        EXPECT_EQ(r.status, c.status) << c.script;
        EXPECT_FALSE(r.timedOut) << c.script;
    }
    // A program that cannot be found gives status 127, with the reason on the run's stderr.
    Result r = Run({"tavo-no-such-program"});
    EXPECT_EQ(r.status, 127);
    EXPECT_THAT(r.err, HasSubstr("cannot run tavo-no-such-program"));
}

TEST_F(SandboxTest, EnvironmentWorkingFolderAndInput)
{
    // The working folder must exist inside the root, so it is made in the fixture first.
    MakeDir("/etc.defaults");
    ::setenv("TAVO_HOST_ONLY", "leak", 1);
    Box().SetEnv("BOXVAR", "box");
    Box().SetEnv("BOTH", "box");
    // The expected "box run run [] /" shows the layering: RunOptions overrides the sandbox's BOTH,
    // the host-only variable does not get through, and HOME defaults to "/".
    Result r = Run({"sh", "-c", "echo \"$BOXVAR $BOTH $RUNVAR [$TAVO_HOST_ONLY] $HOME\"; pwd; cat"},
                   {.env = {{"RUNVAR", "run"}, {"BOTH", "run"}},
                    .cwd = "/etc.defaults",
                    .stdinText = "line1\nline2\n"});
    ::unsetenv("TAVO_HOST_ONLY");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "box run run [] /\n/etc.defaults\nline1\nline2\n");
    // The capture file under .sandbox holds the same bytes that the Result carries.
    EXPECT_EQ(ReadFile("/.sandbox/stdout"), r.out);

    // No input given: /dev/null. The PATH reaches the project's programs.
    r = Run({"sh", "-c", "cat; echo \"$PATH\"; command -v sandbox"});
    // With no input, cat reads /dev/null and prints nothing, so the first line is the default
    // PATH.
    EXPECT_EQ(r.out, "/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin\n"
                     "/usr/local/bin/sandbox\n");

    // A missing working folder is a setup failure, so it is thrown rather than returned as a
    // status.
    EXPECT_THROW(Run({"true"}, {.cwd = "/no/such/folder"}), tavo::harness::SandboxError);
}

TEST_F(SandboxTest, CallRunsTheFunctionInsideTheRoot)
{
    WriteFile("/etc.defaults/VERSION", "buildnumber=\"1234\"\n");
    // The function runs in a forked child in a new PID namespace, so its getpid never equals the
    // test's and the comparison prints 0.
    const pid_t testPid = ::getpid();
    Result r = Call(
        [testPid] {
            std::ifstream in("/etc.defaults/VERSION");
            std::string line;
            std::getline(in, line);
            std::printf("%s %s %d\n", line.c_str(), std::getenv("CALLVAR"), ::getpid() == testPid);
            // /tmp is bind-mounted from the fixture, so the file is still readable after the run
            // has ended.
            std::ofstream("/tmp/from-call") << "written";
            return 7;
        },
        {.env = {{"CALLVAR", "set"}}});
    EXPECT_EQ(r.status, 7) << r.err;
    EXPECT_EQ(r.out, "buildnumber=\"1234\" set 0\n");
    EXPECT_EQ(ReadFile("/tmp/from-call"), "written");

    // An exception escaping the function gives status 1, and its text appears on stderr.
    r = Call([]() -> int { throw std::runtime_error("boom"); });
    EXPECT_EQ(r.status, 1);
    EXPECT_THAT(r.err, HasSubstr("boom"));
    // abort raises SIGABRT (6), so the status is 128 + 6 = 134.
    r = Call([]() -> int { std::abort(); });
    EXPECT_EQ(r.status, 128 + SIGABRT);
}

TEST_F(SandboxTest, CallReportsFailedExpectationsOfTheChild)
{
    Result r = Call([] {
        // CheckedChild turns the child's failed expectation into status 1 and writes the failure
        // text, with this file's name, to stderr.
        return CheckedChild([] {
            EXPECT_EQ(1 + 1, 2);
            EXPECT_EQ(1 + 1, 3) << "child marker";
        });
    });
    EXPECT_EQ(r.status, 1);
    EXPECT_THAT(r.err, HasSubstr("child marker"));
    EXPECT_THAT(r.err, HasSubstr(__FILE__));

    r = Call([] { return CheckedChild([] { EXPECT_TRUE(true); }); });
    EXPECT_EQ(r.status, 0) << r.err;

    // InSandbox turns them into failures of the test, with their text.
    EXPECT_NONFATAL_FAILURE(InSandbox([] { ASSERT_STREQ("a", "b") << "fatal in child"; }),
                            "fatal in child");
    // InSandbox reports a non-zero status as a nonfatal failure of the test, here 134 from abort.
    EXPECT_NONFATAL_FAILURE(InSandbox([] { std::abort(); }), "status 134");
}

// A command or function of a run comes right after the namespace's init.
TEST_F(SandboxTest, TheRunIsTheFirstProcessAfterTheNamespacesInit)
{
    // Skipped where the PID namespace is only emulated, because the numbering below would not hold
    // there.
    TAVO_SKIP_UNDER_EMULATION(tavo::harness::kEmulatedPidNamespace);
    Result r = Run({"sh", "-c", "echo $$"});
    ASSERT_EQ(r.status, 0) << r.err;
    // The namespace's init is PID 1, so the command started right after it is PID 2.
    EXPECT_EQ(r.out, "2\n");
    InSandbox([] { EXPECT_EQ(::getpid(), 2); });
}

TEST_F(SandboxTest, SyslogCatcherKeepsExactLines)
{
    Result r = Call([] {
        ::openlog("updater", LOG_PID, LOG_USER);
        ::syslog(LOG_ERR, "%s:%d Failed to open %s\n", "updater", 412, "/tmp/update.progress");
        ::syslog(LOG_WARNING, "two\nlines");
        return 0;
    });
    EXPECT_EQ(r.status, 0) << r.err;
    // The trailing newline is dropped, an inner newline is kept escaped as "\n", and LOG_PID adds
    // no pid to the caught line.
    EXPECT_THAT(r.syslog, ElementsAre("err updater: updater:412 Failed to open /tmp/update.progress",
                                      "warning updater: two\\nlines"));

    r = Run({"sh", "-c",
             "logger -t updater -p user.err 'updater:99 from logger';"
             "logger -i -t postvane -p daemon.debug 'with pid'"});
    EXPECT_EQ(r.status, 0) << r.err;
    // logger's -i also leaves the pid out of the caught line.
    EXPECT_THAT(r.syslog, ElementsAre("err updater: updater:99 from logger",
                                      "debug postvane: with pid"));
    // The file keeps every run's lines.
    EXPECT_EQ(SyslogLines().size(), 4u);
}

TEST_F(SandboxTest, SyslogCatcherLosesNothingOfABurst)
{
    constexpr int kCount = 3000;
    Result r = Call([] {
        ::openlog("burst", 0, LOG_USER);
        for (int i = 0; i < kCount; i++)
            ::syslog(LOG_DEBUG - i % 8, "message %d", i);
        return 0;
    });
    ASSERT_EQ(r.status, 0) << r.err;
    static const char *const kNames[8] = {"emerg", "alert",  "crit", "err",
                                          "warning", "notice", "info", "debug"};
    std::vector<std::string> expected;
    for (int i = 0; i < kCount; i++)
        expected.push_back(std::string(kNames[LOG_DEBUG - i % 8]) + " burst: message " +
                           std::to_string(i));
    EXPECT_EQ(r.syslog, expected);
}

TEST_F(SandboxTest, NoProcessOrMountOutlivesARun)
{
    // The host's mount table is taken before the runs and compared afterwards.
    const std::string mountsBefore = tavo_test::ReadFile("/proc/self/mountinfo");

    // Overrunning the limit: the command and its background child die.
    Result r = Run({"sh", "-c", "sleep 987654 & exec sleep 987655"}, {.timeout = 1s});
    // The 1 s limit kills the run with SIGKILL, so the status is 137.
    EXPECT_TRUE(r.timedOut);
    EXPECT_EQ(r.status, 128 + SIGKILL);

    // Ending normally: what it left in the background dies too.
    r = Run({"sh", "-c", "sleep 987656 & echo started"});
    EXPECT_FALSE(r.timedOut);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "started\n");

    // The large sleep arguments are unlikely to match any other process on the host, so a count of
    // 0 means each sleeper died with its run.
    for (const char *marker : {"987654", "987655", "987656"})
        EXPECT_EQ(CountSleepers(marker), 0) << marker;
    // Every mount lived in the run's namespace, so the host's mount table is unchanged.
    EXPECT_EQ(tavo_test::ReadFile("/proc/self/mountinfo"), mountsBefore);
}

}  // namespace
