// Arguments of the plug-ins: entries of their environment.
#include "tavo/plugin.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "core/internal/api_guard.h"
#include "core/internal/err_state.h"
#include "tavo/log.h"

namespace {

// An environment entry's name cannot hold "=": the stage's child could
// not set it and the whole stage would fail.
bool SetArg(PTLIBPLUGIN pPlugin, const char *szName, const char *szValue)
{
    // An empty name or a null value is refused as well; the checks run left to right and stop at
    // the first failure, so no later check reads through a null pointer.
    if (TAVO_BAD_ARG(TAVO_NULL != pPlugin) || TAVO_BAD_ARG(TAVO_NULL != pPlugin->pArgHash) ||
        TAVO_BAD_ARG(TAVO_NULL != szName) || TAVO_BAD_ARG(0 != *szName) ||
        TAVO_BAD_ARG(TAVO_NULL == strchr(szName, '=')) || TAVO_BAD_ARG(TAVO_NULL != szValue))
        return false;
    if (TLIBCSzHashSetValue(&pPlugin->pArgHash, szName, szValue) < 0) {
        TAVO_LOGERR("Plugin set argument failed (%s) [0x%04X %s:%d]", szName, TLIBCErrGet(),
                    tavo::ErrFileText(), TLIBCErrGetLine());
        return false;
    }
    return true;
}

std::string Numbered(const char *szName, const char *szSuffix)
{
    return std::string(szName) + "_" + szSuffix;
}

}  // namespace

extern "C" {

int TLIBPluginSetArg(PTLIBPLUGIN pPlugin, const char *szName, const char *szValue)
{
    tavo::ErrStateKeeper keep;
    return SetArg(pPlugin, szName, szValue) ? 0 : -1;
}

int TLIBPluginSetArgInt(PTLIBPLUGIN pPlugin, const char *szName, int value)
{
    tavo::ErrStateKeeper keep;
    // Sixteen bytes hold any 32-bit int: "-2147483648" is eleven characters plus the terminator.
    char sz[16];
    snprintf(sz, sizeof(sz), "%d", value);
    return SetArg(pPlugin, szName, sz) ? 0 : -1;
}

int TLIBPluginSetArgList(PTLIBPLUGIN pPlugin, const char *szName, const char *const *rgszText,
                         int cText)
{
    tavo::ErrStateKeeper keep;
    // The name is checked here because Numbered builds a std::string from it before SetArg sees
    // it; rgszText may be null only when cText is 0.
    if (TAVO_BAD_ARG(TAVO_NULL != szName) || TAVO_BAD_ARG(0 <= cText) ||
        TAVO_BAD_ARG(TAVO_NULL != rgszText || 0 == cText))
        return -1;
    return tavo::CallNoThrow(-1, [&] {
        // NUM counts every slot, including null ones skipped below: {"a", null, "c"} under X gives
        // X_NUM=3, X_1=a, X_3=c and no X_2. A failure partway leaves the earlier entries set.
        if (!SetArg(pPlugin, Numbered(szName, "NUM").c_str(), std::to_string(cText).c_str()))
            return -1;
        for (int i = 0; i < cText; i++) {
            if (!rgszText[i])
                continue;
            // Numbering starts at 1, so slot 0 becomes X_1.
            std::string name = Numbered(szName, std::to_string(i + 1).c_str());
            if (!SetArg(pPlugin, name.c_str(), rgszText[i]))
                return -1;
        }
        return 0;
    });
}

}  // extern "C"
