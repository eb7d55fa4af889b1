// The recycle bins of the shares.
#include <cstring>

#include "accounts/internal/share_db.h"
#include "core/internal/api_guard.h"
#include "core/internal/named_lock_guard.h"
#include "core/internal/sz_container.h"
#include "tavo/conf.h"

using namespace tavo;
using namespace tavo::accounts;

namespace {

// The bin of "home" is a key in the info configuration, not a bit in a share record.
constexpr const char *kHomeRecycleKey = "enable_homeshare_recyclebin";
// The old switch of every share's recycle bin.
constexpr const char *kOldRecycleKey = "cifs_recycle_bin_enabled";
constexpr uint32_t kInfoWriteLock = TLIB_LOCK_TAVOINFO | 0x6;

}  // namespace

extern "C" {

int TAVOShareRecycleStatusSet(const char *szName, int fEnable)
{
    if (TAVO_BAD_ARG(TAVO_NULL != szName))
        return -1;
    return CallNoThrow(-1, [&] {
        // "home" is matched case-insensitively. Any fEnable other than 1 turns the bin off.
        if (EqualsNoCase(szName, "home"))
            return TLIBCINFOSetKeyValue(kHomeRecycleKey, fEnable == 1 ? "yes" : "no") == 0 ? 0 : -1;
        PTAVOSHARE pShare = nullptr;
        // Every other name is read, has its recycle bit changed, and is stored again through
        // TAVOShareSet.
        if (TAVOShareGet(szName, &pShare) != 0)
            return -1;
        SharePtr share(pShare);
        if (fEnable == 1)
            share->status |= SHARE_STATUS_RECYCLE_BIN_ENABLED;
        else
            share->status &= ~SHARE_STATUS_RECYCLE_BIN_ENABLED;
        return TAVOShareSet(szName, share.get());
    });
}

int TAVOShareRecycleBinUpgrade(void)
{
    return CallNoThrow(-1, [] {
        // Only an old switch of "yes" turns on the bins of home and of every share of every
        // enumerated kind. In both cases the old key is then removed.
        if (TLIBCFileCheckKeyValue(TAVO_INFO_CONF, kOldRecycleKey, "yes", 0) == 1) {
            SzListPtr list(TLIBCSzListAlloc(1024));
            if (!list)
                return -1;
            const int mask = TAVO_SHARE_ENUM_ALL | TAVO_SHARE_ENUM_ENCRYPT_ENC | TAVO_SHARE_ENUM_ENCRYPT_DEC;
            if (WithAddress(list, [&](PTLIBSZLIST *pp) { return TAVOShareEnum(pp, mask); }) < 0)
                return -1;
            if (TAVOShareRecycleStatusSet("home", 1) != 0)
                return -1;
            for (int i = 0; i < list->nItem; ++i) {
                // The first failure stops the loop; shares handled before it keep their bins
                // enabled.
                if (TAVOShareRecycleStatusSet(TLIBCSzListGet(list.get(), i), 1) != 0)
                    return -1;
            }
        }
        // The info lock is held only around the removal of the old key.
        NamedLockGuard lock(kInfoWriteLock, kLockWaitSec, TLIB_LOCK_TAVOINFO);
        if (!lock.Held()) {
            TAVO_SETERR(ERR_LOCK_FAILED);
            return -1;
        }
        if (TLIBCFileRemoveKey(TAVO_INFO_CONF, kOldRecycleKey) < 0)
            return -1;
        if (!lock.Release()) {
            TAVO_SETERR(ERR_UNLOCK_FAILED);
            return -1;
        }
        return 0;
    });
}

}  // extern "C"
