// Looking a group up: local names through the group cache, domain and
// LDAP names through the name service.
#include <grp.h>

#include <cerrno>
#include <string>
#include <vector>

#include "accounts/internal/account_cache.h"
#include "accounts/internal/account_name.h"
#include "accounts/internal/record_text.h"
#include "core/internal/api_guard.h"
#include "tavo/log.h"

using namespace tavo;
using namespace tavo::accounts;

namespace {

// First buffer size handed to getgrnam_r; it is doubled each time the call answers ERANGE.
constexpr size_t kGrBufFirst = 65536;
// The doubling gives up once the size passes this: 65536 doubles to 0x10000000 after twelve steps,
// so the largest buffer tried is 0x10000000 bytes, over thirteen attempts.
constexpr size_t kBufLimit = 0x10000000;

int NssGroupGet(const char *szName, PTAVOGROUP *ppGroup)
{
    struct group gr;
    std::vector<char> buf;
    for (size_t cb = kGrBufFirst;; cb *= 2) {
        if (cb > kBufLimit) {
            TAVO_LOGERR("getgrnam_r failed. [%s]. Too many buffer needed.", szName);
            TAVO_SETERR(ERR_OUT_OF_MEMORY);
            return -1;
        }
        buf.assign(cb, '\0');
        struct group *pFound = nullptr;
        int err = getgrnam_r(szName, &gr, buf.data(), buf.size(), &pFound);
        // ERANGE means the record did not fit, so the loop retries with twice the buffer.
        if (err == ERANGE)
            continue;
        // A zero result with no record means the name is unknown (ERR_NO_SUCH_GROUP); any other
        // error code maps to ERR_SYS_UNKNOWN.
        if (err != 0 || !pFound) {
            TAVO_SETERR(err == 0 ? ERR_NO_SUCH_GROUP : ERR_SYS_UNKNOWN);
            return -1;
        }
        break;
    }
    PTAVOGROUP pGroup = nullptr;
    // The strings in gr point into buf, so the group is built here while buf is still alive.
    if (TAVOGroupAlloc2(gr.gr_name, static_cast<int32_t>(gr.gr_gid), gr.gr_mem, NameKind(szName), &pGroup) != 0) {
        TAVO_LOGERR("TAVOGroupAlloc2 failed. tavoerr=0x%04X", TLIBCErrGet());
        return -1;
    }
    // The caller's previous group is released only after the new one was built, so a failed
    // allocation leaves *ppGroup as it was.
    TAVOGroupFree(*ppGroup);
    *ppGroup = pGroup;
    return 0;
}

}  // namespace

extern "C" {

int TAVOGroupGet(const char *szName, PTAVOGROUP *ppGroup)
{
    if (TAVO_BAD_ARG(TAVO_NULL != szName) || TAVO_BAD_ARG(TAVO_NULL != ppGroup))
        return -1;
    return CallNoThrow(-1, [&] {
        // Only local names are read from the group cache; every other kind goes through the name
        // service.
        if (NameKind(szName) != AUTH_LOCAL)
            return NssGroupGet(szName, ppGroup);
        std::optional<std::string> key = NameKey(szName, kGroupKeyMax);
        if (!key)
            return -1;
        int result = -1;
        bool ok = ReadGroupCache(kGroupNameDb, [&](auto &db) {
            std::optional<std::string> line = GetText(db->pGRPName, *key);
            if (!line) {
                // A missing key becomes ERR_NO_SUCH_GROUP; any other read error keeps its own
                // code.
                if (TLIBCErrGet() == ERR_KEY_NOT_FOUND)
                    TAVO_SETERR(ERR_NO_SUCH_GROUP);
                return false;
            }
            result = TAVOGroupDBUnpack(line->c_str(), ppGroup);
            return true;
        });
        return ok ? result : -1;
    });
}

int TAVOGroupGetGID(const char *szName, int32_t *pGid)
{
    if (TAVO_BAD_ARG(TAVO_NULL != szName) || TAVO_BAD_ARG(TAVO_NULL != pGid))
        return -1;
    PTAVOGROUP pGroup = nullptr;
    if (TAVOGroupGet(szName, &pGroup) != 0)
        return -1;
    int32_t gid = pGroup->nGid;
    TAVOGroupFree(pGroup);
    // A record with gid -1 counts as no group.
    if (gid == -1) {
        TAVO_SETERR(ERR_NO_SUCH_GROUP);
        return -1;
    }
    *pGid = gid;
    return 0;
}

}  // extern "C"
