// The updater's external programs: run without a shell, with their exit
// status, and output read through a pipe.
#include <gmock/gmock.h>

#include <regex>

#include <signal.h>

#include "harness/sandbox_test.h"
#include "updater.h"

namespace tavo::test {
namespace {

class Execute : public SandboxTest {
protected:
    // Searches every syslog line for the pattern; anchors come from the pattern itself.
    bool HasLogLine(const char *pattern) const
    {
        std::regex re(pattern);
        for (const auto &line : SyslogLines())
            if (std::regex_search(line, re))
                return true;
        return false;
    }
};

// UPDTRunProgram returns the exit status, 128 plus the signal for a killed child (137 for
// SIGKILL), and 255 when exec fails. UPDTExecute turns every nonzero result into -1 and logs it.
TEST_F(Execute, ProgramsEndWithTheirStatus)
{
    InSandbox([] {
        struct {
            std::vector<const char *> argv;
            int status;
        } cases[] = {
            {{"/bin/true"}, 0},
            {{"/bin/sh", "-c", "exit 3"}, 3},
            {{"/bin/sh", "-c", "kill -KILL $$"}, 128 + 9},
            {{"/no/such/program"}, 255},
            // Arguments are never read by a shell.
            {{"/bin/test", "a;b", "=", "a;b"}, 0},
        };
        for (auto &c : cases) {
            // Adds the null terminator execv-style calls need; the table entries leave it out.
            c.argv.push_back(nullptr);
            EXPECT_EQ(UPDTRunProgram(c.argv.data()), c.status) << c.argv[0];
            int expected = c.status == 0 ? 0 : -1;
            EXPECT_EQ(UPDTExecute("shown", c.argv.data()), expected) << c.argv[0];
        }
        // An empty argv, or a null display name, also gives -1.
        const char *none[] = {nullptr};
        EXPECT_EQ(UPDTExecute("shown", none), -1);
        EXPECT_EQ(UPDTExecute(nullptr, none), -1);
    });
    // A program killed by a signal did not succeed.
    EXPECT_TRUE(HasLogLine("updater_lib:[0-9]+ UPDTExecute\\([0-9]+\\): failed to execute cmd=\\[shown\\], ret = 137$"));
    EXPECT_TRUE(HasLogLine("failed to execute cmd=\\[shown\\], ret = 255$"));
}

// With SIGCHLD ignored, POSIX lets children be reaped automatically, so a wait could lose their
// status. The calls must still return 3 and 0, and leave SIG_IGN in place afterwards.
TEST_F(Execute, AnIgnoredChildSignalDoesNotHideTheStatus)
{
    InSandbox([] {
        signal(SIGCHLD, SIG_IGN);
        const char *exit3[] = {"/bin/sh", "-c", "exit 3", nullptr};
        EXPECT_EQ(UPDTRunProgram(exit3), 3);
        char out[16];
        const char *echo[] = {"/bin/echo", "hi", nullptr};
        EXPECT_EQ(UPDTRunProgramOutput(echo, out, sizeof(out)), 0);
        struct sigaction now {};
        sigaction(SIGCHLD, nullptr, &now);
        EXPECT_EQ(now.sa_handler, SIG_IGN) << "the caller's setting comes back";
    });
}

// An 8-byte buffer keeps 7 characters plus the NUL: "hello\n" fits, and seq's output stops at
// "1\n2\n3\n4".
TEST_F(Execute, ProgramOutputIsReadWhole)
{
    InSandbox([] {
        char out[8];
        const char *echo[] = {"/bin/echo", "hello", nullptr};
        EXPECT_EQ(UPDTRunProgramOutput(echo, out, sizeof(out)), 0);
        EXPECT_STREQ(out, "hello\n");
        // More than fits: kept to the buffer, the program still ends.
        const char *seq[] = {"/usr/bin/seq", "100000", nullptr};
        EXPECT_EQ(UPDTRunProgramOutput(seq, out, sizeof(out)), 0);
        EXPECT_STREQ(out, "1\n2\n3\n4");
        const char *missing[] = {"/no/such/program", nullptr};
        // A missing program gives 255 and leaves the buffer as an empty string.
        EXPECT_EQ(UPDTRunProgramOutput(missing, out, sizeof(out)), 255);
        EXPECT_STREQ(out, "");
    });
}

}  // namespace
}  // namespace tavo::test
