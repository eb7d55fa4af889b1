// Plug-ins for the plug-in hook tests: small shell scripts that answer the
// version probe with a given snippet and do something else at a stage.
#ifndef TAVO_TESTS_PLUGIN_TEST_UTIL_H
#define TAVO_TESTS_PLUGIN_TEST_UTIL_H

#include <algorithm>
#include <string>
#include <vector>

#include "tavo/plugin.h"

namespace tavo_test {

// The script's text: `probe` runs for "--sdk-mod-ver", `stage` otherwise.
inline std::string PluginScript(const std::string &probe, const std::string &stage = ":")
{
    return "#!/bin/sh\n"
           "if [ \"$1\" = --sdk-mod-ver ]; then\n" +
           probe + "\nexit 0\nfi\n" + stage + "\n";
}

// A stage that appends "<name> <argument>" to /tmp/calls.
inline std::string RecordCall(const std::string &name)
{
    return "echo \"" + name + " $1\" >> /tmp/calls";
}

inline std::vector<std::string> PluginPaths(const TLIBPLUGIN &plugin)
{
    std::vector<std::string> out;
    for (int i = 0; plugin.pPluginList && i < plugin.pPluginList->nItem; i++)
        out.emplace_back(TLIBCSzListGet(plugin.pPluginList, i));
    return out;
}

inline std::vector<std::string> Sorted(std::vector<std::string> v)
{
    std::sort(v.begin(), v.end());
    return v;
}

}  // namespace tavo_test

#endif
