// Application privileges of users: string lists in the user cache, and
// their lines in /etc/tavoappprivilege.conf.
#include <fcntl.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "accounts/internal/account_cache.h"
#include "accounts/internal/account_name.h"
#include "accounts/internal/record_text.h"
#include "core/internal/api_guard.h"
#include "core/internal/err_state.h"
#include "core/internal/named_lock_guard.h"
#include "core/internal/sz_container.h"
#include "tavo/log.h"
#include "tavo/str.h"

using namespace tavo;
using namespace tavo::accounts;

namespace {

// Privileges of a user who has none of his own, in ascending byte order.
constexpr const char *kDefaultPrivileges[] = {"TAVO.Rsync", "TAVO.FTP", "TAVO.WebDav",
                                              "TAVO.QPX.App.Browsedock3.Instance"};

// The privilege store takes the password lock exclusively: it writes the
// cache and the account files.
constexpr uint32_t kPrivilegeWriteLock = 0x16;

// admin and guest, in any letter case, have no privilege list of their own: reads give null and
// stores skip them.
bool HasNoPrivileges(const char *szUser)
{
    return EqualsNoCase(szUser, "admin") || EqualsNoCase(szUser, "guest");
}

// Builds a new list from kDefaultPrivileges and sorts it. The caller owns the result, and a failed
// allocation, push or sort gives null.
PTLIBSZLIST DefaultPrivileges()
{
    SzListPtr list(TLIBCSzListAlloc(0));
    if (!list)
        return nullptr;
    for (const char *sz : kDefaultPrivileges) {
        if (WithAddress(list, [&](PTLIBSZLIST *pp) { return TLIBCSzListPush(pp, sz); }) < 0)
            return nullptr;
    }
    if (TLIBCSzListSort(list.get(), OP_SORTED) != 0)
        return nullptr;
    return list.release();
}

// One user's part of a store; false stops the store.
bool StoreOne(PTAVOUSERDB pUserDb, const char *szUser, const TLIBSZLIST *pList)
{
    // Skipped names count as stored, so they never stop a batch.
    if (HasNoPrivileges(szUser))
        return true;
    if (pList) {
        // A sorted copy is stored and the caller's list is left as it was. The store replaces the
        // user's whole entry.
        SzListPtr sorted(TLIBCSzListAlloc(pList->nSize));
        if (!sorted ||
            !WithAddress(sorted, [&](PTLIBSZLIST *pp) { return TLIBCSzListOr(pp, pList, 0); }) ||
            TLIBCSzListSort(sorted.get(), OP_SORTED) != 0 ||
            TLIBCListDBSet1(pUserDb->pPWDTavoAppPriv, szUser, sorted.get(), 0) != 0) {
            TAVO_LOGERR("TLIBCListDBSet1 failed. error=[0x%04X %s:%d]", TLIBCErrGet(), ErrFileText(),
                        TLIBCErrGetLine());
            return false;
        }
        return true;
    }
    // A null list removes the user's entry, after which TLIBUserPrivilegeGet hands out the default
    // privileges for that user.
    std::optional<std::string> key = NameKey(szUser);
    if (!key)
        return false;
    // Only this removal path checks that the user exists in the name database.
    if (!GetText(pUserDb->pPWDName, *key)) {
        TAVO_LOGERR("User %s is not exist.", szUser);
        TAVO_SETERR(ERR_NO_SUCH_USER);
        return false;
    }
    // A user who has no entry yet is fine: ERR_KEY_NOT_FOUND from the delete is not an error.
    if (TLIBCBdbDelete(pUserDb->pPWDTavoAppPriv, key->data(), key->size()) != 0 &&
        TLIBCErrGet() != ERR_KEY_NOT_FOUND) {
        TAVO_LOGERR("TLIBCBdbDelete failed. tavoerr=0x%04X", TLIBCErrGet());
        return false;
    }
    return true;
}

}  // namespace

extern "C" {

int TLIBUserPrivilegeDump(FILE *fp, const char *szUser, const TLIBSZLIST *pList)
{
    if (TAVO_BAD_ARG(TAVO_NULL != fp) || TAVO_BAD_ARG(TAVO_NULL != szUser) || TAVO_BAD_ARG(TAVO_NULL != pList))
        return -1;
    return CallNoThrow(-1, [&] {
        // Writes one line, the user and then each privilege, all separated by colons. User bob
        // with A and B gives "bob:A:B\n", and an empty list gives "bob:\n".
        std::string line = std::string(szUser) + ":";
        for (int i = 0; i < pList->nItem; ++i) {
            const char *szPriv = TLIBCSzListGet(pList, i);
            // Room for every character escaped: the privilege's own length
            // counts, whatever the length of the user name.
            std::string encoded(2 * std::strlen(szPriv) + 1, '\0');
            // n is the length of the encoded text, and only that much is appended. A negative
            // value fails the call before anything reaches fp.
            int n = TLIBCStrEncodeColon(szPriv, encoded.data(), static_cast<int>(encoded.size()));
            if (n < 0) {
                TAVO_LOGERR("TLIBCStrEncodeColon failed. error[0x%04X %s:%d]", TLIBCErrGet(), ErrFileText(),
                            TLIBCErrGetLine());
                return -1;
            }
            if (i > 0)
                line += ':';
            line.append(encoded.data(), static_cast<size_t>(n));
        }
        line += '\n';
        if (std::fputs(line.c_str(), fp) < 0) {
            TAVO_SETERR(ERR_WRITE_FAILED);
            return -1;
        }
        return 0;
    });
}

PTLIBSZLIST TLIBUserPrivilegeGet(const char *szUser)
{
    // A null name sets ERR_BAD_PARAMETERS. admin and guest give null without setting an error.
    if (!szUser) {
        TAVO_SETERR(ERR_BAD_PARAMETERS);
        return nullptr;
    }
    if (HasNoPrivileges(szUser))
        return nullptr;
    return CallNoThrow<PTLIBSZLIST>(nullptr, [&]() -> PTLIBSZLIST {
        SzListPtr list;
        // A false return from the callback fails the read. A user with no entry gets the default
        // list, and any other lookup error gives null.
        bool ok = ReadUserCache(kUserAppPrivDb, [&](auto &db) {
            list.reset(TLIBCListDBGet1(db->pPWDTavoAppPriv, szUser, 0));
            if (list)
                return true;
            if (TLIBCErrGet() != ERR_KEY_NOT_FOUND)
                return false;
            list.reset(DefaultPrivileges());
            return list != nullptr;
        });
        // The caller owns the returned list.
        return ok ? list.release() : nullptr;
    });
}

int TLIBUserPrivilegeSet(const char *const rgszUser[], const PTLIBSZLIST rgpList[], int count)
{
    // Every user name is checked before the lock is taken. List entries may be null, which means
    // remove.
    if (TAVO_BAD_ARG(TAVO_NULL != rgszUser) || TAVO_BAD_ARG(TAVO_NULL != rgpList) || TAVO_BAD_ARG(0 <= count))
        return -1;
    for (int i = 0; i < count; ++i) {
        if (TAVO_BAD_ARG(TAVO_NULL != rgszUser[i]))
            return -1;
    }
    return CallNoThrow(-1, [&] {
        NamedLockGuard lock(kPrivilegeWriteLock, kLockWaitSec, kUserReadUnlock);
        if (!lock.Held()) {
            TAVO_SETERR(ERR_LOCK_FAILED);
            return -1;
        }
        OpenUserDb db;
        if (!db.Open(O_RDWR)) {
            TAVO_SETERR(ERR_OPEN_FAILED);
            return -1;
        }
        if (!BeginStore(db->pPWDName))
            return -1;
        // Users are stored in order. The first one that fails ends the call with -1 before
        // TAVOUserDBDump, so the account files are not rewritten.
        for (int i = 0; i < count; ++i) {
            if (!StoreOne(db.Get(), rgszUser[i], rgpList[i]))
                return -1;
        }
        // The cache is dumped to the account files once for the whole batch. A failed close still
        // turns the result into -1, and so does a failed lock release.
        int r = TAVOUserDBDump(db.Get());
        if (!db.Close())
            r = -1;
        if (!lock.Release()) {
            TAVO_SETERR(ERR_UNLOCK_FAILED);
            return -1;
        }
        return r;
    });
}

int TLIBUserPrivilegeSetOne(const char *szUser, const TLIBSZLIST *pList)
{
    const char *rgszUser[] = {szUser};
    // Wraps one user as a batch of one. The const_cast only fits the array type, as StoreOne reads
    // the list through a const pointer.
    const PTLIBSZLIST rgpList[] = {const_cast<PTLIBSZLIST>(pList)};
    return TLIBUserPrivilegeSet(rgszUser, rgpList, 1);
}

}  // extern "C"
