// Listing users: names by kind, and the local users with their ids.
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>

#include "accounts/internal/account_cache.h"
#include "accounts/internal/account_files.h"
#include "accounts/internal/account_name.h"
#include "accounts/internal/record_text.h"
#include "core/internal/api_guard.h"
#include "core/internal/key_line.h"
#include "core/internal/line_reader.h"
#include "core/internal/named_lock_guard.h"
#include "tavo/conf.h"
#include "tavo/lock.h"
#include "tavo/log.h"

using namespace tavo;
using namespace tavo::accounts;

namespace {

constexpr uint32_t kSmbReadLock = TLIB_LOCK_SMB | 0x5;

// Whether a cache record of this name and uid is listed for mask.
bool IsListed(std::string_view name, int32_t uid, int mask, bool fGuestOff)
{
    AUTH_TYPE kind = NameKind(name);
    // A record whose kind is not in mask is left out.
    if (!(mask & kind))
        return false;
    // Uid 0 is listed only under the name root; for example a toor line with uid 0 is dropped.
    if (uid == 0 && !EqualsNoCase(name, "root"))
        return false;
    // Records with uid -1, such as domain and LDAP names, skip these uid checks.
    if (kind == AUTH_LOCAL && uid != -1) {
        // A local system uid below kUidFirst is hidden unless it is kReservedUid.
        if (uid < kUidFirst && uid != kReservedUid)
            return false;
        if (uid == kGuestUid && fGuestOff)
            return false;
    }
    return true;
}

bool GuestOff()
{
    char szValue[16] = "";
    // Guest support counts as off only when the key reads exactly "no"; a missing key leaves it
    // on.
    return TLIBCFileGetKeyValue(TAVO_INFO_CONF_DEFAULT, "guestsupport", szValue, sizeof(szValue), 0) > 0 &&
           std::strcmp(szValue, "no") == 0;
}

// Domain users named in the permission lists of the shares, each once.
// -1 when the Samba configuration cannot be read.
int AppendShareDomainUsers(PTLIBSZLIST *ppList)
{
    NamedLockGuard lock(kSmbReadLock, kLockWaitSec, TLIB_LOCK_SMB);
    // The Samba configuration is read only while the lock is held; timing out gives -1.
    if (!lock.Held())
        return -1;
    static constexpr std::string_view kListKeys[] = {"valid users", "invalid users", "read list", "write list"};
    std::set<std::string> seen;
    int count = 0;
    bool inShare = false, failed = false;
    bool ok = ForEachLine(kSmbConfFile, [&](std::string_view line, const char *) {
        std::string_view text = TrimBlanks(line);
        if (!text.empty() && text.front() == '[') {
            // Every section other than [global] is a share, so only share sections count.
            inShare = !EqualsNoCase(text, "[global]");
            return true;
        }
        auto keyLine = SplitKeyLine(line);
        if (!inShare || !keyLine)
            return true;
        std::string key = TrimText(keyLine->rawKey);
        bool isList = false;
        for (std::string_view k : kListKeys)
            isList = isList || EqualsNoCase(key, k);
        if (!isList)
            return true;
        const std::string value = TrimText(keyLine->rawValue);
        for (std::string_view item : SplitList(value)) {
            item = TrimBlanks(item);
            if (item.empty())
                continue;
            size_t slash = item.find('\\');
            // Groups (@...), names without a backslash and the DOMAIN\domain users group are
            // skipped; for example CORP\alice is kept, while @staff and bob are not.
            if (item.front() == '@' || slash == std::string_view::npos ||
                EqualsNoCase(item.substr(slash + 1), "domain users"))
                continue;
            std::optional<std::string> key2 = NameKey(std::string(item).c_str());
            // The set keys on NameKey, so names that differ only in the way NameKey treats them
            // are listed once; the item text is pushed as written.
            if (!key2 || !seen.insert(*key2).second)
                continue;
            if (TLIBCSzListPush(ppList, std::string(item).c_str()) < 0) {
                failed = true;
                return false;
            }
            ++count;
        }
        return true;
    });
    return ok && !failed ? count : -1;
}

// Walks the records of the user cache under the password lock: fn(name,
// fields of the passwd line) for each, until fn returns a negative value.
// 0, or -1 with the error recorded (ERR_ENUM_FAIL for a cursor error).
template <class Fn>
int WalkUsers(Fn &&fn)
{
    int failed = 0;
    bool ok = ReadUserCache(kUserNameDb, [&](auto &db) {
        int r = WalkRecords(db->pPWDName, [&](std::string_view, std::string_view line) {
            auto fields = SplitFields(line, ':');
            // Records with fewer than four fields are skipped silently.
            if (fields.size() < 4)
                return true;
            // A negative result from fn both stops the walk and makes WalkUsers return -1.
            failed = fn(fields);
            return failed >= 0;
        });
        if (r != 0) {
            TAVO_SETERR(ERR_ENUM_FAIL);
            return false;
        }
        return true;
    });
    return ok && failed >= 0 ? 0 : -1;
}

}  // namespace

extern "C" {

int TAVOUserEnum(PTLIBSZLIST *ppList, int mask)
{
    // The caller must pass a list that is already allocated; entries are appended to it.
    if (TAVO_BAD_ARG(TAVO_NULL != ppList) || TAVO_BAD_ARG(TAVO_NULL != *ppList))
        return -1;
    // The mask must name at least one kind of user.
    if (!(mask & (AUTH_LOCAL | AUTH_DOMAIN | AUTH_DOMAIN_USED | AUTH_LDAP))) {
        TAVO_SETERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    return CallNoThrow(-1, [&] {
        int count = 0;
        // Share users come first and are counted too; they are not checked against the cache
        // records added after them.
        if (mask & AUTH_DOMAIN_USED) {
            int n = AppendShareDomainUsers(ppList);
            if (n < 0)
                return -1;
            count += n;
        }
        const bool fGuestOff = GuestOff();
        int r = WalkUsers([&](const std::vector<std::string_view> &f) {
            std::optional<int32_t> uid = ParseId(f[2]);
            if (!uid || !IsListed(f[0], *uid, mask, fGuestOff))
                return 0;
            if (TLIBCSzListPush(ppList, std::string(f[0]).c_str()) < 0)
                return -1;
            ++count;
            return 0;
        });
        return r < 0 ? -1 : count;
    });
}

void TAVOLocalUserInfoFree(PTAVOLOCALUSERINFO pHead)
{
    // Frees each node and its name; a null head does nothing.
    while (pHead) {
        PTAVOLOCALUSERINFO pNext = pHead->pNext;
        std::free(pHead->szName);
        std::free(pHead);
        pHead = pNext;
    }
}

int TAVOLocalUserInfoEnum(PTAVOLOCALUSERINFO *ppHead)
{
    if (TAVO_BAD_ARG(TAVO_NULL != ppHead))
        return -1;
    return CallNoThrow(-1, [&] {
        PTAVOLOCALUSERINFO pHead = nullptr;
        // Freed unless handed to the caller, also when an exception leaves.
        struct FreeList {
            PTAVOLOCALUSERINFO &p;
            ~FreeList() { TAVOLocalUserInfoFree(p); }
        } freeList{pHead};
        PTAVOLOCALUSERINFO *ppTail = &pHead;
        int count = 0;
        const bool fGuestOff = GuestOff();
        int r = WalkUsers([&](const std::vector<std::string_view> &f) {
            std::optional<int32_t> uid = ParseId(f[2]), gid = ParseId(f[3]);
            // Non-local records are skipped before their ids are checked, so the -1 ids of domain
            // records pass, while a local record with a bad id fails the whole enumeration.
            if (NameKind(f[0]) != AUTH_LOCAL)
                return 0;
            if (!uid || !gid) {
                TAVO_SETERR(ERR_FORMAT_ERROR);
                return -1;
            }
            if (!IsListed(f[0], *uid, AUTH_LOCAL, fGuestOff))
                return 0;
            // calloc leaves pNext null, which ends the list at the newest node.
            auto *pNode = static_cast<PTAVOLOCALUSERINFO>(std::calloc(1, sizeof(TAVOLOCALUSERINFO)));
            char *szName = pNode ? strndup(f[0].data(), f[0].size()) : nullptr;
            if (!szName) {
                std::free(pNode);
                TAVO_SETERR(ERR_OUT_OF_MEMORY);
                return -1;
            }
            pNode->uid = *uid;
            pNode->gid = *gid;
            pNode->szName = szName;
            *ppTail = pNode;
            // Appending through the tail pointer keeps the nodes in the order the walk visits
            // them.
            ppTail = &pNode->pNext;
            ++count;
            return 0;
        });
        if (r < 0)
            return -1;
        *ppHead = pHead;
        // Clearing pHead keeps FreeList from freeing the list now owned by the caller.
        pHead = nullptr;
        return count;
    });
}

}  // extern "C"
