// Reading the configured time zone and whether it keeps daylight saving.
#include <sys/file.h>

#include <cstring>

#include "core/internal/named_lock_guard.h"
#include "tavo/conf.h"
#include "tavo/lock.h"
#include "tavo/log.h"
#include "tavo/timeconf.h"

extern "C" {

// Passing a null buffer with cbBuf 0 only sets *pcbNeeded; otherwise cbBuf must hold the whole
// value with its terminator, or the call fails.
int TAVOZoneGet(char *szBuf, int cbBuf, int *pcbNeeded)
{
    if (!pcbNeeded || cbBuf < 0 || (!szBuf && cbBuf != 0)) {
        TAVO_SETERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    // A shared lock, so readers can run together while TAVOZoneSet takes the same lock
    // exclusively.
    tavo::NamedLockGuard lock(TLIB_LOCK_TAVOINFO | LOCK_SH | LOCK_NB, 5, TLIB_LOCK_TAVOINFO);
    if (!lock.Held()) {
        TAVO_SETERR(ERR_LOCK_FAILED);
        return -1;
    }
    char szZone[256] = {};
    int got = TLIBCFileGetKeyValue(TAVO_INFO_CONF, TAVO_KEY_TIMEZONE, szZone, sizeof(szZone), 0);
    // A missing key sets key-not-found; a negative result keeps whatever error the reader set.
    if (got <= 0) {
        if (got == 0)
            TAVO_SETERR(ERR_KEY_NOT_FOUND);
        return -1;
    }
    // The size asked for holds the terminator too.
    *pcbNeeded = got;
    const bool sizeOnly = !szBuf && cbBuf == 0;
    if (!sizeOnly && cbBuf < got) {
        TAVO_SETERR(ERR_NOT_ENOUGH_MEMORY);
        return -1;
    }
    if (!sizeOnly)
        std::memcpy(szBuf, szZone, static_cast<size_t>(got));
    if (!lock.Release()) {
        TAVO_SETERR(ERR_UNLOCK_FAILED);
        return -1;
    }
    return 0;
}

// *pfAnswer is 1 only when the clock file's UTC key is exactly "true"; TAVOZoneSet writes that key
// from its daylight-saving finding.
int TAVOZoneIsDayLightSaving(int *pfAnswer)
{
    if (!pfAnswer) {
        TAVO_SETERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    tavo::NamedLockGuard lock(TLIB_LOCK_TAVOINFO | LOCK_SH | LOCK_NB, 5, TLIB_LOCK_TAVOINFO);
    if (!lock.Held())
        return -1;
    char szUtc[16] = {};
    // A missing key leaves szUtc empty, so the answer is 0 rather than an error.
    if (TLIBCFileGetKeyValue(TAVO_CLOCK_FILE, "UTC", szUtc, sizeof(szUtc), 0) < 0)
        return -1;
    *pfAnswer = std::strcmp(szUtc, "true") == 0 ? 1 : 0;
    return lock.Release() ? 0 : -1;
}

}  // extern "C"
