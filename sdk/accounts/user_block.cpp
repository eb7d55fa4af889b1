// The one-block user record: filling (reusing the caller's block when it
// is large enough) and freeing.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "tavo/log.h"
#include "tavo/user.h"

namespace {

bool LiesInside(const char *sz, const TAVOUSER *pBlock)
{
    if (!sz || !pBlock)
        return false;
    auto p = reinterpret_cast<uintptr_t>(sz);
    auto begin = reinterpret_cast<uintptr_t>(pBlock);
    return p >= begin && p < begin + pBlock->nAlloc;
}

}  // namespace

extern "C" {

void TAVOUserFree(PTAVOUSER pUser)
{
    std::free(pUser);
}

int TAVOUserFill(PTAVOUSER *ppUser, const TAVOUSER *pFields)
{
    if (TAVO_BAD_ARG(TAVO_NULL != ppUser) || TAVO_BAD_ARG(TAVO_NULL != pFields))
        return -1;
    const char *rgszText[] = {pFields->szName, pFields->szPasswd, pFields->szFullname,
                              pFields->pw_dir, pFields->pw_shell, pFields->szMail};
    size_t cbNeed = sizeof(TAVOUSER) + 1;  // the shared empty text at the end
    for (const char *sz : rgszText) {
        // Refilling would overwrite the text while it is being copied.
        if (LiesInside(sz, *ppUser)) {
            TAVO_LOGERR("source text lies in the block being filled");
            TAVO_SETERR(ERR_BAD_PARAMETERS);
            return -1;
        }
        if (sz && *sz)
            cbNeed += std::strlen(sz) + 1;
    }

    PTAVOUSER pUser = *ppUser;
    if (!pUser || pUser->nAlloc < cbNeed) {
        // A new block first, so that a failure leaves the caller's as it was.
        pUser = static_cast<PTAVOUSER>(std::malloc(cbNeed));
        if (!pUser) {
            TAVO_SETERR(ERR_OUT_OF_MEMORY);
            return -1;
        }
        pUser->nAlloc = cbNeed;
    }
    const size_t nAlloc = pUser->nAlloc;
    const TAVOUSER fields = *pFields;  // pFields may be the block itself
    char *pBlock = reinterpret_cast<char *>(pUser);
    char *pEnd = pBlock + nAlloc - 1;
    char *pNext = pBlock + sizeof(TAVOUSER);
    auto place = [&](const char *sz) -> char * {
        if (!sz || !*sz)
            return pEnd;
        size_t cb = std::strlen(sz) + 1;
        char *p = pNext;
        std::memcpy(p, sz, cb);
        pNext += cb;
        return p;
    };
    *pEnd = '\0';
    pUser->pw_uid = fields.pw_uid;
    pUser->pw_gid = fields.pw_gid;
    pUser->expire = fields.expire;
    pUser->blDisallowChPasswd = fields.blDisallowChPasswd;
    pUser->authType = fields.authType;
    pUser->oldAppPrivilege = fields.oldAppPrivilege;
    pUser->nAlloc = nAlloc;
    pUser->szName = place(fields.szName);
    pUser->szPasswd = place(fields.szPasswd);
    pUser->szFullname = place(fields.szFullname);
    pUser->pw_dir = place(fields.pw_dir);
    pUser->pw_shell = place(fields.pw_shell);
    pUser->szMail = place(fields.szMail);
    if (pUser != *ppUser) {
        std::free(*ppUser);
        *ppUser = pUser;
    }
    return 0;
}

}  // extern "C"
