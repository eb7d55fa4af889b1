// The user and group caches: their files, and owners of open caches.
#ifndef TAVO_ACCOUNTS_INTERNAL_ACCOUNT_CACHE_H
#define TAVO_ACCOUNTS_INTERNAL_ACCOUNT_CACHE_H

#include <fcntl.h>

#include <array>

#include "accounts/internal/account_name.h"
#include "accounts/internal/cache_files.h"
#include "core/internal/named_lock_guard.h"
#include "tavo/group.h"
#include "tavo/log.h"
#include "tavo/user.h"

namespace tavo::accounts {

extern const CacheLayout kUserCache;
extern const CacheLayout kGroupCache;

// The handle's fields in layout order.
inline std::array<PTAVOBDB *, 6> Slots(TAVOUSERDB &db)
{
    return {&db.pPWDName, &db.pPWDUID, &db.pPWDSMB, &db.pPWDTavoser, &db.pPWDShadow, &db.pPWDTavoAppPriv};
}
inline std::array<PTAVOBDB *, 3> Slots(TAVOGROUPDB &db)
{
    return {&db.pGRPName, &db.pGRPGID, &db.pGRPDesc};
}

// Marks the cache as being changed before a store writes to it; the dump
// that ends the store clears the mark. A store that fails half-way thus
// leaves a cache that the next open rebuilds from the text files, which
// are still the old ones.
inline bool BeginStore(PTAVOBDB pDb)
{
    return TLIBCBdbDeprecatedSet(pDb, 1) == 0;
}

// An open user or group cache, closed at scope exit (or by Close, which
// tells whether every write reached the files).
template <class Db, int (*OpenFn)(int, Db *), int (*CloseFn)(Db *)>
class OpenCacheDb {
public:
    OpenCacheDb() = default;
    ~OpenCacheDb() { Close(); }
    OpenCacheDb(const OpenCacheDb &) = delete;
    OpenCacheDb &operator=(const OpenCacheDb &) = delete;

    bool Open(int flags)
    {
        open_ = OpenFn(flags, &db_) == 0;
        return open_;
    }
    bool Close()
    {
        if (!open_)
            return true;
        open_ = false;
        return CloseFn(&db_) == 0;
    }
    Db *Get() { return &db_; }
    Db *operator->() { return &db_; }

private:
    Db db_{};
    bool open_ = false;
};

using OpenUserDb = OpenCacheDb<TAVOUSERDB, TAVOUserDBOpen, TAVOUserDBClose>;
using OpenGroupDb = OpenCacheDb<TAVOGROUPDB, TAVOGroupDBOpen, TAVOGroupDBClose>;

// Runs fn(cache) with the cache open read-only under the named lock,
// shared. fn returns false when it failed (having recorded why); the lock
// then goes without a check. False also with ERR_LOCK_FAILED,
// ERR_OPEN_FAILED or ERR_UNLOCK_FAILED recorded.
template <class Cache, class Fn>
bool ReadCache(uint32_t lockId, uint32_t unlockId, Fn &&fn)
{
    NamedLockGuard lock(lockId, kLockWaitSec, unlockId);
    if (!lock.Held()) {
        TAVO_SETERR(ERR_LOCK_FAILED);
        return false;
    }
    {
        Cache db;
        if (!db.Open(O_RDONLY)) {
            TAVO_SETERR(ERR_OPEN_FAILED);
            return false;
        }
        if (!fn(db))
            return false;
    }
    if (!lock.Release()) {
        TAVO_SETERR(ERR_UNLOCK_FAILED);
        return false;
    }
    return true;
}

template <class Fn>
bool ReadUserCache(Fn &&fn)
{
    return ReadCache<OpenUserDb>(kUserReadLock, kUserReadUnlock, fn);
}

template <class Fn>
bool ReadGroupCache(Fn &&fn)
{
    return ReadCache<OpenGroupDb>(kGroupReadLock, kGroupReadUnlock, fn);
}

}  // namespace tavo::accounts

#endif
