// Looking a user up: local names through the user cache, domain and LDAP
// names through the name service.
#include <pwd.h>
#include <shadow.h>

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

constexpr size_t kPwBufFirst = 4096;
// The buffer sizes run 4096, 8192 and so on, doubling until they pass this limit.
constexpr size_t kBufLimit = 0x10000000;

// Calls lookup(buf, size) -> errno-style result with a buffer doubled
// while the answer is ERANGE. 0 with an entry, ENOENT without one,
// ENOMEM past the limit (logged with szWhat), another errno otherwise.
template <class Lookup>
int WithGrowingBuffer(size_t cbFirst, const char *szWhat, const char *szName, std::vector<char> &buf, Lookup &&lookup)
{
    for (size_t cb = cbFirst;; cb *= 2) {
        if (cb > kBufLimit) {
            TAVO_LOGERR("%s failed. [%s]. Too many buffer needed.", szWhat, szName);
            return ENOMEM;
        }
        buf.assign(cb, '\0');
        int err = lookup(buf.data(), buf.size());
        // Any result other than ERANGE ends the loop, whether success, ENOENT or another error.
        if (err != ERANGE)
            return err;
    }
}

int NssUserGet(const char *szName, PTAVOUSER *ppUser)
{
    struct passwd pw;
    std::vector<char> pwBuf;
    int err = WithGrowingBuffer(kPwBufFirst, "getpwnam_r", szName, pwBuf, [&](char *p, size_t cb) {
        struct passwd *pFound = nullptr;
        int r = getpwnam_r(szName, &pw, p, cb, &pFound);
        // getpwnam_r returns 0 with a null result when there is no entry; that case becomes
        // ENOENT.
        return r != 0 ? r : (pFound ? 0 : ENOENT);
    });
    if (err != 0) {
        TAVO_SETERR(err == ENOENT ? ERR_NO_SUCH_USER : err == ENOMEM ? ERR_OUT_OF_MEMORY : ERR_SYS_UNKNOWN);
        return -1;
    }

    TAVOUSER fields{};
    // These pointers point into pwBuf and are valid only until this function returns.
    fields.szName = pw.pw_name;
    fields.pw_uid = static_cast<int32_t>(pw.pw_uid);
    fields.pw_gid = static_cast<int32_t>(pw.pw_gid);
    fields.szFullname = pw.pw_gecos;
    fields.pw_dir = pw.pw_dir;
    fields.pw_shell = pw.pw_shell;
    fields.expire = -1;
    fields.authType = NameKind(szName);

    struct spwd sp;
    std::vector<char> spBuf;
    err = WithGrowingBuffer(kPwBufFirst, "getspnam_r", szName, spBuf, [&](char *p, size_t cb) {
        struct spwd *pFound = nullptr;
        int r = getspnam_r(szName, &sp, p, cb, &pFound);
        return r != 0 ? r : (pFound ? 0 : ENOENT);
    });
    // Out of memory fails the lookup; any other shadow error returns the user without a hash and
    // with expire -1.
    if (err == ENOMEM) {
        TAVO_SETERR(ERR_OUT_OF_MEMORY);
        return -1;
    }
    if (err == 0) {
        fields.szPasswd = sp.sp_pwdp;
        fields.expire = sp.sp_expire < 0 ? -1 : static_cast<int32_t>(sp.sp_expire);
        // Changes are refused while fewer than sp_min days have passed since the last one; for
        // example a minimum of 7 with a change 3 days ago gives 1.
        fields.blDisallowChPasswd = sp.sp_min > 0 && TodayInDays() - sp.sp_lstchg < sp.sp_min ? 1 : 0;
    }
    return TAVOUserFill(ppUser, &fields);
}

// Runs fn(cache with the files of mask) under the password lock, shared.
template <class Fn>
int WithUserCache(uint32_t mask, Fn &&fn)
{
    // result stays -1 when ReadUserCache fails before fn runs.
    int result = -1;
    bool ok = ReadUserCache(mask, [&](auto &db) {
        result = fn(db.Get());
        return true;
    });
    return ok ? result : -1;
}

}  // namespace

extern "C" {

int TAVOUserGet(const char *szName, PTAVOUSER *ppUser)
{
    if (TAVO_BAD_ARG(TAVO_NULL != szName) || TAVO_BAD_ARG(TAVO_NULL != ppUser))
        return -1;
    return CallNoThrow(-1, [&] {
        // Domain and LDAP names bypass the cache and go to the name service.
        if (NameKind(szName) != AUTH_LOCAL)
            return NssUserGet(szName, ppUser);
        // Rejects a name NameKey cannot key before the cache lock is taken.
        if (!NameKey(szName))
            return -1;
        return WithUserCache(kUserRecordDbs, [&](PTAVOUSERDB pDb) { return TAVOUserDBGet(pDb, szName, ppUser); });
    });
}

int TAVOUserGetByUid(uint32_t uid, PTAVOUSER *ppUser)
{
    if (TAVO_BAD_ARG(TAVO_NULL != ppUser))
        return -1;
    return CallNoThrow(-1, [&] {
        return WithUserCache(kUserRecordDbs | kUserUidDb, [&](PTAVOUSERDB pDb) {
            // The uid record holds the name's key text, which TAVOUserDBGet then looks up as the
            // name.
            std::optional<std::string> name = GetText(pDb->pPWDUID, IdKey(uid));
            if (!name) {
                if (TLIBCErrGet() == ERR_KEY_NOT_FOUND)
                    TAVO_SETERR(ERR_NO_SUCH_USER);
                return -1;
            }
            return TAVOUserDBGet(pDb, name->c_str(), ppUser);
        });
    });
}

int TAVOUserGetUGID(const char *szName, int32_t *pUid, int32_t *pGid)
{
    // At least one of pUid and pGid must be given.
    if (TAVO_BAD_ARG(TAVO_NULL != szName) || TAVO_BAD_ARG(TAVO_NULL != pUid || TAVO_NULL != pGid))
        return -1;
    PTAVOUSER pUser = nullptr;
    if (TAVOUserGet(szName, &pUser) != 0)
        return -1;
    const int32_t uid = pUser->pw_uid, gid = pUser->pw_gid;
    // The ids are copied out before the user is freed.
    TAVOUserFree(pUser);
    // An id of -1 counts as no such user, but only for an output the caller asked for.
    if ((pUid && uid == -1) || (pGid && gid == -1)) {
        TAVO_SETERR(ERR_NO_SUCH_USER);
        return -1;
    }
    if (pUid)
        *pUid = uid;
    if (pGid)
        *pGid = gid;
    return 0;
}

}  // extern "C"
