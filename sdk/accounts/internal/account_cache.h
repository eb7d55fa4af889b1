// The user and group caches: their files, and owners of open caches.
#ifndef TAVO_ACCOUNTS_INTERNAL_ACCOUNT_CACHE_H
#define TAVO_ACCOUNTS_INTERNAL_ACCOUNT_CACHE_H

#include <fcntl.h>

#include <array>

#include "accounts/internal/account_name.h"
#include "accounts/internal/cache_files.h"
#include "accounts/internal/live_cache.h"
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

// Runs body() under the named lock, shared. body returns false when it
// failed (having recorded why); the lock then goes without a check. False
// also with ERR_LOCK_FAILED or ERR_UNLOCK_FAILED recorded.
template <class Body>
bool UnderReadLock(uint32_t lockId, uint32_t unlockId, Body &&body)
{
    NamedLockGuard lock(lockId, kLockWaitSec, unlockId);
    if (!lock.Held()) {
        TAVO_SETERR(ERR_LOCK_FAILED);
        return false;
    }
    if (!body())
        return false;
    if (!lock.Release()) {
        TAVO_SETERR(ERR_UNLOCK_FAILED);
        return false;
    }
    return true;
}

// Runs fn(cache) with the cache open read-only under the named lock,
// shared, as UnderReadLock; ERR_OPEN_FAILED when the cache cannot be
// opened. The cache is closed before the lock goes.
template <class Cache, class Fn>
bool ReadCache(uint32_t lockId, uint32_t unlockId, Fn &&fn)
{
    return UnderReadLock(lockId, unlockId, [&] {
        Cache db;
        if (!db.Open(O_RDONLY)) {
            TAVO_SETERR(ERR_OPEN_FAILED);
            return false;
        }
        return fn(db);
    });
}

// The files of each cache, as masks for LiveCache::Acquire.
enum : uint32_t {
    kUserNameDb = 1u << 0,
    kUserUidDb = 1u << 1,
    kUserSmbDb = 1u << 2,
    kUserMiscDb = 1u << 3,
    kUserShadowDb = 1u << 4,
    kUserAppPrivDb = 1u << 5,
    // What a user record is read from (TAVOUserDBGet).
    kUserRecordDbs = kUserNameDb | kUserMiscDb | kUserShadowDb,
};
enum : uint32_t {
    kGroupNameDb = 1u << 0,
    kGroupGidDb = 1u << 1,
    kGroupDescDb = 1u << 2,
};

// The files of the process's live cache that a read asked for (the others
// null); they stay open after the read.
template <class Db>
class HeldCache {
public:
    Db *Get() { return &db_; }
    Db *operator->() { return &db_; }

private:
    Db db_{};
};

// ReadCache over the process's live cache: fn(cache) with the files of
// mask ready for reading.
template <class Db, class Fn>
bool ReadLiveCache(uint32_t lockId, uint32_t unlockId, LiveCache &live, uint32_t mask, Fn &&fn)
{
    return UnderReadLock(lockId, unlockId, [&] {
        HeldCache<Db> db;
        auto slots = Slots(*db.Get());
        if (live.Acquire(mask, slots.data()) != 0) {
            TAVO_SETERR(ERR_OPEN_FAILED);
            return false;
        }
        return fn(db);
    });
}

template <class Fn>
bool ReadUserCache(uint32_t mask, Fn &&fn)
{
    return ReadLiveCache<TAVOUSERDB>(kUserReadLock, kUserReadUnlock, LiveUserCache(), mask, fn);
}

template <class Fn>
bool ReadGroupCache(uint32_t mask, Fn &&fn)
{
    return ReadLiveCache<TAVOGROUPDB>(kGroupReadLock, kGroupReadUnlock, LiveGroupCache(), mask, fn);
}

}  // namespace tavo::accounts

#endif
