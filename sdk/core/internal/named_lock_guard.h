// Holding named locks (tavo/lock.h) for the length of a scope.
#ifndef TAVO_INTERNAL_NAMED_LOCK_GUARD_H
#define TAVO_INTERNAL_NAMED_LOCK_GUARD_H

#include <cstdint>

#include "tavo/lock.h"

namespace tavo {

class NamedLockGuard {
public:
    // Takes lock (bits and flock operation) trying for about iSeconds;
    // release is the bits given back at the end.
    NamedLockGuard(uint32_t lock, int iSeconds, uint32_t release)
        : release_(release), held_(TLIBCFileLock(lock, iSeconds) == 0)
    {
    }
    ~NamedLockGuard() { Release(); }
    NamedLockGuard(const NamedLockGuard &) = delete;
    NamedLockGuard &operator=(const NamedLockGuard &) = delete;

    // False when the lock could not be had (ERR_LOCK_FAILED recorded).
    bool Held() const { return held_; }
    // Gives the lock back now; false when that failed (ERR_UNLOCK_FAILED).
    bool Release()
    {
        if (!held_)
            return true;
        held_ = false;
        return TLIBCFileUnlock(release_) == 0;
    }

private:
    uint32_t release_;
    bool held_;
};

}  // namespace tavo

#endif
