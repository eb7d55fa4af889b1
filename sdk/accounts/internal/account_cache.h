// The user and group caches: their files, and owners of open caches.
#ifndef TAVO_ACCOUNTS_INTERNAL_ACCOUNT_CACHE_H
#define TAVO_ACCOUNTS_INTERNAL_ACCOUNT_CACHE_H

#include <array>

#include "accounts/internal/cache_files.h"
#include "tavo/group.h"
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

// An open user cache, closed at scope exit (or by Close, which tells
// whether every write reached the files).
class OpenUserDb {
public:
    OpenUserDb() = default;
    ~OpenUserDb() { Close(); }
    OpenUserDb(const OpenUserDb &) = delete;
    OpenUserDb &operator=(const OpenUserDb &) = delete;

    bool Open(int flags)
    {
        open_ = TAVOUserDBOpen(flags, &db_) == 0;
        return open_;
    }
    bool Close()
    {
        if (!open_)
            return true;
        open_ = false;
        return TAVOUserDBClose(&db_) == 0;
    }
    TAVOUSERDB *Get() { return &db_; }
    TAVOUSERDB *operator->() { return &db_; }

private:
    TAVOUSERDB db_{};
    bool open_ = false;
};

class OpenGroupDb {
public:
    OpenGroupDb() = default;
    ~OpenGroupDb() { Close(); }
    OpenGroupDb(const OpenGroupDb &) = delete;
    OpenGroupDb &operator=(const OpenGroupDb &) = delete;

    bool Open(int flags)
    {
        open_ = TAVOGroupDBOpen(flags, &db_) == 0;
        return open_;
    }
    bool Close()
    {
        if (!open_)
            return true;
        open_ = false;
        return TAVOGroupDBClose(&db_) == 0;
    }
    TAVOGROUPDB *Get() { return &db_; }
    TAVOGROUPDB *operator->() { return &db_; }

private:
    TAVOGROUPDB db_{};
    bool open_ = false;
};

}  // namespace tavo::accounts

#endif
