// Opening and closing the user cache.
#include <sys/stat.h>

#include "accounts/internal/account_cache.h"
#include "accounts/internal/account_files.h"
#include "tavo/log.h"

namespace tavo::accounts {

namespace {

// Field order of TAVOUSERDB. The Samba file is checked too: a store
// writes it back from the cache, so a cache that missed a change of it
// would undo that change.
constexpr CacheFile kUserFiles[] = {
    {".name.2668", 0644, kPasswdFile},
    {".uid.2668", 0644, nullptr},
    {".smb.2668", 0600, kSmbPasswdFile},
    {".misc.2668", 0644, kUserConfFile},
    {".shadow.2668", 0600, kShadowFile},
    {".appprivilege.2668", 0644, kAppPrivFile},
};
constexpr size_t kUserInstallOrder[] = {0, 3, 4, 2, 1, 5};

constexpr CacheOps kUserOps{"user", "TAVOUserDBRebuild", "TAVOUserDBOpenFile", TAVOUserDBRebuild};

}  // namespace

const CacheLayout kUserCache{kUserDbBase, kUserFiles, kUserInstallOrder};

LiveCache &LiveUserCache()
{
    static LiveCache live(kUserCache, kUserOps);
    return live;
}

}  // namespace tavo::accounts

using namespace tavo::accounts;

extern "C" {

int TAVOUserDBOpenFile(const char *szBase, int flags, PTAVOUSERDB pUserDb)
{
    if (TAVO_BAD_ARG(TAVO_NULL != szBase) || TAVO_BAD_ARG(TAVO_NULL != pUserDb))
        return -1;
    auto slots = Slots(*pUserDb);
    switch (OpenCacheFiles(kUserCache, szBase, flags, slots.data())) {
    case CacheOpen::Usable: return 0;
    case CacheOpen::Rebuild: return 1;
    default: return -1;
    }
}

int TAVOUserDBOpen(int flags, PTAVOUSERDB pUserDb)
{
    if (TAVO_BAD_ARG(TAVO_NULL != pUserDb))
        return -1;
    auto slots = Slots(*pUserDb);
    return OpenLiveCache(kUserCache, kUserOps, flags, slots.data());
}

int TAVOUserDBClose(PTAVOUSERDB pUserDb)
{
    if (!pUserDb)
        return 0;
    auto slots = Slots(*pUserDb);
    return CloseCacheFiles(kUserCache, slots.data()) ? 0 : -1;
}

}  // extern "C"
