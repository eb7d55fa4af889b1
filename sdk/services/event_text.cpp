// Rendering the text of an event from the event text files.
#include <cstdio>

#include "core/internal/sz_container.h"
#include "services/internal/event_log.h"
#include "tavo/conf.h"
#include "tavo/list.h"
#include "tavo/log.h"

#undef TAVO_LOG_UNIT
#define TAVO_LOG_UNIT "log_event_text"

namespace tavo {

namespace {

// Templates by event key, for the life of the process, whatever the
// language; a key the file lacks is kept with an empty template so that
// the file is not read again for it.
PTLIBSZHASH g_templates = nullptr;

// Puts each argument in place of the first "@1" to "@4" of the template,
// in one pass: the text of an argument is never searched for placeholders,
// and nothing in template or arguments is ever taken as a format.
std::string Substitute(std::string_view tmpl, const std::array<std::string, 4> &args)
{
    std::string out;
    size_t cb = tmpl.size();
    for (const std::string &arg : args)
        cb += arg.size();
    out.reserve(cb);
    bool used[4] = {};
    for (size_t i = 0; i < tmpl.size(); ++i) {
        if (tmpl[i] == '@' && i + 1 < tmpl.size() && tmpl[i + 1] >= '1' && tmpl[i + 1] <= '4') {
            size_t n = static_cast<size_t>(tmpl[i + 1] - '1');
            if (!used[n] && !args[n].empty()) {
                used[n] = true;
                out += args[n];
                ++i;
                continue;
            }
        }
        out += tmpl[i];
    }
    return out;
}

}  // namespace

std::optional<std::string> EventTextRender(uint32_t code, const char *szLang, const std::array<std::string, 4> &args)
{
    char szPath[128];
    char szKey[9];
    char szSection[9];
    std::snprintf(szPath, sizeof szPath, "/usr/tavo/tavosdk/texts/%s/events", szLang);
    std::snprintf(szKey, sizeof szKey, "%lX", static_cast<unsigned long>(code));
    std::snprintf(szSection, sizeof szSection, "%lX", static_cast<unsigned long>(code & 0xFFF00000u));

    if (!g_templates) {
        g_templates = TLIBCSzHashAlloc(2048);
        if (!g_templates) {
            TAVO_LOGERR("malloc event hash failed");
            return std::nullopt;
        }
    }
    const char *szTemplate = TLIBCSzHashGetValue(g_templates, szKey);
    if (!szTemplate) {
        // Read apart first: the cache's own count cannot tell whether the
        // section was there.
        SzHashPtr section(TLIBCSzHashAlloc(2048));
        if (!section) {
            TAVO_LOGERR("malloc event hash failed");
            return std::nullopt;
        }
        if (WithAddress(section, [&](PTLIBSZHASH *pp) { return TLIBCFileGetSection(szPath, szSection, pp); }) <= 0) {
            TAVO_LOGERR("section %s not found in %s", szSection, szPath);
            return std::nullopt;
        }
        std::optional<std::vector<std::string>> keys = HashKeysInSlotOrder(section.get());
        if (!keys)
            return std::nullopt;
        for (const std::string &key : *keys)
            TLIBCSzHashSetValue(&g_templates, key.c_str(), TLIBCSzHashGetValue(section.get(), key.c_str()));
        szTemplate = TLIBCSzHashGetValue(g_templates, szKey);
        if (!szTemplate) {
            TLIBCSzHashSetValue(&g_templates, szKey, "");
            TAVO_LOGERR("event %s not found in %s", szKey, szSection);
            return std::nullopt;
        }
    }
    if (!*szTemplate)
        return std::nullopt;
    return Substitute(szTemplate, args);
}

}  // namespace tavo
