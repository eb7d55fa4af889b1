// Whether the appliance belongs to a Windows domain, from the Samba
// configuration and the file-service switch.
#include <cstdio>
#include <cstring>

#include "accounts/internal/account_files.h"
#include "accounts/internal/account_name.h"
#include "core/internal/api_guard.h"
#include "core/internal/named_lock_guard.h"
#include "core/internal/sz_container.h"
#include "tavo/conf.h"
#include "tavo/lock.h"
#include "tavo/log.h"
#include "tavo/user.h"

using namespace tavo;
using namespace tavo::accounts;

namespace {

constexpr uint32_t kInfoReadLock = TLIB_LOCK_TAVOINFO | 0x5;  // shared, non-blocking
constexpr int kInfoLockWaitSec = 10;

// Returns 1 only when the shared info lock was taken and runsamba is "yes"; a lock that cannot be
// taken reads as 0, not as an error.
int FileServiceOn()
{
    // The guard lives until the return, so the key is read while the lock is held.
    NamedLockGuard lock(kInfoReadLock, kInfoLockWaitSec, TLIB_LOCK_TAVOINFO);
    if (!lock.Held())
        return 0;
    return TLIBCFileCheckKeyValue(TAVO_INFO_CONF, "runsamba", "yes", 0) == 1 ? 1 : 0;
}

}  // namespace

// Copies the domain name into szDomain and sets *pfDomainMode to 1 for security "ads" or "domain"
// and to 0 otherwise; pfFileService may be null, and it is filled only on success.
extern "C" int WINIQuery1(char *szDomain, int cbDomain, int *pfDomainMode, int *pfFileService)
{
    if (TAVO_BAD_ARG(TAVO_NULL != szDomain) || TAVO_BAD_ARG(0 < cbDomain) || TAVO_BAD_ARG(TAVO_NULL != pfDomainMode))
        return -1;
    return CallNoThrow(-1, [&] {
        // 1024 is only the initial size passed to the hash allocation.
        SzHashPtr global(TLIBCSzHashAlloc(1024));
        if (!global)
            return -1;
        if (WithAddress(global, [](PTLIBSZHASH *pp) { return TLIBCFileGetSection(kSmbConfFile, "global", pp); }) < 0) {
            TAVO_LOGERR("TLIBCFileGetSection failed [%X]!!", TLIBCErrGet());
            return -1;
        }
        const char *szSecurity = TLIBCSzHashGetValue(global.get(), "security");
        if (!szSecurity) {
            TAVO_LOGERR("key [security] not found or error!!");
            TAVO_SETERR(ERR_KEY_NOT_FOUND);
            return -1;
        }
        // An ADS member is named by its realm, anything else by its workgroup: with security=ADS
        // and realm=EXAMPLE.LOCAL, szDomain receives EXAMPLE.LOCAL and the mode is 1, while with
        // security=user the workgroup is copied and the mode is 0.
        const bool fAds = EqualsNoCase(szSecurity, "ads");
        const char *szKey = fAds ? "realm" : "workgroup";
        const char *szName = TLIBCSzHashGetValue(global.get(), szKey);
        if (!szName) {
            TAVO_LOGERR("key [%s] not found or error!!", szKey);
            TAVO_SETERR(ERR_KEY_NOT_FOUND);
            return -1;
        }
        // cbDomain is at least 1, so the copy is always terminated and a long name is cut to
        // cbDomain-1 characters.
        std::snprintf(szDomain, static_cast<size_t>(cbDomain), "%s", szName);
        *pfDomainMode = fAds || EqualsNoCase(szSecurity, "domain") ? 1 : 0;
        if (pfFileService)
            *pfFileService = FileServiceOn();
        return 0;
    });
}
