// Which of a list of names are existing users (and groups), as stored.
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "accounts/internal/account_cache.h"
#include "accounts/internal/account_files.h"
#include "accounts/internal/account_name.h"
#include "accounts/internal/record_text.h"
#include "core/internal/api_guard.h"
#include "tavo/log.h"
#include "tavo/str.h"

using namespace tavo;
using namespace tavo::accounts;

namespace {

bool JoinedToDomain()
{
    // The result is true only when WINIQuery1 succeeds and reports both the domain flag and the
    // file service flag.
    char szDomain[256] = "";
    int fDomain = 0, fFileService = 0;
    return WINIQuery1(szDomain, sizeof(szDomain), &fDomain, &fFileService) == 0 && fDomain && fFileService;
}

// The first field of a cache line: the name as stored.
std::string StoredName(const std::string &line)
{
    // A line without a colon is returned whole.
    return line.substr(0, line.find(':'));
}

// The names that exist, joined with ",". Nothing with the error state set.
std::optional<std::string> ValidNames(const std::vector<std::string> &names, PTAVOUSERDB pUserDb,
                                      PTAVOGROUPDB pGroupDb)
{
    // Input order is kept. Empty names, nobody, names that are not found and repeats are dropped,
    // so bob, ghost, bob with only bob existing gives "bob".
    std::optional<bool> joined;
    std::set<std::string> seen;
    std::string out;
    for (const std::string &name : names) {
        if (name.empty())
            continue;
        std::string kept;
        // A name starting with @ is a group. It is kept as @ followed by the group's stored name.
        if (name.front() == '@') {
            // Group references need the group cache.
            if (!pGroupDb) {
                TAVO_LOGERR("group [%s] in a user list", name.c_str());
                TAVO_SETERR(ERR_FORMAT_ERROR);
                // A group reference without a group cache fails the whole list.
                return std::nullopt;
            }
            // Group keys have their own length limit, kGroupKeyMax.
            std::optional<std::string> key = NameKey(name.c_str() + 1, kGroupKeyMax);
            if (!key)
                continue;
            std::optional<std::string> line = GetText(pGroupDb->pGRPName, *key);
            if (!line)
                continue;
            kept = "@" + StoredName(*line);
        } else if (EqualsNoCase(name, "nobody")) {
            continue;
        } else {
            std::optional<std::string> key = NameKey(name.c_str());
            if (!key)
                continue;
            std::optional<std::string> line = GetText(pUserDb->pPWDName, *key);
            if (NameKind(name) == AUTH_DOMAIN) {
                // Domain names are dropped unless JoinedToDomain holds. The join is asked at most
                // once per call, at the first domain name.
                if (!joined)
                    joined = JoinedToDomain();
                if (!*joined)
                    continue;
                // Without a list of the domain's users nothing can be
                // checked here: the name is kept as given.
                int32_t listed = 0;
                bool haveList = TLIBCBdbFileSyncTimeGet(pUserDb->pPWDName, kDomainUserFile, &listed) == 0;
                if (haveList && !line)
                    continue;
                // With a sync time recorded, the name must be in the cache and is kept as stored
                // there.
                kept = haveList ? StoredName(*line) : name;
            } else {
                if (!line)
                    continue;
                kept = StoredName(*line);
            }
        }
        std::optional<std::string> keptKey = NameKey(kept.c_str());
        // Repeats are judged by the key of the kept text, so names with the same key are listed
        // once, at their first place.
        if (!keptKey || !seen.insert(*keptKey).second)
            continue;
        if (!out.empty())
            out += ',';
        out += kept;
    }
    return out;
}

int CopyOut(const std::string &text, char **pszList, size_t *pcbList)
{
    void *p = *pszList;
    // TLIBCCheckAndRealloc grows the caller's buffer to hold the text and its terminator. The
    // pointer is written back even on failure, so the caller keeps hold of whatever block it has.
    if (TLIBCCheckAndRealloc(&p, pcbList, text.size() + 1) != 0) {
        *pszList = static_cast<char *>(p);
        return -1;
    }
    *pszList = static_cast<char *>(p);
    // The copy includes the terminator.
    std::memcpy(*pszList, text.c_str(), text.size() + 1);
    return 0;
}

}  // namespace

extern "C" {

int TAVOUserGetValidUserList(const char *const rgszName[], char **pszList, size_t *pcbList)
{
    if (TAVO_BAD_ARG(TAVO_NULL != rgszName) || TAVO_BAD_ARG(TAVO_NULL != pszList) ||
        TAVO_BAD_ARG(TAVO_NULL != pcbList))
        return -1;
    return CallNoThrow(-1, [&] {
        std::vector<std::string> names;
        // rgszName ends at a null pointer.
        for (const char *const *p = rgszName; *p; ++p)
            names.emplace_back(*p);
        std::optional<std::string> valid;
        bool ok = ReadUserCache(kUserNameDb, [&](auto &db) {
            // No group cache is passed, so an @ name fails the call.
            valid = ValidNames(names, db.Get(), nullptr);
            return true;
        });
        // A failed cache read and a failed list both give -1.
        return ok && valid ? CopyOut(*valid, pszList, pcbList) : -1;
    });
}

int TAVOUserGetValidUserList2(const char *szNames, char **pszList, size_t *pcbList, PTAVOGROUPDB pGroupDb,
                              PTAVOUSERDB pUserDb)
{
    if (TAVO_BAD_ARG(TAVO_NULL != szNames) || TAVO_BAD_ARG(TAVO_NULL != pszList) ||
        TAVO_BAD_ARG(TAVO_NULL != pcbList) || TAVO_BAD_ARG(TAVO_NULL != pGroupDb) ||
        TAVO_BAD_ARG(TAVO_NULL != pUserDb))
        return -1;
    return CallNoThrow(-1, [&] {
        std::vector<std::string> names;
        // szNames is split by SplitList. The caller's open caches are used directly, without
        // ReadUserCache.
        for (std::string_view name : SplitList(szNames))
            names.emplace_back(name);
        std::optional<std::string> valid = ValidNames(names, pUserDb, pGroupDb);
        return valid ? CopyOut(*valid, pszList, pcbList) : -1;
    });
}

}  // extern "C"
