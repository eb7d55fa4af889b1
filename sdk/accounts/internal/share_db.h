// The share cache: its file, its records, the share blocks they unpack
// into, and the rules for names, paths and lists of a share.
#ifndef TAVO_ACCOUNTS_INTERNAL_SHARE_DB_H
#define TAVO_ACCOUNTS_INTERNAL_SHARE_DB_H

#include <fcntl.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "accounts/internal/account_cache.h"
#include "accounts/internal/account_name.h"
#include "accounts/internal/cache_files.h"
#include "accounts/internal/record_text.h"
#include "core/internal/malloc_ptr.h"
#include "tavo/lock.h"
#include "tavo/log.h"
#include "tavo/share.h"

namespace tavo::accounts {

// Readers share the Samba lock, writers of the Samba configuration hold it
// alone; neither waits beyond the lookup time.
inline constexpr uint32_t kSmbReadLock = TLIB_LOCK_SMB | 0x5;
inline constexpr uint32_t kSmbWriteLock = TLIB_LOCK_SMB | 0x6;
inline constexpr uint32_t kSmbUnlock = TLIB_LOCK_SMB;

using SharePtr = MallocPtr<TAVOSHARE>;

// The one file of the cache, "/tmp/.db.tavoshare.2668", with the Samba
// configuration as its source.
extern const CacheLayout kShareCache;

// Share blocks and cache records.

// A new block holding the fields and texts of fields (null texts: empty).
SharePtr NewShareBlock(const TAVOSHARE &fields);
// The cache record of a share, and the share of a record
// (ERR_FORMAT_ERROR for a record whose figures do not hold together).
std::string PackShare(const TAVOSHARE &share);
SharePtr UnpackShare(const void *pRecord, size_t cbRecord);

// The cache key of a share: its name with the NUL.
std::string ShareKey(std::string_view name);

// The share stored under name; null with ERR_NO_SUCH_SHARE when there is
// none, or the reason of a failed read.
SharePtr ReadShare(PTAVOBDB pDb, std::string_view name);
// Stores the share under its name (logged as "ShareDBSetOne() failed!").
bool ShareDBSetOne(PTAVOBDB pDb, const TAVOSHARE &share);

// Walks the shares in key order: fn(const TAVOSHARE &) until it returns
// false. 0, or -1 on a cursor error or a damaged record.
template <class Fn>
int WalkShares(PTAVOBDB pDb, Fn &&fn);

// The live cache opened with flags (TAVOShareDBOpen) into *ppDb, and
// closed, in the form OpenCacheDb wants.
int ShareDBOpenInto(int flags, PTAVOBDB *ppDb);
int ShareDBCloseOf(PTAVOBDB *ppDb);
// The live cache, closed at scope exit; *Get() is the handle.
using OpenShareDb = OpenCacheDb<PTAVOBDB, ShareDBOpenInto, ShareDBCloseOf>;

// Runs fn(handle) with the cache open read-only under the Samba lock,
// shared, as ReadCache does.
template <class Fn>
bool ReadShareCache(Fn &&fn)
{
    return ReadCache<OpenShareDb>(kSmbReadLock, kSmbUnlock, [&](OpenShareDb &db) { return fn(*db.Get()); });
}

// Names, paths and lists.

// "global", "home" and "printers", letter case ignored: the canonical
// name, or nothing for a share section.
std::optional<std::string_view> ReservedSection(std::string_view name);
// Shares of the services and the media shares, by name.
bool IsServiceShare(std::string_view name);
bool IsMediaShare(std::string_view name);

// A name that fits a section header and the cache's keys: not empty, no
// blanks at either end, no control characters, no "[" or "]", not
// beginning with "#" (the cache's own keys), not a reserved section.
bool IsValidShareName(std::string_view name);
// An absolute path that ends its configuration line: begins with "/", no
// control characters, not ending with a backslash (which would continue
// the line).
bool IsValidSharePath(std::string_view path);
// A text that stays within its configuration line: no control characters.
bool IsOneLineText(std::string_view text);

// The status bits a share section holds as a key set to "yes" or "no".
struct ShareFlagKey {
    const char *szKey;
    SHARE_STATUS bit;
};
inline constexpr ShareFlagKey kShareFlagKeys[] = {
    {"fileindex", SHARE_STATUS_FILEINDEXED},
    {"mediaindex", SHARE_STATUS_INDEXED},
    {"edit tavoacl", SHARE_STATUS_ACL_ENABLE},
    {"enable recycle bin", SHARE_STATUS_RECYCLE_BIN_ENABLED},
    {"recycle bin admin only", SHARE_STATUS_RECYCLE_BIN_ADMIN_ONLY},
    {"hide unreadable", SHARE_STATUS_HIDE_UNREADABLE_ENABLED},
};

// The encryption state (SHARE_STATUS_DEC, SHARE_STATUS_ENC or neither).
inline int32_t EncryptionState(SHARE_STATUS status)
{
    return status & 0x3;
}
inline bool IsEncrypted(SHARE_STATUS status)
{
    return EncryptionState(status) == SHARE_STATUS_DEC || EncryptionState(status) == SHARE_STATUS_ENC;
}

template <class Fn>
int WalkShares(PTAVOBDB pDb, Fn &&fn)
{
    bool damaged = false;
    int r = WalkAllRecords(pDb, [&](std::string_view key, std::string_view value) {
        if (!key.empty() && key.front() == '#')
            return true;
        SharePtr share = UnpackShare(value.data(), value.size());
        if (!share) {
            damaged = true;
            return false;
        }
        return static_cast<bool>(fn(*share));
    });
    return r == 0 && !damaged ? 0 : -1;
}

}  // namespace tavo::accounts

#endif
