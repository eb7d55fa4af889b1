// Running a stage of the plug-ins.
#include "tavo/plugin.h"

#include <stdlib.h>
#include <unistd.h>

#include <string>

#include "core/internal/api_guard.h"
#include "core/internal/err_state.h"
#include "core/internal/plugin_time_limit.h"
#include "core/internal/proc_spawn.h"
#include "core/internal/sz_container.h"
#include "tavo/fileutil.h"
#include "tavo/log.h"
#include "tavo/proc.h"

namespace {

constexpr const char kPluginPath[] =
    "/sbin:/bin:/usr/sbin:/usr/bin:/usr/tavo/sbin:/usr/tavo/bin:/usr/local/sbin:/usr/local/bin";

// The plug-ins see PATH and the arguments only. A failure to build that
// environment ends the child with 1, which fails the stage.
void SetPluginEnvironment(const TLIBPLUGIN &plugin)
{
    if (clearenv() != 0 || setenv("PATH", kPluginPath, 1) != 0)
        _exit(1);
    if (!plugin.pArgHash)
        return;
    bool fSet = tavo::CallNoThrow(false, [&] {
        auto names = tavo::HashKeysInSlotOrder(plugin.pArgHash, 1024);
        if (!names)
            return false;
        for (const std::string &name : *names) {
            const char *szValue = TLIBCSzHashGetValue(plugin.pArgHash, name.c_str());
            if (setenv(name.c_str(), szValue ? szValue : "", 1) != 0)
                return false;
        }
        return true;
    });
    if (!fSet)
        _exit(1);
}

// The stage's child: runs every plug-in in turn; one that is gone, cannot
// run, fails to end or overruns the time limit is logged and the next one
// runs. Never returns.
[[noreturn]] void RunStage(int stage, const TLIBPLUGIN &plugin)
{
    SetPluginEnvironment(plugin);
    const char *szArg = stage == TLIB_PLUGIN_ACT_PRE ? "--pre" : "--post";
    int n = plugin.pPluginList ? plugin.pPluginList->nItem : 0;
    for (int i = 0; i < n; i++) {
        const char *szPlugin = TLIBCSzListGet(plugin.pPluginList, i);
        if (!szPlugin)
            continue;
        bool fGone = !TLIBCFileExist(szPlugin);
        if (fGone)
            TAVO_SETERR(ERR_FILE_NOT_FOUND);
        if (fGone ||
            TLIBCProcTimedExecWithEnv(tavo::kPluginTimeLimitSec, szPlugin, szArg, nullptr) == -1)
            TAVO_LOGERR("Fail to execute service plugin script (%s %d) [0x%04X %s:%d]", szPlugin,
                        stage, TLIBCErrGet(), tavo::ErrFileText(), TLIBCErrGetLine());
    }
    _exit(0);
}

}  // namespace

extern "C" {

int TLIBPluginAction(int stage, PTLIBPLUGIN pPlugin)
{
    tavo::ErrStateKeeper keep;
    if (!pPlugin || (stage != TLIB_PLUGIN_ACT_PRE && stage != TLIB_PLUGIN_ACT_POST)) {
        TAVO_SETERR(ERR_BAD_PARAMETERS);
        TAVO_LOGERR("Plugin action Failed [0x%04X %s:%d]", TLIBCErrGet(), tavo::ErrFileText(),
                    TLIBCErrGetLine());
        return -1;
    }
    if (pPlugin->fInitialized != 1)
        return 0;

    // The stage runs in a child so that our own environment stays as it is.
    tavo::ChildReaping reaping;
    pid_t pid = TLIBCProcForkCloseIO();
    if (pid < 0) {
        TAVO_SETERR(ERR_FORK_FAIL);
        TAVO_LOGERR("Plugin action Failed [0x%04X %s:%d]", TLIBCErrGet(), tavo::ErrFileText(),
                    TLIBCErrGetLine());
        return -1;
    }
    if (pid == 0)
        RunStage(stage, *pPlugin);
    if (tavo::CollectChild(pid, true) != 0) {
        TAVO_SETERR(ERR_UNKNOWN);
        TAVO_LOGERR("Plugin action Failed [0x%04X %s:%d]", TLIBCErrGet(), tavo::ErrFileText(),
                    TLIBCErrGetLine());
        return -1;
    }
    return 0;
}

}  // extern "C"
