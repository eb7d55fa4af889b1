// Storing the time server settings and applying them to ntp.conf.
#include <sys/file.h>

#include <string>
#include <string_view>

#include "core/internal/named_lock_guard.h"
#include "tavo/conf.h"
#include "tavo/lock.h"
#include "tavo/log.h"
#include "tavo/proc.h"
#include "tavo/timeconf.h"

namespace {

// The lines that keep other hosts from using or changing this time server.
constexpr const char *kRestrictLines[] = {
    "restrict default noquery notrust nomodify",
    "restrict -6 default noquery notrust nomodify",
    "restrict 127.0.0.1",
    "restrict -6 ::1",
};

// A server name goes into ntp.conf as one word: blanks or control
// characters would add options or lines of their own.
bool ServerNameFits(std::string_view name)
{
    if (name.empty())
        return false;
    for (unsigned char c : name) {
        if (c <= ' ' || c == 0x7F)
            return false;
    }
    return true;
}

bool SetInfoKey(const char *szKey, const char *szValue)
{
    return TLIBCFileSetKeyValue(TAVO_INFO_CONF, szKey, szValue, TAVO_INFO_FORMAT) > 0;
}

// Steps 2 to 5 under the lock; the result of the operation.
int Apply(const TAVONTP &ntp)
{
    if (ntp.fClient && !ServerNameFits(ntp.szServer)) {
        TAVO_SETERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    std::string server = ntp.fClient ? std::string("server ") + ntp.szServer : "server " TAVO_NTP_LOCAL_CLOCK;
    if (TAVOTimeUpdateConf("server", server.c_str()) != 0)
        return ntp.fClient ? -1 : -3;

    if (!SetInfoKey(TAVO_KEY_NTP_CLIENT, ntp.fClient ? "yes" : "no"))
        return -1;
    for (const char *line : kRestrictLines) {
        if (TAVOTimeUpdateConf(line, nullptr) != 0)
            return -1;
    }
    // What is left is the restriction of the former server.
    if (TAVOTimeUpdateConf("restrict", nullptr) != 0)
        return -1;

    if (ntp.fServer) {
        if (!SetInfoKey(TAVO_KEY_NTP_SERVER, "yes"))
            return -1;
    } else {
        if (!SetInfoKey(TAVO_KEY_NTP_SERVER, "no"))
            return -1;
        for (const char *line : kRestrictLines) {
            if (TAVOTimeUpdateConf(line, line) != 0)
                return -1;
        }
        if (ntp.fClient) {
            std::string restrict = std::string("restrict ") + ntp.szServer;
            if (TAVOTimeUpdateConf(restrict.c_str(), restrict.c_str()) != 0)
                return -1;
        }
    }

    if (!SetInfoKey(TAVO_KEY_NTP_SERVER_NAME, ntp.szServer) ||
        !SetInfoKey(TAVO_KEY_NTP_SERVER_BACKUP, ntp.szServerBackup))
        return -1;
    return 1;
}

// The record's texts, cut at their fields' ends should one lack its
// terminator.
TAVONTP Terminated(const TAVONTP &in)
{
    TAVONTP ntp = in;
    ntp.szPeriod[sizeof(ntp.szPeriod) - 1] = '\0';
    ntp.szServer[sizeof(ntp.szServer) - 1] = '\0';
    ntp.szServerBackup[sizeof(ntp.szServerBackup) - 1] = '\0';
    return ntp;
}

}  // namespace

extern "C" int TAVONtpSetEx(const TAVONTP *pNtp)
{
    TAVONTP ntp{};
    if (pNtp)
        ntp = Terminated(*pNtp);
    int result;
    {
        tavo::NamedLockGuard lock(TLIB_LOCK_TAVOINFO | LOCK_EX | LOCK_NB, 5, TLIB_LOCK_TAVOINFO);
        if (!lock.Held())
            return -4;
        result = Apply(ntp);
        if (!lock.Release() && result == 1)
            result = -1;
    }
    if (result == 1)
        TLIBCProcExec(TAVO_NTPD_SCRIPT, "restart", nullptr);
    return result;
}
