// The "#" bookkeeping records: when the database was built, when each of
// its source files was last taken in, and the deprecated mark. Each value
// is a 32-bit integer in the machine's byte order.
#include "tavo/bdb.h"

#include <errno.h>
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "core/internal/api_guard.h"
#include "core/internal/bdb_library.h"
#include "core/internal/malloc_ptr.h"
#include "tavo/log.h"

namespace {

// Keys are matched as raw byte runs of the given length. The build-time key is stored without its
// NUL and the deprecated key with it, so changing either size addresses a different record.
constexpr size_t kConfSyncKeySize = sizeof(TAVOBDB_KEY_CONF_SYNC_TIME) - 1;  // no NUL
constexpr size_t kDeprecatedKeySize = sizeof(TAVOBDB_KEY_DEPRECATED);        // with NUL
// Prefix length without NUL, since FileSyncKey appends the path directly after it.
constexpr size_t kFileKeyPrefixLen = sizeof(TAVOBDB_KEY_FILE_SYNC_TIME) - 1;

// The int32 is stored in host byte order. True only when TLIBCBdbSet returns 0.
bool SetInt32(PTAVOBDB pDb, const void *pKey, size_t cbKey, int32_t value)
{
    return TLIBCBdbSet(pDb, pKey, cbKey, &value, sizeof(value)) == 0;
}

// A stored value of any other size than 4 bytes is no record of ours.
bool GetInt32(PTAVOBDB pDb, const void *pKey, size_t cbKey, int32_t *pValue)
{
    void *pBuf = nullptr;
    size_t cbBuf = 0;
    int r = TLIBCBdbGet(pDb, pKey, cbKey, &pBuf, &cbBuf);
    // Ownership is taken before r is checked, so the buffer is freed on every path.
    tavo::MallocPtr<void> buf(pBuf);
    if (r != 0)
        return false;
    if (cbBuf != sizeof(int32_t)) {
        TAVO_LOGERR("value size %zu is not %zu.", cbBuf, sizeof(int32_t));
        TAVO_SETERR(ERR_READ_FAILED);
        return false;
    }
    memcpy(pValue, buf.get(), sizeof(int32_t));
    return true;
}

// The key of a source file's time: the prefix, the path and a NUL, which
// must fit in TAVOBDB_MAX_KEY_SIZE bytes. Empty (ERR_NOT_ENOUGH_MEMORY
// recorded) when it does not.
std::string FileSyncKey(const char *szFileName)
{
    size_t cch = strlen(szFileName);
    // The +1 counts the trailing NUL, which becomes a key byte.
    if (kFileKeyPrefixLen + cch + 1 > TAVOBDB_MAX_KEY_SIZE) {
        TAVO_LOGERR("path [%s] too long for a key.", szFileName);
        TAVO_SETERR(ERR_NOT_ENOUGH_MEMORY);
        return {};
    }
    std::string key(TAVOBDB_KEY_FILE_SYNC_TIME);
    key.append(szFileName, cch);
    // Readers and writers must both build the key with FileSyncKey, or the NUL byte makes the keys
    // differ.
    key.push_back('\0');
    return key;
}

bool FileMTime(const char *szFileName, int32_t *pTime)
{
    struct stat st;
    // On failure errno is logged, ERR_STAT_FAILED is set and *pTime is left unchanged.
    if (stat(szFileName, &st) != 0) {
        TAVO_LOGERR("stat [%s] failed. errno=%d/%m", szFileName, errno);
        TAVO_SETERR(ERR_STAT_FAILED);
        return false;
    }
    // The record holds 32 bits.
    *pTime = static_cast<int32_t>(st.st_mtime);
    return true;
}

}  // namespace

extern "C" {

int TLIBCBdbConfSyncTimeSet(PTAVOBDB pDb, int32_t timeSync)
{
    if (TAVO_BAD_ARG(TAVO_NULL != pDb))
        return -1;
    return SetInt32(pDb, TAVOBDB_KEY_CONF_SYNC_TIME, kConfSyncKeySize, timeSync) ? 0 : -1;
}

int TLIBCBdbConfSyncTimeGet(PTAVOBDB pDb, int32_t *ptimeSync)
{
    if (TAVO_BAD_ARG(TAVO_NULL != pDb) || TAVO_BAD_ARG_AS_WRITTEN(NULL != ptimeSync))
        return -1;
    return GetInt32(pDb, TAVOBDB_KEY_CONF_SYNC_TIME, kConfSyncKeySize, ptimeSync) ? 0 : -1;
}

// Returns 1 when the stored build time differs from timeSync and 0 when it is equal. Returns -1
// when no time can be read, including when none was ever stored, and the read's error state is
// left set.
int TLIBCBdbIsNeedToRebuild(PTAVOBDB pDb, int32_t timeSync)
{
    int32_t stored = 0;
    if (TLIBCBdbConfSyncTimeGet(pDb, &stored) != 0)
        return -1;
    return stored != timeSync ? 1 : 0;
}

int TLIBCBdbFileSyncTimeSet(PTAVOBDB pDb, const char *szFileName)
{
    if (TAVO_BAD_ARG(TAVO_NULL != pDb) || TAVO_BAD_ARG_AS_WRITTEN(NULL != szFileName))
        return -1;
    return tavo::CallNoThrow(-1, [&] {
        std::string key = FileSyncKey(szFileName);
        int32_t mtime = 0;
        // What is recorded is the file's current mtime, not the clock time. A missing file fails
        // here with ERR_STAT_FAILED.
        if (key.empty() || !FileMTime(szFileName, &mtime))
            return -1;
        return SetInt32(pDb, key.data(), key.size(), mtime) ? 0 : -1;
    });
}

int TLIBCBdbFileSyncTimeGet(PTAVOBDB pDb, const char *szFileName, int32_t *ptimeSync)
{
    if (TAVO_BAD_ARG(TAVO_NULL != pDb) || TAVO_BAD_ARG(TAVO_NULL != szFileName) ||
        TAVO_BAD_ARG_AS_WRITTEN(NULL != ptimeSync))
        return -1;
    return tavo::CallNoThrow(-1, [&] {
        std::string key = FileSyncKey(szFileName);
        if (key.empty())
            return -1;
        return GetInt32(pDb, key.data(), key.size(), ptimeSync) ? 0 : -1;
    });
}

// Returns 1 when the file's time was never recorded (ERR_KEY_NOT_FOUND) or when it differs by more
// than secTolerance seconds. Returns 0 within the tolerance and -1 on any other error.
int TLIBCBdbFileIsChanged(PTAVOBDB pDb, const char *szFileName, int secTolerance)
{
    if (TAVO_BAD_ARG(TAVO_NULL != pDb) || TAVO_BAD_ARG(TAVO_NULL != szFileName))
        return -1;
    int32_t stored = 0;
    if (TLIBCBdbFileSyncTimeGet(pDb, szFileName, &stored) != 0)
        return TLIBCErrGet() == ERR_KEY_NOT_FOUND ? 1 : -1;
    int32_t mtime = 0;
    if (!FileMTime(szFileName, &mtime))
        return -1;
    // Widened to long long so subtracting two int32 values cannot overflow. Example: stored 100,
    // mtime 103, tolerance 5 gives diff 3, so the result is 0.
    long long diff = static_cast<long long>(mtime) - stored;
    return llabs(diff) > secTolerance ? 1 : 0;
}

int TLIBCBdbDeprecatedSet(PTAVOBDB pDb, int32_t value)
{
    if (TAVO_BAD_ARG(TAVO_NULL != pDb))
        return -1;
    return SetInt32(pDb, TAVOBDB_KEY_DEPRECATED, kDeprecatedKeySize, value) ? 0 : -1;
}

// Returns the stored value itself, or -1 when the record is missing or has the wrong size.
int TLIBCBdbDeprecatedGet(PTAVOBDB pDb)
{
    if (TAVO_BAD_ARG(TAVO_NULL != pDb))
        return -1;
    int32_t value = 0;
    return GetInt32(pDb, TAVOBDB_KEY_DEPRECATED, kDeprecatedKeySize, &value) ? value : -1;
}

}  // extern "C"
