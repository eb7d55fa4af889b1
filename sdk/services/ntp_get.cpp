// Reading the time server settings.
#include <strings.h>
#include <sys/file.h>

#include <cstring>

#include "core/internal/named_lock_guard.h"
#include "tavo/conf.h"
#include "tavo/lock.h"
#include "tavo/log.h"
#include "tavo/timeconf.h"

namespace {

// The key's value into the buffer; absent leaves it empty.
bool ReadKey(const char *szKey, char *szValue, int cbValue)
{
    // Zeroing the whole buffer first leaves an empty string when the key is absent.
    std::memset(szValue, 0, static_cast<size_t>(cbValue));
    return TLIBCFileGetKeyValue(TAVO_INFO_CONF, szKey, szValue, cbValue, 0) >= 0;
}

}  // namespace

// Reads all five keys under a shared lock. It returns 1 and fills *pNtp only when every read and
// the lock release succeed, so any failure leaves *pNtp unchanged.
extern "C" int TAVONtpGet(TAVONTP *pNtp)
{
    if (!pNtp) {
        TAVO_SETERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    tavo::NamedLockGuard lock(TLIB_LOCK_TAVOINFO | LOCK_SH | LOCK_NB, 5, TLIB_LOCK_TAVOINFO);
    if (!lock.Held())
        return -1;
    TAVONTP ntp{};
    char szClient[64], szServer[64];
    if (!ReadKey(TAVO_KEY_NTP_CLIENT, szClient, sizeof(szClient)) ||
        !ReadKey(TAVO_KEY_NTP_SERVER, szServer, sizeof(szServer)) ||
        !ReadKey(TAVO_KEY_NTP_PERIOD, ntp.szPeriod, sizeof(ntp.szPeriod)) ||
        !ReadKey(TAVO_KEY_NTP_SERVER_NAME, ntp.szServer, sizeof(ntp.szServer)) ||
        !ReadKey(TAVO_KEY_NTP_SERVER_BACKUP, ntp.szServerBackup, sizeof(ntp.szServerBackup)))
        return -1;
    // Any case of "yes" counts, such as "YES"; anything else, including an absent key, gives 0.
    ntp.fClient = strcasecmp(szClient, "yes") == 0 ? 1 : 0;
    ntp.fServer = strcasecmp(szServer, "yes") == 0 ? 1 : 0;
    if (!lock.Release())
        return -1;
    *pNtp = ntp;
    return 1;
}
