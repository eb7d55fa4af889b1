// The live caches as a process reads them: a file is opened when a call
// first needs it and kept open between calls while neither it nor its
// source changes, so that a lookup costs a few stat(2) calls and the
// records it reads.
#ifndef TAVO_ACCOUNTS_INTERNAL_LIVE_CACHE_H
#define TAVO_ACCOUNTS_INTERNAL_LIVE_CACHE_H

#include <cstdint>
#include <optional>
#include <vector>

#include "accounts/internal/cache_files.h"

namespace tavo::accounts {

class LiveCache {
public:
    LiveCache(const CacheLayout &layout, const CacheOps &ops);
    ~LiveCache();
    LiveCache(const LiveCache &) = delete;
    LiveCache &operator=(const LiveCache &) = delete;

    // Makes the files of mask (bit i: file i of the layout) ready for
    // reading into rgpDb, rebuilding the cache first when one of them or
    // its source changed (as OpenLiveCache decides); the first file, which
    // carries the mark of a store in progress, is always checked. The
    // handles stay owned here. 0, or -1 with the error state set.
    int Acquire(uint32_t mask, PTAVOBDB *const rgpDb[]);
    // Closes every file: before this process changes the cache itself.
    void CloseAll();

private:
    enum class State { Ready, Rebuild, Failed };
    struct Slot {
        PTAVOBDB db = nullptr;
        FileIdentity file;   // of the database file when it was opened
        bool settled = false;  // a change since then would show in file
        std::optional<SourceStamp> stamp;
    };
    State Prepare(size_t i, bool fJustBuilt);
    State SourcePresent(size_t i) const;
    void CloseSlot(Slot &slot);

    const CacheLayout &layout_;
    const CacheOps &ops_;
    std::vector<Slot> slots_;
};

// The process's user and group caches.
LiveCache &LiveUserCache();
LiveCache &LiveGroupCache();

}  // namespace tavo::accounts

#endif
