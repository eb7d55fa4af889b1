// The MTU of a network interface: applied to a gigabit (or faster) link
// at once, and always kept in the system information file for the next
// start of the network.
#include "tavo/net.h"

#include <linux/ethtool.h>
#include <linux/sockios.h>
#include <net/if.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/internal/unique_handles.h"
#include "tavo/conf.h"
#include "tavo/lock.h"
#include "tavo/log.h"

namespace {

constexpr int kAssumedSpeed = 100; // Mb/s, when the driver does not tell
constexpr unsigned kSettleSeconds = 5;
constexpr int kLockSeconds = 5;

const char *ErrFile()
{
    const char *szFile = TLIBCErrGetFile();
    return szFile ? szFile : "(null)";
}

// The link speed in Mb/s as the driver reports it, or -1 with errno.
long LinkSpeed(const char *szIf)
{
    tavo::UniqueFd sock(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (!sock)
        return -1;
    struct ethtool_cmd cmd;
    memset(&cmd, 0, sizeof(cmd));
    cmd.cmd = ETHTOOL_GSET;
    struct ifreq ifr;
    memset(&ifr, 0, sizeof(ifr));
    snprintf(ifr.ifr_name, sizeof(ifr.ifr_name), "%s", szIf);
    ifr.ifr_data = reinterpret_cast<char *>(&cmd);
    if (ioctl(sock.Get(), SIOCETHTOOL, &ifr) != 0)
        return -1;
    return static_cast<long>(ethtool_cmd_speed(&cmd));
}

// Gives the interface the MTU; false (recorded) when it cannot.
bool ApplyMtu(const char *szIf, const char *szMtu)
{
    char *end = nullptr;
    errno = 0;
    long mtu = strtol(szMtu, &end, 10);
    if (errno != 0 || end == szMtu || *end != '\0' || mtu <= 0 || mtu > INT_MAX) {
        TAVO_SETERR(ERR_BAD_PARAMETERS);
        return false;
    }
    tavo::UniqueFd sock(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    struct ifreq ifr;
    memset(&ifr, 0, sizeof(ifr));
    snprintf(ifr.ifr_name, sizeof(ifr.ifr_name), "%s", szIf);
    ifr.ifr_mtu = static_cast<int>(mtu);
    if (!sock || ioctl(sock.Get(), SIOCSIFMTU, &ifr) != 0) {
        TAVO_SETERR(ERR_OP_FAILURE);
        return false;
    }
    return true;
}

// Writes "<if>_mtu" under the tavoinfo lock; false when it is not stored.
bool StoreMtu(const char *szIf, const char *szMtu)
{
    char szKey[IFNAMSIZ + 8];
    snprintf(szKey, sizeof(szKey), "%s_mtu", szIf);
    if (TLIBCFileLock(TLIB_LOCK_TAVOINFO | LOCK_EX | LOCK_NB, kLockSeconds) != 0) {
        TAVO_LOGERR("Failed to lock tavoinfo [0x%04X %s:%d]", TLIBCErrGet(), ErrFile(),
                    TLIBCErrGetLine());
        return false;
    }
    bool stored = TLIBCFileSetKeyValue(TAVO_INFO_CONF, szKey, szMtu, TAVO_INFO_FORMAT) > 0;
    if (!stored)
        TAVO_LOGERR("Failed to set %s MTU config value[0x%04X %s:%d]", szIf, TLIBCErrGet(), ErrFile(),
                    TLIBCErrGetLine());
    if (TLIBCFileUnlock(TLIB_LOCK_TAVOINFO) != 0)
        TAVO_LOGERR("Failed to unlock tavoinfo[0x%04X %s:%d]", TLIBCErrGet(), ErrFile(),
                    TLIBCErrGetLine());
    return stored;
}

}  // namespace

extern "C" int TAVONetSetMTU(const char *szMtu, const char *szIf)
{
    if (TAVO_BAD_ARG(TAVO_NULL != szMtu) || TAVO_BAD_ARG(TAVO_NULL != szIf) ||
        TAVO_BAD_ARG(0 < strlen(szIf) && strlen(szIf) < IFNAMSIZ))
        return -1;

    long speed = LinkSpeed(szIf);
    if (speed < 0) {
        TAVO_LOGERR("Can not get EthInfo(%X).", static_cast<unsigned>(errno));
        speed = kAssumedSpeed;
    }
    bool applyFailed = false;
    if (speed == 1000 || speed == 10000) {
        if (ApplyMtu(szIf, szMtu)) {
            // The link goes down and up again with the new MTU.
            sleep(kSettleSeconds);
        } else {
            TAVO_LOGERR("Failed to ifconfig MTU Value(0x%04X)", TLIBCErrGet());
            applyFailed = true;
        }
    }
    if (!StoreMtu(szIf, szMtu)) {
        TAVO_LOGERR("Failed to ifconfig MTU Value(0x%04X)", TLIBCErrGet());
        return -1;
    }
    return applyFailed ? -1 : 0;
}
