// The walk over the local accounts and the line removal that the account
// steps share.
#include "migration/account_steps.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "tavo/log.h"

#undef TAVO_LOG_UNIT
#define TAVO_LOG_UNIT "updater_lib"

// pList is passed by address, so the list freed afterwards is whatever pList points to once
// enumAccounts returns. fn sees the names in the list's order.
int ForEachLocalAccount(int (*enumAccounts)(PTLIBSZLIST *, int), const char *szWhat,
                        const std::function<void(const char *szName)> &fn)
{
    PTLIBSZLIST pList = TLIBCSzListAlloc(kListSlots);
    if (!pList) {
        TAVO_LOGERR("Out of memory.");
        return -1;
    }
    if (enumAccounts(&pList, AUTH_LOCAL) < 0) {
        TAVO_LOGERR("fail to enumerate all %s! tavoerr=0x%04X", szWhat, TLIBCErrGet());
        TLIBCSzListFree(pList);
        return -1;
    }
    for (int i = 0; i < pList->nItem; ++i)
        fn(TLIBCSzListGet(pList, i));
    TLIBCSzListFree(pList);
    return 0;
}

void RestrictSecretFile(const char *szFile)
{
    struct stat st;
    // Example: a file at 0644 becomes 0600, and set-id and sticky bits stay. A file already at
    // 0600, or one that cannot be stat'ed, is left alone.
    if (stat(szFile, &st) == 0 && (st.st_mode & 077) != 0 && chmod(szFile, st.st_mode & 07700) != 0)
        TAVO_LOGERR("chmod(%s) failed. errno:%d, message:%m", szFile, errno);
}

void RemoveLine(const char *szFile, const char *szKey, int flags)
{
    // The shadow and smbpasswd files lose group and world access before the rewrite, which carries
    // their mode over.
    if (std::strcmp(szFile, kShadowFile) == 0 || std::strcmp(szFile, kSmbPasswdFile) == 0)
        RestrictSecretFile(szFile);
    if (TLIBCFileSetLine(szFile, szKey, nullptr, TLIB_MATCH_BEGIN | flags) < 0)
        TAVO_LOGERR("Remove %s failed from %s", szKey, szFile);
}
