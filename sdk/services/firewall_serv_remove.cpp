// Removing a service record from the rules of the firewall rule files.
#include <dirent.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "core/internal/api_guard.h"
#include "core/internal/err_state.h"
#include "core/internal/sz_container.h"
#include "tavo/conf.h"
#include "tavo/log.h"
#include "tavo/service.h"

using namespace tavo;

namespace {

constexpr std::string_view kRulePrefix = "RULE";
// Only a ports value starting with this prefix lists service records; rules with any other form
// are left alone.
constexpr std::string_view kServicePorts = "SYS:";

// Adds the error code, file text and line from the error state to a log line; the format and
// ERRARGS must be used together.
#define ERRSTATE "[0x%04X %s:%d]"
#define ERRARGS TLIBCErrGet(), ErrFileText(), TLIBCErrGetLine()

// The non-empty items of a list separated by ",".
std::vector<std::string> SplitItems(std::string_view list)
{
    std::vector<std::string> items;
    // For example, ",a,,b," yields "a" and "b": the empty pieces before, between and after commas
    // are dropped.
    while (!list.empty()) {
        size_t comma = list.find(',');
        std::string_view item = list.substr(0, comma);
        if (!item.empty())
            items.emplace_back(item);
        // With no comma left, the rest was the last item and the loop ends.
        list = comma == std::string_view::npos ? std::string_view() : list.substr(comma + 1);
    }
    return items;
}

// Takes the record out of the rule's ports; the rule goes when no record
// is left. False when the file could not be changed.
bool RemoveFromRule(const char *szPath, const char *szSection, const char *szPorts, const char *szRecord)
{
    std::string_view ports(szPorts);
    if (ports.substr(0, kServicePorts.size()) != kServicePorts)
        return true;  // ports of another form
    std::vector<std::string> items = SplitItems(ports.substr(kServicePorts.size()));
    // A "SYS:" value without items is logged and kept as it is, not counted as a failure.
    if (items.empty()) {
        TAVO_LOGERR("failed to strtok [%s]" ERRSTATE, szPorts, ERRARGS);
        return true;
    }
    size_t before = items.size();
    // Every copy of the record goes, so duplicates are removed together; if none was listed, the
    // file is left untouched.
    std::erase(items, std::string(szRecord));
    if (items.size() == before)
        return true;
    // Once the last record is gone, the whole section is removed instead of keeping an empty
    // "SYS:" list.
    if (items.empty())
        return TLIBCFileRemoveSection(szPath, szSection) >= 0;
    // For example, removing "b" from "SYS:a,b,c" writes ports=SYS:a,c, and the remaining items
    // keep their order.
    std::string value(kServicePorts);
    for (size_t i = 0; i < items.size(); ++i)
        value.append(i ? "," : "").append(items[i]);
    return TLIBCFileSetSectionValue(szPath, szSection, "ports", value.c_str(), "%s=%s\n") == 0;
}

bool RemoveFromRuleFile(const char *szPath, const char *szRecord)
{
    SzListPtr sections(TLIBCSzListAlloc(1024));
    if (!sections) {
        TAVO_SETERR(ERR_OUT_OF_MEMORY);
        TAVO_LOGERR("Failed to TLIBCSzListAlloc" ERRSTATE, ERRARGS);
        return false;
    }
    int n = WithAddress(sections, [&](PTLIBSZLIST *pp) { return TLIBCFileEnumSection(szPath, pp); });
    if (n < 0) {
        TAVO_LOGERR("Failed to TLIBCFileEnumSection" ERRSTATE, ERRARGS);
        return false;
    }
    // A file with no sections counts as a failure and stops the whole removal, as does one whose
    // sections cannot be listed.
    if (n == 0) {
        TAVO_LOGERR("No sections in firewall configure file!" ERRSTATE, ERRARGS);
        return false;
    }
    SzHashPtr keys(TLIBCSzHashAlloc(1024));
    if (!keys) {
        TAVO_LOGERR("failed to TLIBCSzHashAlloc" ERRSTATE, ERRARGS);
        return false;
    }
    for (int i = 0; i < sections->nItem; ++i) {
        const char *szSection = TLIBCSzListGet(sections.get(), i);
        if (!szSection) {
            TAVO_LOGERR("section name is NULL" ERRSTATE, ERRARGS);
            continue;
        }
        // The one hash is reused for every section, so it is emptied first; otherwise keys of an
        // earlier section would stay in it.
        TLIBCSzHashRemoveAll(keys.get());
        int fields = WithAddress(keys, [&](PTLIBSZHASH *pp) { return TLIBCFileGetSection(szPath, szSection, pp); });
        // A section that cannot be read or has no fields is logged and skipped. The read happens
        // before the name check, so this holds for non-rule sections too.
        if (fields <= 0) {
            TAVO_LOGERR("failed to TLIBCFileGetSection, path: %s, section name: %s, nFields: %d" ERRSTATE, szPath,
                        szSection, fields, ERRARGS);
            continue;
        }
        if (std::string_view(szSection).substr(0, kRulePrefix.size()) != kRulePrefix)
            continue;
        const char *szPorts = TLIBCSzHashGetValue(keys.get(), "ports");
        // The first rule that cannot be rewritten stops the walk; changes already made to this and
        // earlier files stay.
        if (szPorts && !RemoveFromRule(szPath, szSection, szPorts, szRecord))
            return false;
    }
    return true;
}

}  // namespace

// Removes szRecord from the "SYS:" ports of every RULE section in every file of the firewall
// directory, in alphasort order; 0 on success, -1 with the error set.
extern "C" int TAVOFirewallServRemoveRec(const char *szRecord)
{
    if (!szRecord) {
        TAVO_SETERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    return CallNoThrow(-1, [&] {
        struct dirent **rgEntry = nullptr;
        int n = scandir(TAVO_FIREWALL_DIR, &rgEntry, nullptr, alphasort);
        if (n < 0) {
            TAVO_SETERR(ERR_OPEN_FAILED);
            return -1;
        }
        std::vector<std::string> names;
        // Each entry is freed as its name is copied, so the scandir array is released before any
        // file is touched and no later return can leak it.
        for (int i = 0; i < n; ++i) {
            if (strcmp(rgEntry[i]->d_name, ".") != 0 && strcmp(rgEntry[i]->d_name, "..") != 0)
                names.emplace_back(rgEntry[i]->d_name);
            std::free(rgEntry[i]);
        }
        std::free(rgEntry);
        // A directory holding only "." and ".." counts as having no files.
        if (names.empty()) {
            TAVO_SETERR(ERR_FILE_NOT_FOUND);
            return -1;
        }
        for (const std::string &name : names) {
            std::string path = std::string(TAVO_FIREWALL_DIR "/") + name;
            if (!RemoveFromRuleFile(path.c_str(), szRecord))
                return -1;
        }
        return 0;
    });
}
