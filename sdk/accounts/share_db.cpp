// Opening the share cache and reading and storing its records.
#include "accounts/internal/share_db.h"

#include "core/internal/api_guard.h"

namespace tavo::accounts {

namespace {

// The names used in the live cache's log lines and the routine it calls when a file has to be
// built.
constexpr CacheOps kShareOps{"share", "TAVOShareDBRebuild", "ShareDBOpenFile", TAVOShareDBRebuild};

}  // namespace

SharePtr ReadShare(PTAVOBDB pDb, std::string_view name)
{
    const std::string key = ShareKey(name);
    void *pValue = nullptr;
    size_t cbValue = 0;
    // The value buffer is owned before r is checked, so it is released on every path.
    int r = TLIBCBdbGet(pDb, key.data(), key.size(), &pValue, &cbValue);
    MallocPtr<void> value(pValue);
    if (r != 0) {
        // Only a missing key becomes ERR_NO_SUCH_SHARE; any other failure keeps the error the get
        // set.
        if (TLIBCErrGet() == ERR_KEY_NOT_FOUND)
            TAVO_SETERR(ERR_NO_SUCH_SHARE);
        return nullptr;
    }
    return UnpackShare(value.get(), cbValue);
}

bool ShareDBSetOne(PTAVOBDB pDb, const TAVOSHARE &share)
{
    const std::string key = ShareKey(share.szName);
    const std::string record = PackShare(share);
    // A set under an existing name replaces that share's record.
    if (TLIBCBdbSet(pDb, key.data(), key.size(), record.data(), record.size()) != 0) {
        TAVO_LOGERR("ShareDBSetOne() failed! tavoerr=0x%04X", TLIBCErrGet());
        return false;
    }
    return true;
}

int ShareDBOpenInto(int flags, PTAVOBDB *ppDb)
{
    *ppDb = TAVOShareDBOpen(flags);
    return *ppDb ? 0 : -1;
}

int ShareDBCloseOf(PTAVOBDB *ppDb)
{
    // The caller's handle is cleared before the close, so it cannot be closed a second time
    // through ppDb.
    PTAVOBDB pDb = *ppDb;
    *ppDb = nullptr;
    return TLIBCBdbClose(pDb);
}

}  // namespace tavo::accounts

using namespace tavo;
using namespace tavo::accounts;

extern "C" PTAVOBDB TAVOShareDBOpen(int flags)
{
    return CallNoThrow<PTAVOBDB>(nullptr, [&]() -> PTAVOBDB {
        PTAVOBDB pDb = nullptr;
        // The share cache has one file, so one slot, filled only when the open succeeds.
        PTAVOBDB *const rgpDb[] = {&pDb};
        return OpenLiveCache(kShareCache, kShareOps, flags, rgpDb) == 0 ? pDb : nullptr;
    });
}
