// Listing groups, and the members of a group.
#include <string>

#include "accounts/internal/account_cache.h"
#include "accounts/internal/account_files.h"
#include "accounts/internal/account_name.h"
#include "core/internal/api_guard.h"
#include "core/internal/malloc_ptr.h"
#include "tavo/log.h"

using namespace tavo;
using namespace tavo::accounts;

namespace {

constexpr int32_t kSystemGidLast = 65535;
constexpr int32_t kListedSystemGid = 102;

// Frees whatever record it holds when the scope ends; TAVOGroupDBUnpack frees the record it
// replaces, so one owner serves the whole loop.
struct GroupOwner {
    PTAVOGROUP p = nullptr;
    ~GroupOwner() { TAVOGroupFree(p); }
};

// The group's authType must be in mask. Gid 0 is listed only for "root". A local group with a gid
// from 0 to kSystemGidLast, other than -1, is listed only when it is "users", "administrators" or
// kListedSystemGid; for example, local "staff" with gid 1000 is hidden, and gid 70000 is listed.
bool IsListed(const TAVOGROUP &g, int mask)
{
    if (!(mask & g.authType))
        return false;
    if (g.nGid == 0 && !EqualsNoCase(g.szName, "root"))
        return false;
    if (g.authType == AUTH_LOCAL && g.nGid != -1 && g.nGid <= kSystemGidLast)
        return std::string_view(g.szName) == "users" || EqualsNoCase(g.szName, "administrators") ||
               g.nGid == kListedSystemGid;
    return true;
}

}  // namespace

extern "C" {

// Appends the listed names to an existing list and returns how many were pushed, or -1.
int TAVOGroupEnum(PTLIBSZLIST *ppList, int mask)
{
    if (TAVO_BAD_ARG(TAVO_NULL != ppList) || TAVO_BAD_ARG(TAVO_NULL != *ppList))
        return -1;
    if (!(mask & (AUTH_LOCAL | AUTH_DOMAIN | AUTH_LDAP))) {
        TAVO_SETERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    return CallNoThrow(-1, [&] {
        int count = 0;
        bool ok = ReadGroupCache(kGroupNameDb, [&](auto &db) {
            // The cursor starts at the first record and is switched to NEXT after each read, so
            // each record is read once.
            if (TLIBCBdbCursorSetType(db->pGRPName, TAVOBDB_CURSOR_FIRST) != 0)
                return false;
            GroupOwner group;
            for (;;) {
                if (TAVOGroupDBGetByCursor(db.Get(), &group.p) != 0) {
                    // The end of the cursor is the normal way out of the loop; any other read
                    // error fails the enumeration.
                    if (TLIBCErrGet() == ERR_BDB_CURSOR_FINISH)
                        return true;
                    TAVO_LOGERR("TAVOGroupDBGetByCursor error. tavoerr=0x%04X", TLIBCErrGet());
                    TAVO_SETERR(ERR_ENUM_FAIL);
                    return false;
                }
                db->pGRPName->dbCursor = TAVOBDB_CURSOR_NEXT;
                if (!IsListed(*group.p, mask))
                    continue;
                if (TLIBCSzListPush(ppList, group.p->szName) < 0) {
                    TAVO_LOGERR("TLIBCSzListPush error. tavoerr=0x%04X", TLIBCErrGet());
                    return false;
                }
                ++count;
            }
        });
        return ok ? count : -1;
    });
}

int TAVOGroupListMember(const char *szGroup, PTLIBSZLIST *ppList)
{
    if (TAVO_BAD_ARG(TAVO_NULL != szGroup) || TAVO_BAD_ARG(TAVO_NULL != ppList) || TAVO_BAD_ARG(TAVO_NULL != *ppList))
        return -1;
    return CallNoThrow(-1, [&] {
        // "users" is answered with every local user rather than with the members stored in the
        // record.
        if (EqualsNoCase(szGroup, "users"))
            return TAVOUserEnum(ppList, AUTH_LOCAL) < 0 ? -1 : 0;
        GroupOwner group;
        if (TAVOGroupGet(szGroup, &group.p) != 0)
            return -1;
        char *szValid = nullptr;
        size_t cbValid = 0;
        // Only members that exist as users are kept; the returned buffer is owned by valid, so it
        // is freed on both paths.
        int r = TAVOUserGetValidUserList(group.p->rgszMem, &szValid, &cbValid);
        MallocPtr<char> valid(szValid);
        if (r != 0)
            return -1;
        // The filtered list is split and each name is pushed in order; a push failure returns -1
        // with the names already pushed left in the list.
        for (std::string_view name : SplitList(szValid)) {
            if (TLIBCSzListPush(ppList, std::string(name).c_str()) < 0)
                return -1;
        }
        return 0;
    });
}

}  // extern "C"
