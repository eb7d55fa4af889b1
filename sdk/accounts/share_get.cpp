// Looking a share up in the share cache.
#include "accounts/internal/share_db.h"
#include "core/internal/api_guard.h"

using namespace tavo;
using namespace tavo::accounts;

extern "C" int TAVOShareGet(const char *szName, PTAVOSHARE *ppShare)
{
    if (TAVO_BAD_ARG(TAVO_NULL != szName) || TAVO_BAD_ARG(TAVO_NULL != ppShare))
        return -1;
    return CallNoThrow(-1, [&] {
        SharePtr share;
        bool ok = ReadShareCache([&](PTAVOBDB pDb) {
            share = ReadShare(pDb, szName);
            return share != nullptr;
        });
        if (!ok)
            return -1;
        // The caller's old share is freed and replaced only after a successful read; on failure
        // *ppShare is left as it was.
        TAVOShareFree(*ppShare);
        *ppShare = share.release();
        return 0;
    });
}
