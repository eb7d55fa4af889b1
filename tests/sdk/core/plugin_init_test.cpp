// Plug-ins live under the appliance's /usr/libexec and /usr/local/libexec:
// every test collects them inside the sandbox.
#include "tavo/plugin.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "harness/sandbox_test.h"
#include "plugin_test_util.h"
#include "tavo/err.h"

namespace {

using tavo_test::PluginPaths;
using tavo_test::PluginScript;
using tavo_test::Sorted;

using PluginInit = SandboxTest;

// Which files answer the version probe acceptably, for a module of
// version 1.0 ("user") and one of version 2.0 ("share").
TEST_F(PluginInit, VersionProbeDecidesWhatIsCollected)
{
    // Each case writes one plug-in whose version probe runs c.probe. fUser and fShare say whether
    // the user module (1.0) and the share module (2.0) should collect it.
    struct Case {
        const char *name;
        const char *probe;
        bool fUser, fShare;
    } cases[] = {
        {"v1_0", "echo 1.0", true, false},
        {"v1_1", "echo 1.1", false, false},
        {"v2_0", "echo 2.0", false, true},
        {"v0_9", "echo 0.9", false, false},
        {"v2_0_padded", "printf '  2.0 \\r\\n'", false, true},
        {"v1_0_first_line", "printf '1.0\\n2.0\\n'", true, false},
        {"v1_0_no_newline", "printf 1.0", true, false},
        {"v1_0_failing", "echo 1.0; exit 3", true, false},
        {"v1_0;touch pwned", "echo 1.0", true, false},
        {"silent", ":", false, false},
        {"garbage", "echo 'hello world'", false, false},
        // Read as "%d.%d" reads it: what follows the minor number is not looked at.
        {"suffix", "echo 1.0beta", true, false},
        {"v1_0_2", "echo 1.0.2", true, false},
        {"v1_0_beta", "echo '1.0 beta'", true, false},
        {"v2_0_1", "echo 2.0.1", false, true},
        {"v1_signed", "echo +1.-0", true, false},
        {"v1_blank_minor", "echo '1. 0'", true, false},
        {"v1_10", "echo 1.10", false, false},
        {"blank_before_dot", "echo '1 .0'", false, false},
        {"no_minor", "echo 1.", false, false},
        {"no_major", "echo .0", false, false},
        {"out_of_range", "echo 4294967297.0", false, false},
        {"major_only", "echo 1", false, false},
        {"overlong", "printf '%0500d\\n' 1", false, false},
        {"stderr_only", "echo 1.0 >&2", false, false},
        {"hanging", "sleep 10", false, false},
    };
    // The expected lists follow these rules. The first stdout line is read as major.minor, and
    // blanks or a sign before either number and text after the minor are accepted. The exit status
    // is ignored. Minor 10, a lone major, an out-of-range major, stderr-only output, silence and a
    // probe that hangs are all rejected.
    std::vector<std::string> user, share;
    for (const Case &c : cases) {
        // The case name becomes the file name, so "v1_0;touch pwned" puts shell syntax into the
        // path.
        WriteFile(std::string("/usr/libexec/probe_event/") + c.name, PluginScript(c.probe), 0755);
        if (c.fUser)
            user.push_back(std::string("/usr/libexec/probe_event/") + c.name);
        if (c.fShare)
            share.push_back(std::string("/usr/libexec/probe_event/") + c.name);
    }
    // Neither a file that cannot run nor a folder is a plug-in.
    WriteFile("/usr/libexec/probe_event/not_executable", PluginScript("echo 1.0"), 0644);
    WriteFile("/usr/libexec/probe_event/folder/v1_0", PluginScript("echo 1.0"), 0755);

    InSandbox([&] {
        // Both modules collect from the same folder. Paths are compared sorted, so the order
        // inside one folder is not checked here.
        for (const auto &[module, expected] : {std::pair{"user", user}, std::pair{"share", share}}) {
            SCOPED_TRACE(module);
            TLIBPLUGIN plugin;
            ASSERT_EQ(TLIBPluginInit(module, "probe_event", &plugin), 0);
            EXPECT_EQ(plugin.fInitialized, 1);
            EXPECT_EQ(Sorted(PluginPaths(plugin)), Sorted(expected));
            TLIBPluginExit(&plugin);
        }
        // The probe ran the file itself: no shell saw its name.
        EXPECT_NE(access("/pwned", F_OK), 0);
        EXPECT_NE(access("/usr/libexec/probe_event/pwned", F_OK), 0);
    });
}

TEST_F(PluginInit, SystemFolderComesFirst)
{
    // By name the local file would sort first, yet the system folder's plug-ins still come before
    // the local folder's.
    WriteFile("/usr/libexec/net/ifname_change/zz_system", PluginScript("echo 1.0"), 0755);
    WriteFile("/usr/local/libexec/net/ifname_change/aa_local", PluginScript("echo 1.0"), 0755);
    InSandbox([] {
        TLIBPLUGIN plugin;
        ASSERT_EQ(TLIBPluginInit("net", "net/ifname_change", &plugin), 0);
        EXPECT_EQ(PluginPaths(plugin),
                  (std::vector<std::string>{"/usr/libexec/net/ifname_change/zz_system",
                                            "/usr/local/libexec/net/ifname_change/aa_local"}));
        TLIBPluginExit(&plugin);
    });
}

TEST_F(PluginInit, NoFoldersIsNoFailure)
{
    InSandbox([] {
        TLIBPLUGIN plugin;
        // Neither folder exists in a fresh sandbox, and init still succeeds.
        ASSERT_EQ(TLIBPluginInit("group", "group_set", &plugin), 0);
        EXPECT_EQ(plugin.fInitialized, 1);
        EXPECT_TRUE(PluginPaths(plugin).empty());
        EXPECT_EQ(TLIBPluginAction(TLIB_PLUGIN_ACT_PRE, &plugin), 0);
        EXPECT_EQ(TLIBPluginAction(TLIB_PLUGIN_ACT_POST, &plugin), 0);
        // Exit clears the flag and both pointers, so the handle reads as never initialised.
        EXPECT_EQ(TLIBPluginExit(&plugin), 0);
        EXPECT_EQ(plugin.fInitialized, 0);
        EXPECT_EQ(plugin.pPluginList, nullptr);
        EXPECT_EQ(plugin.pArgHash, nullptr);
    });
}

// A failed init is logged with its own code but leaves the caller's
// recorded error as it was, and the handle cleared.
TEST_F(PluginInit, FailuresKeepTheCallersErrorState)
{
    InSandbox([] {
        struct Case {
            const char *what;
            const char *module;
            const char *event;
        } cases[] = {
            {"unknown module", "nosuch", "user_set"},
            {"null module", nullptr, "user_set"},
            {"null event", "user", nullptr},
        };
        for (const Case &c : cases) {
            SCOPED_TRACE(c.what);
            TLIBCErrSetEx(ERR_NO_SUCH_USER, "caller.cpp", 7);
            TLIBPLUGIN plugin;
            // Filling the handle with 0x5a bytes shows that a failed init clears every checked
            // field rather than leaving it as it was.
            memset(&plugin, 0x5a, sizeof(plugin));
            EXPECT_EQ(TLIBPluginInit(c.module, c.event, &plugin), -1);
            EXPECT_EQ(TLIBCErrGet(), ERR_NO_SUCH_USER);
            EXPECT_STREQ(TLIBCErrGetFile(), "caller.cpp");
            EXPECT_EQ(TLIBCErrGetLine(), 7);
            EXPECT_EQ(plugin.fInitialized, 0);
            EXPECT_EQ(plugin.pPluginList, nullptr);
            EXPECT_EQ(plugin.pArgHash, nullptr);
        }
        // A null handle given to init or exit returns -1 without touching the caller's error
        // either.
        EXPECT_EQ(TLIBPluginInit("user", "user_set", nullptr), -1);
        EXPECT_EQ(TLIBPluginExit(nullptr), -1);
        EXPECT_EQ(TLIBCErrGet(), ERR_NO_SUCH_USER);
    });
    // The log line for the unknown module names both the module and the event and carries the init
    // failure code.
    EXPECT_THAT(SyslogLines(),
                ::testing::Contains(::testing::MatchesRegex(
                    "err .*: plugin_init\\.cpp:[0-9]+ Plugin init Failed \\(module nosuch envent "
                    "user_set\\) \\[0x0D00 plugin_init\\.cpp:[0-9]+\\]")));
}

}  // namespace
