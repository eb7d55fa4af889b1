// Assigning free user and group ids: the first id after the last one
// assigned whose key is not in the cache, wrapping within the range.
#include <string>

#include "accounts/internal/account_files.h"
#include "accounts/internal/account_name.h"
#include "accounts/internal/id_assign.h"
#include "accounts/internal/record_text.h"
#include "core/internal/api_guard.h"
#include "tavo/log.h"

using namespace tavo;
using namespace tavo::accounts;

namespace {

// The id after the last assigned one (or after the highest in use).
bool StartAfterLast(PTAVOBDB pIds, std::string_view currentKey, int64_t *pStart)
{
    if (std::optional<int32_t> current = GetInt32(pIds, currentKey)) {
        *pStart = static_cast<int64_t>(*current) + 1;
        return true;
    }
    if (TLIBCErrGet() != ERR_KEY_NOT_FOUND) {
        TAVO_SETERR(ERR_BDB_GET_FAILED);
        return false;
    }
    std::string key;
    if (!LastKey(pIds, key)) {
        if (TLIBCErrGet() != ERR_BDB_CURSOR_FINISH) {
            TAVO_SETERR(ERR_BDB_GET_FAILED);
            return false;
        }
        *pStart = 0;
        return true;
    }
    std::optional<uint32_t> highest = IdOfKey(key);
    *pStart = highest ? static_cast<int64_t>(*highest) + 1 : 0;
    return true;
}

// The first id from start on (within first..last, wrapping) that no key
// holds. 1 found, 0 all taken, -1 on a read error.
int ProbeFree(PTAVOBDB pIds, int64_t start, int first, int last, int32_t *pId)
{
    if (start <= first || start > last)
        start = first;
    const int64_t span = static_cast<int64_t>(last) - first + 1;
    for (int64_t i = 0; i < span; ++i) {
        int32_t id = static_cast<int32_t>(first + (start - first + i) % span);
        if (GetText(pIds, IdKey(static_cast<uint32_t>(id))))
            continue;
        if (TLIBCErrGet() != ERR_KEY_NOT_FOUND) {
            TAVO_SETERR(ERR_BDB_GET_FAILED);
            return -1;
        }
        *pId = id;
        return 1;
    }
    return 0;
}

}  // namespace

namespace tavo::accounts {

bool FreeGroupId(PTAVOGROUPDB pGroupDb, int32_t *pGid)
{
    int64_t start = 0;
    if (!StartAfterLast(pGroupDb->pGRPGID, kCurrentGidKey, &start))
        return false;
    int r = ProbeFree(pGroupDb->pGRPGID, start, kGidFirst, kGidLast, pGid);
    if (r == 0)
        TAVO_SETERR(ERR_TOO_MANY_GROUPS);
    return r == 1;
}

}  // namespace tavo::accounts

extern "C" int TAVOUserGetFreeUid(PTAVOUSERDB pUserDb, int32_t *pUid)
{
    if (TAVO_BAD_ARG(TAVO_NULL != pUserDb) || TAVO_BAD_ARG(TAVO_NULL != pUid))
        return -1;
    return CallNoThrow(-1, [&] {
        int64_t start = 0;
        if (!StartAfterLast(pUserDb->pPWDUID, kCurrentUidKey, &start))
            return -1;
        int r = ProbeFree(pUserDb->pPWDUID, start, kUidFirst, kUidLast, pUid);
        if (r == 0)
            TAVO_SETERR(ERR_TOO_MANY_USERS);
        return r == 1 ? 0 : -1;
    });
}
