// Keeping the files of a live cache open between calls.
#include "accounts/internal/live_cache.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "tavo/log.h"

namespace tavo::accounts {

LiveCache::LiveCache(const CacheLayout &layout, const CacheOps &ops)
    : layout_(layout), ops_(ops), slots_(layout.files.size())
{
}

LiveCache::~LiveCache()
{
    CloseAll();
}

void LiveCache::CloseSlot(Slot &slot)
{
    // Opened for reading: nothing is lost at the close.
    if (slot.db)
        TLIBCBdbClose(slot.db);
    slot = Slot{};
}

void LiveCache::CloseAll()
{
    for (Slot &slot : slots_)
        CloseSlot(slot);
}

LiveCache::State LiveCache::Prepare(size_t i, bool fJustBuilt)
{
    const CacheFile &file = layout_.files[i];
    Slot &slot = slots_[i];
    const std::string path = std::string(layout_.szBase) + file.szSuffix;
    struct stat st;
    if (!CacheFileUsable(path, &st)) {
        CloseSlot(slot);
        return State::Rebuild;
    }
    // A file changed since it was opened (rebuilt, or written by a store
    // of another process) is opened afresh: the library keeps pages.
    if (!slot.db || !slot.settled || IdentityOf(st) != slot.file) {
        CloseSlot(slot);
        const bool settled = !ChangeCouldGoUnseen(st);
        PTAVOBDB db;
        {
            // The files of secrets are root's alone.
            EffectiveRoot root;
            db = TLIBCBdbOpen(path.c_str(), O_RDONLY, 0);
        }
        if (!db) {
            TAVOERR err = TLIBCErrGet();
            if (err == ERR_FILE_NOT_FOUND || err == ERR_BDB_FILE_BAD_FORMAT)
                return State::Rebuild;
            TAVO_LOGERR("TLIBCBdbOpen [%s] failed. tavoerr=0x%04X", path.c_str(), err);
            return State::Failed;
        }
        slot.db = db;
        if (TLIBCBdbDeprecatedGet(db) > 0) {
            CloseSlot(slot);
            return State::Rebuild;
        }
        slot.file = IdentityOf(st);
        slot.settled = settled;
        if (file.szSource)
            slot.stamp = StoredStamp(db);
    }
    if (!file.szSource)
        return State::Ready;
    struct stat stSource;
    if (!StatSource(file.szSource, &stSource))
        return State::Failed;
    // Right after a build a stamp may be unsettled (a source that kept
    // changing): it serves this call, and the next one builds again.
    std::optional<SourceStamp> stamp = slot.stamp;
    if (fJustBuilt && stamp)
        stamp->settled = true;
    return StampIsCurrent(stamp, stSource) ? State::Ready : State::Rebuild;
}

LiveCache::State LiveCache::SourcePresent(size_t i) const
{
    // Every source must be there, as for a cache opened whole; only those
    // of the files read are compared with their stamps.
    struct stat st;
    const char *szSource = layout_.files[i].szSource;
    return !szSource || StatSource(szSource, &st) ? State::Ready : State::Failed;
}

int LiveCache::Acquire(uint32_t mask, PTAVOBDB *const rgpDb[])
{
    mask |= 1u;
    for (int round = 0; round < 2; ++round) {
        bool fRebuild = false;
        for (size_t i = 0; i < slots_.size() && !fRebuild; ++i) {
            State state = (mask & (1u << i)) ? Prepare(i, round > 0) : SourcePresent(i);
            if (state == State::Failed) {
                TAVOERR err = TLIBCErrGet();
                CloseAll();
                TAVO_SETERR(err);
                return -1;
            }
            fRebuild = state == State::Rebuild;
        }
        if (!fRebuild) {
            for (size_t i = 0; i < slots_.size(); ++i)
                *rgpDb[i] = (mask & (1u << i)) ? slots_[i].db : nullptr;
            return 0;
        }
        CloseAll();
        if (round > 0) {
            TAVO_LOGERR("%s db is still not ready after rebuild", ops_.szWhat);
            TAVO_SETERR(ERR_BDB_FILE_DEPRECATED);
            return -1;
        }
        if (ops_.rebuild() != 0) {
            TAVO_LOGERR("%s failed, tavoerr=0x%04X", ops_.szRebuild, TLIBCErrGet());
            return -1;
        }
    }
    return -1;
}

}  // namespace tavo::accounts
