// Telling whether a file is still the one seen before: device, inode,
// size and both times to the nanosecond. A file replaced by rename has
// another inode; one changed in place gets new times, unless the change
// falls into the clock tick of the times already seen, which
// ChangeCouldGoUnseen tells.
#ifndef TAVO_INTERNAL_FILE_IDENTITY_H
#define TAVO_INTERNAL_FILE_IDENTITY_H

#include <sys/stat.h>
#include <time.h>

#include <cstdint>

namespace tavo {

struct FileIdentity {
    uint64_t dev = 0;
    uint64_t ino = 0;
    int64_t size = 0;
    int64_t mtimeSec = 0;
    int64_t mtimeNsec = 0;
    int64_t ctimeSec = 0;
    int64_t ctimeNsec = 0;

    bool operator==(const FileIdentity &) const = default;
};

inline FileIdentity IdentityOf(const struct stat &st)
{
    return {static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino), static_cast<int64_t>(st.st_size),
            static_cast<int64_t>(st.st_mtim.tv_sec), static_cast<int64_t>(st.st_mtim.tv_nsec),
            static_cast<int64_t>(st.st_ctim.tv_sec), static_cast<int64_t>(st.st_ctim.tv_nsec)};
}

// Whether a change made from now on could give the file the very times
// st holds: file times come from the coarse clock (or a finer one, at most
// a tick ahead of it), so a time within the current tick may be given
// again. Older times cannot; neither can times far ahead of the clock, as
// a change now gets an earlier one. Call right after the stat.
inline bool ChangeCouldGoUnseen(const struct stat &st)
{
    struct timespec now, tick;
    if (clock_gettime(CLOCK_REALTIME_COARSE, &now) != 0 || clock_getres(CLOCK_REALTIME_COARSE, &tick) != 0)
        return true;
    const int64_t nowNs = static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
    const int64_t tickNs = static_cast<int64_t>(tick.tv_sec) * 1000000000 + tick.tv_nsec;
    auto inTick = [&](const struct timespec &t) {
        const int64_t ns = static_cast<int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
        return ns >= nowNs && ns <= nowNs + 2 * tickNs;
    };
    return inTick(st.st_mtim) || inTick(st.st_ctim);
}

}  // namespace tavo

#endif
