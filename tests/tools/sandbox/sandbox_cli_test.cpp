/*
 * Starts the sandbox command-line tool as a child process on the host and checks its exit status,
 * stdout and stderr. Cli puts the tool's path in front of the arguments, reads stdin from
 * /dev/null, and sends both output streams to files under the fixture's .sandbox folder. It waits
 * for the child and reads the files back into an Outcome. The tests cover passing the command's
 * output and status through, the timeout, options that shape mounts, environment, devices and
 * network, the syslog echo, and usage and setup errors.
 */
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <gmock/gmock.h>

#include <cstring>

#include "harness/host_util.h"
#include "harness/sandbox_test.h"

// Declared here so that posix_spawn can hand the test's own environment to the child.
extern char **environ;

namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// A status of -1 means the child could not be started.
struct Outcome {
    int status = -1;
    std::string out, err;
};

class SandboxCliTest : public SandboxTest {
protected:
    // Runs build/bin/sandbox with args on the host, output into files.
    Outcome Cli(std::vector<std::string> args)
    {
        // The output files are reused and truncated (O_TRUNC) on every call, so each Outcome holds
        // only that run's output.
        const fs::path dir = Fixture() / ".sandbox";
        fs::create_directories(dir);
        // args is taken by value, so inserting the program path leaves the caller's vector
        // unchanged.
        args.insert(args.begin(), std::string(TAVO_BIN_DIR) + "/sandbox");
        std::vector<char *> argv;
        // argv points into the strings in args, which stay alive and unmodified until the spawn
        // has finished.
        for (auto &a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        // stdin is /dev/null, so a command that reads input cannot wait on the test's terminal.
        posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&fa, 1, (dir / "cli.out").c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_addopen(&fa, 2, (dir / "cli.err").c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0644);
        pid_t pid;
        Outcome o;
        // posix_spawn returns an error number instead of setting errno, which is why rc is passed
        // to strerror.
        int rc = posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&fa);
        if (rc != 0) {
            ADD_FAILURE() << "cannot start " << argv[0] << ": " << std::strerror(rc);
            return o;
        }
        int wstatus = 0;
        waitpid(pid, &wstatus, 0);
        // Uses the shell convention: a death by signal becomes 128 + signal, so a SIGKILL (9)
        // gives 137.
        o.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
        o.out = tavo_test::ReadFile(dir / "cli.out");
        o.err = tavo_test::ReadFile(dir / "cli.err");
        return o;
    }
};

TEST_F(SandboxCliTest, PassesTheCommandsOutputAndStatusThrough)
{
    Outcome o = Cli({Fixture(), "--", "sh", "-c", "echo out; echo err >&2; exit 5"});
    EXPECT_EQ(o.status, 5);
    EXPECT_EQ(o.out, "out\n");
    EXPECT_EQ(o.err, "err\n");

    // The 0.5 second timeout kills sleep, and that shows up as 128 + SIGKILL.
    o = Cli({"--timeout", "0.5", Fixture(), "--", "sleep", "100"});
    EXPECT_EQ(o.status, 128 + SIGKILL);
}

TEST_F(SandboxCliTest, OptionsShapeTheSandbox)
{
    const fs::path host = WriteHostFiles({{"flash", "flash"}, {"dir/f", "bound"}});
    WriteFile("/volume1/a", "on volume1");

    // Options are accepted both as "--opt value" and as "--opt=value".
    Outcome o = Cli({"--volume", "/volume1:tmpfs:64M", "--volume=/volume2:ro",
                     "--kernel-file", "tavo_hw_version=HW-B", "--initrd",
                     "--env", "TAVOVAR=set", "--cwd", "/volume1",
                     "--bind", (host / "dir").string() + ":/mnt/h:ro",
                     "--device", "/dev/mtd3=" + (host / "flash").string(),
                     Fixture(), "--", "sh", "-c",
                     "cat a; echo; grep -E ' /volume[12] ' /proc/mounts | cut -d' ' -f2,4 | cut -d, -f1;"
                     "cat /proc/sys/kernel/tavo_hw_version; echo; test -d /initrd && echo initrd;"
                     "echo $TAVOVAR; cat /mnt/h/f; echo; cat /dev/mtd3; echo;"
                     "echo written > b"});
    EXPECT_EQ(o.status, 0) << o.err;
    // The grep/cut pipeline prints each volume's mount point with its first mount option, giving
    // lines such as "/volume1 rw".
    EXPECT_EQ(o.out, "on volume1\n/volume1 rw\n/volume2 ro\nHW-B\ninitrd\nset\nbound\nflash\n");
    // The file is written relative to --cwd /volume1 inside the sandbox and read back through the
    // fixture on the host.
    EXPECT_EQ(ReadFile("/volume1/b"), "written\n");
}

TEST_F(SandboxCliTest, PrivateNetworkWithInterfaces)
{
    Outcome o = Cli({"--interface", "eth0=veth:9000", "--interface=eth1=dummy", Fixture(), "--", "sh",
                     "-c", "ip -o link | cut -d' ' -f2,5 | sort"});
    EXPECT_EQ(o.status, 0) << o.err;
    // veth makes a pair named eth0 and eth0-peer, and only eth0 takes the MTU of 9000. The dummy
    // eth1 keeps 1500, and the lines are sorted for a fixed order.
    EXPECT_EQ(o.out, "eth0-peer@eth0: 1500\neth0@eth0-peer: 9000\neth1: 1500\nlo: 65536\n");

    // A private network without interfaces leaves only the loopback device.
    o = Cli({"--private-net", Fixture(), "--", "sh", "-c", "ip -o link | cut -d' ' -f2"});
    EXPECT_EQ(o.out, "lo:\n");
}

TEST_F(SandboxCliTest, EchoesCaughtSyslogLinesOnRequest)
{
    Outcome o = Cli({"--syslog", Fixture(), "--", "logger", "-t", "updater", "-p", "user.err",
                     "updater:412 caught"});
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(o.out, "");
    // With --syslog, a caught line is echoed to stderr as "priority tag: message", and stdout
    // stays empty.
    EXPECT_EQ(o.err, "err updater: updater:412 caught\n");

    o = Cli({Fixture(), "--", "logger", "quiet"});
    EXPECT_EQ(o.err, "");
}

// Usage errors exit with 2 and setup errors with 125. Each case is matched on a substring of
// stderr, and stdout must stay empty.
TEST_F(SandboxCliTest, ReportsUsageAndSetUpErrors)
{
    struct Case {
        std::vector<std::string> args;
        int status;
        const char *err;
    } cases[] = {
        {{}, 2, "no FIXTURE"},
        {{Fixture()}, 2, "no COMMAND"},
        {{"--frobnicate", "x", Fixture(), "--", "true"}, 2, "unknown option --frobnicate"},
        {{"--volume", "/v:tmpfs:lots", Fixture(), "--", "true"}, 2, "not a size"},
        {{"--bind", "/only-one", Fixture(), "--", "true"}, 2, "HOST:INSIDE"},
        {{"--env", "NOVALUE", Fixture(), "--", "true"}, 2, "NAME=VALUE"},
        {{"--interface", "eth0=tap", Fixture(), "--", "true"}, 2, "KIND is veth or dummy"},
        {{"--interface", "eth0=veth:big", Fixture(), "--", "true"}, 2, "is not an MTU"},
        {{"--interface", "eth0", Fixture(), "--", "true"}, 2, "NAME=VALUE"},
        {{"--device", "/dev/mtd1=/nonexistent/x", Fixture(), "--", "true"}, 125,
         "sandbox: device /dev/mtd1: host path /nonexistent/x: No such file or directory"},
        {{Fixture() / "missing", "--", "true"}, 125, "sandbox: fixture folder"},
    };
    for (const auto &c : cases) {
        Outcome o = Cli(c.args);
        EXPECT_EQ(o.status, c.status) << c.err;
        EXPECT_THAT(o.err, HasSubstr(c.err));
        EXPECT_EQ(o.out, "");
    }
    // --help is not an error: it prints the usage line to stdout and exits with 0.
    Outcome o = Cli({"--help"});
    EXPECT_EQ(o.status, 0);
    EXPECT_THAT(o.out, StartsWith("Usage: sandbox [options] FIXTURE -- COMMAND [ARGS...]"));
}

}  // namespace
