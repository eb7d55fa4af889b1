// Stages run the collected plug-ins inside the sandbox; what each plug-in
// saw is written by the plug-in itself into the sandbox's /tmp.
#include "tavo/plugin.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "harness/host_util.h"
#include "harness/sandbox_test.h"
#include "plugin_test_util.h"
#include "tavo/err.h"

namespace {

using tavo_test::PluginScript;
using tavo_test::RecordCall;
using ::testing::Contains;
using ::testing::MatchesRegex;
using ::testing::Not;

// Splits on sep the way getline does: no piece follows a final separator, so "a\nb\n" gives two
// pieces and an empty string gives none. The '\0' split is used to read /proc environ.
std::vector<std::string> Split(const std::string &s, char sep)
{
    std::vector<std::string> out;
    std::string piece;
    std::istringstream in(s);
    while (std::getline(in, piece, sep))
        out.push_back(piece);
    return out;
}

using PluginAction = SandboxTest;

TEST_F(PluginAction, StagesRunEveryPluginInOrder)
{
    // Each plug-in appends its name and stage flag to /tmp/calls, and at each stage the
    // /usr/libexec one must run before the /usr/local one.
    WriteFile("/usr/libexec/user_set/system", PluginScript("echo 1.0", RecordCall("system")), 0755);
    WriteFile("/usr/local/libexec/user_set/local", PluginScript("echo 1.0", RecordCall("local")), 0755);
    InSandbox([] {
        TLIBPLUGIN plugin;
        ASSERT_EQ(TLIBPluginInit("user", "user_set", &plugin), 0);
        EXPECT_EQ(TLIBPluginAction(TLIB_PLUGIN_ACT_PRE, &plugin), 0);
        // Reading the log after each stage shows the full order of calls so far.
        EXPECT_EQ(Split(tavo_test::ReadFile("/tmp/calls"), '\n'),
                  (std::vector<std::string>{"system --pre", "local --pre"}));
        EXPECT_EQ(TLIBPluginAction(TLIB_PLUGIN_ACT_POST, &plugin), 0);
        EXPECT_EQ(Split(tavo_test::ReadFile("/tmp/calls"), '\n'),
                  (std::vector<std::string>{"system --pre", "local --pre", "system --post",
                                            "local --post"}));

        // After Exit the handle runs nothing.
        EXPECT_EQ(TLIBPluginExit(&plugin), 0);
        // Action on a handle after Exit still returns 0, and the call log keeps its four lines.
        EXPECT_EQ(TLIBPluginAction(TLIB_PLUGIN_ACT_PRE, &plugin), 0);
        EXPECT_EQ(Split(tavo_test::ReadFile("/tmp/calls"), '\n').size(), 4u);
    });
}

// A plug-in sees PATH and the handle's arguments, exactly as given: no
// shell ever reads the values, and the caller's environment stays as it is.
TEST_F(PluginAction, EnvironmentHoldsPathAndTheArgumentsOnly)
{
    WriteFile("/usr/libexec/share_set/dump",
              PluginScript("echo 2.0", "cat /proc/$$/environ > /tmp/env"), 0755);
    InSandbox([] {
        // Set in the caller only: it must not reach the plug-in, and it must still be there
        // afterwards.
        setenv("CALLER_ONLY", "1", 1);
        // Spaces, quotes, command substitution and a newline: if any shell read this value,
        // /tmp/pwned would exist.
        const std::string tricky = "a b; $(touch /tmp/pwned) `touch /tmp/pwned` \"q\" 'q'\nline2";
        TLIBPLUGIN plugin;
        ASSERT_EQ(TLIBPluginInit("share", "share_set", &plugin), 0);
        EXPECT_EQ(TLIBPluginSetArg(&plugin, "SHARE_NAME", "old"), 0);
        // A second set of the same name replaces the first, so only SHARE_NAME=public arrives.
        EXPECT_EQ(TLIBPluginSetArg(&plugin, "SHARE_NAME", "public"), 0);
        EXPECT_EQ(TLIBPluginSetArg(&plugin, "SHARE_PATH", tricky.c_str()), 0);
        EXPECT_EQ(TLIBPluginSetArg(&plugin, "ORIGIN_SHARE_NAME", ""), 0);
        EXPECT_EQ(TLIBPluginSetArgInt(&plugin, "RESULT", -1), 0);
        const char *names[] = {"eth0", nullptr, "bond0"};
        // The count stays 3 and entries are numbered from 1. The null entry is skipped, so
        // IFNAME_2 is absent while IFNAME_NUM is 3.
        EXPECT_EQ(TLIBPluginSetArgList(&plugin, "IFNAME", names, 3), 0);
        EXPECT_EQ(TLIBPluginAction(TLIB_PLUGIN_ACT_POST, &plugin), 0);
        TLIBPluginExit(&plugin);

        std::vector<std::string> env = Split(tavo_test::ReadFile("/tmp/env"), '\0');
        // The entries read back are sorted so that they line up with the sorted expected list.
        std::sort(env.begin(), env.end());
        EXPECT_EQ(env, (std::vector<std::string>{
                           "IFNAME_1=eth0",
                           "IFNAME_3=bond0",
                           "IFNAME_NUM=3",
                           "ORIGIN_SHARE_NAME=",
                           "PATH=/sbin:/bin:/usr/sbin:/usr/bin:/usr/tavo/sbin:/usr/tavo/bin:"
                           "/usr/local/sbin:/usr/local/bin",
                           "RESULT=-1",
                           "SHARE_NAME=public",
                           "SHARE_PATH=" + tricky,
                       }));
        EXPECT_NE(access("/tmp/pwned", F_OK), 0);
        EXPECT_STREQ(getenv("CALLER_ONLY"), "1");
        EXPECT_EQ(getenv("SHARE_NAME"), nullptr);
    });
}

TEST_F(PluginAction, RefusedArgumentsKeepTheCallersErrorState)
{
    InSandbox([] {
        TLIBPLUGIN plugin;
        ASSERT_EQ(TLIBPluginInit("user", "user_set", &plugin), 0);
        // A zero-filled handle that was never passed to init.
        TLIBPLUGIN uninitialised{};
        const char *one[] = {"x"};
        struct Case {
            const char *what;
            std::function<int()> call;
        } cases[] = {
            {"empty name", [&] { return TLIBPluginSetArg(&plugin, "", "v"); }},
            {"name with =", [&] { return TLIBPluginSetArg(&plugin, "A=B", "v"); }},
            {"null value", [&] { return TLIBPluginSetArg(&plugin, "A", nullptr); }},
            {"null handle", [&] { return TLIBPluginSetArgInt(nullptr, "A", 1); }},
            {"uninitialised handle", [&] { return TLIBPluginSetArg(&uninitialised, "A", "v"); }},
            {"negative count", [&] { return TLIBPluginSetArgList(&plugin, "L", one, -1); }},
            {"null texts", [&] { return TLIBPluginSetArgList(&plugin, "L", nullptr, 1); }},
        };
        for (const Case &c : cases) {
            SCOPED_TRACE(c.what);
            // Each case starts from an error set by the caller; a refused argument returns -1
            // without replacing that code or its file.
            TLIBCErrSetEx(ERR_NO_SUCH_GROUP, "caller.cpp", 9);
            EXPECT_EQ(c.call(), -1);
            EXPECT_EQ(TLIBCErrGet(), ERR_NO_SUCH_GROUP);
            EXPECT_STREQ(TLIBCErrGetFile(), "caller.cpp");
        }
        // None of the refused calls stored anything under A.
        EXPECT_EQ(TLIBCSzHashGetValue(plugin.pArgHash, "A"), nullptr);
        TLIBPluginExit(&plugin);
    });
}

// A plug-in that fails, overruns the time limit or is gone is logged; the
// others still run and the stage succeeds.
TEST_F(PluginAction, BadPluginsDoNotStopTheStage)
{
    // hanging outruns the time limit, failing exits 3 after its probe, vanishing is deleted
    // between init and action, and good records its call.
    WriteFile("/usr/libexec/group_set/hanging", PluginScript("echo 1.0", "sleep 10"), 0755);
    WriteFile("/usr/libexec/group_set/failing", PluginScript("echo 1.0", "exit 3"), 0755);
    WriteFile("/usr/libexec/group_set/vanishing", PluginScript("echo 1.0", RecordCall("vanishing")),
              0755);
    WriteFile("/usr/local/libexec/group_set/good", PluginScript("echo 1.0", RecordCall("good")),
              0755);
    InSandbox([] {
        TLIBPLUGIN plugin;
        ASSERT_EQ(TLIBPluginInit("group", "group_set", &plugin), 0);
        // All four are collected, because vanishing still exists at init.
        ASSERT_EQ(plugin.pPluginList->nItem, 4);
        ASSERT_EQ(unlink("/usr/libexec/group_set/vanishing"), 0);
        TLIBCErrSet(ERR_SUCCESS);
        EXPECT_EQ(TLIBPluginAction(TLIB_PLUGIN_ACT_PRE, &plugin), 0);
        // The stage returns 0 and records no error despite the three bad plug-ins.
        EXPECT_EQ(TLIBCErrGet(), ERR_SUCCESS);
        EXPECT_EQ(tavo_test::ReadFile("/tmp/calls"), "good --pre\n");
        TLIBPluginExit(&plugin);
    });
    std::vector<std::string> lines = SyslogLines();
    // The hanging and vanishing plug-ins each leave a failure line with a different code and
    // source file, while failing leaves none.
    const std::string failLine =
        "err .*: plugin_action\\.cpp:[0-9]+ Fail to execute service plugin script ";
    EXPECT_THAT(lines, Contains(MatchesRegex(failLine + "\\(/usr/libexec/group_set/hanging 4\\) "
                                                        "\\[0x2E00 proc_exec\\.cpp:[0-9]+\\]")));
    EXPECT_THAT(lines, Contains(MatchesRegex(failLine + "\\(/usr/libexec/group_set/vanishing 4\\) "
                                                        "\\[0x0700 plugin_action\\.cpp:[0-9]+\\]")));
    // The exit status of a plug-in that ran is not looked at.
    EXPECT_THAT(lines, Not(Contains(MatchesRegex(".*failing.*"))));
}

TEST_F(PluginAction, BadStageOrHandle)
{
    WriteFile("/usr/libexec/user_set/record", PluginScript("echo 1.0", RecordCall("record")), 0755);
    InSandbox([] {
        TLIBPLUGIN plugin;
        ASSERT_EQ(TLIBPluginInit("user", "user_set", &plugin), 0);
        // Each refused stage number returns -1, keeps the caller's error code and logs a failure
        // line; no plug-in runs.
        for (int stage : {0, 3, 6}) {
            SCOPED_TRACE(stage);
            TLIBCErrSetEx(ERR_NO_SUCH_USER, "caller.cpp", 7);
            EXPECT_EQ(TLIBPluginAction(stage, &plugin), -1);
            EXPECT_EQ(TLIBCErrGet(), ERR_NO_SUCH_USER);
        }
        EXPECT_EQ(TLIBPluginAction(TLIB_PLUGIN_ACT_PRE, nullptr), -1);
        EXPECT_NE(access("/tmp/calls", F_OK), 0);

        // A handle that was never initialised runs nothing.
        TLIBPLUGIN uninitialised{};
        // A zero-filled handle returns 0 and runs nothing, unlike a null handle, which gives -1.
        EXPECT_EQ(TLIBPluginAction(TLIB_PLUGIN_ACT_PRE, &uninitialised), 0);
        EXPECT_NE(access("/tmp/calls", F_OK), 0);
        TLIBPluginExit(&plugin);
    });
    EXPECT_THAT(SyslogLines(), Contains(MatchesRegex("err .*: plugin_action\\.cpp:[0-9]+ Plugin action "
                                                     "Failed \\[0x0D00 plugin_action\\.cpp:[0-9]+\\]")));
}

// A caller that lets the kernel reap its children still learns how the
// stage ended.
TEST_F(PluginAction, CallerIgnoringChildExitsKeepsItsSetting)
{
    WriteFile("/usr/libexec/service/record", PluginScript("echo 1.0", RecordCall("record")), 0755);
    InSandbox([] {
        // With SIGCHLD ignored, the kernel reaps children itself. The stage must still return 0
        // and run the plug-in, and the caller's setting must still be SIG_IGN afterwards.
        signal(SIGCHLD, SIG_IGN);
        TLIBPLUGIN plugin;
        ASSERT_EQ(TLIBPluginInit("service", "service", &plugin), 0);
        EXPECT_EQ(tavo_test::PluginPaths(plugin).size(), 1u);
        EXPECT_EQ(TLIBPluginAction(TLIB_PLUGIN_ACT_POST, &plugin), 0);
        EXPECT_EQ(tavo_test::ReadFile("/tmp/calls"), "record --post\n");
        TLIBPluginExit(&plugin);
        struct sigaction sa;
        sigaction(SIGCHLD, nullptr, &sa);
        EXPECT_EQ(sa.sa_handler, SIG_IGN);
        // Restores the default so that later code in the sandbox does not inherit the ignored
        // signal.
        signal(SIGCHLD, SIG_DFL);
    });
}

}  // namespace
