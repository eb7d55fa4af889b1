// The host identity of backup sets: the host name and the hardware
// address of the first network interface.
#include <net/if.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstring>

#include "core/internal/unique_handles.h"
#include "tavo/backup.h"
#include "tavo/log.h"

namespace {

// Only this interface's hardware address goes into the identity, so on a host without it the ioctl
// below fails and no identity is made.
constexpr const char *kInterface = "eth0";

}  // namespace

// Writes "<host>_<12 hex digits>" into szBuf and returns 0, or returns -1 with the error set. For
// example, host "nas1" with address 00:11:22:33:44:55 gives "nas1_001122334455": 17 characters, so
// cbBuf must be at least 18.
extern "C" int TAVOBkpCreateHostMac(char *szBuf, int cbBuf)
{
    if (TAVO_BAD_ARG(TAVO_NULL != szBuf) || TAVO_BAD_ARG(0 < cbBuf))
        return -1;
    char szHost[HOST_NAME_MAX + 1] = "";
    // Because the buffer starts zeroed and one byte is held back, the name stays terminated even
    // if gethostname truncates it.
    if (gethostname(szHost, sizeof(szHost) - 1) != 0) {
        TAVO_SETERR(ERR_SYS_UNKNOWN);
        return -1;
    }
    tavo::UniqueFd sock(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    struct ifreq ifr;
    memset(&ifr, 0, sizeof(ifr));
    snprintf(ifr.ifr_name, sizeof(ifr.ifr_name), "%s", kInterface);
    if (!sock || ioctl(sock.Get(), SIOCGIFHWADDR, &ifr) != 0) {
        TAVO_SETERR(ERR_SYS_UNKNOWN);
        return -1;
    }
    const auto *mac = reinterpret_cast<const unsigned char *>(ifr.ifr_hwaddr.sa_data);
    int n = snprintf(szBuf, static_cast<size_t>(cbBuf), "%s_%02X%02X%02X%02X%02X%02X", szHost, mac[0], mac[1],
                     mac[2], mac[3], mac[4], mac[5]);
    // When the text would be cut short, the partial text is cleared.
    if (n < 0 || n >= cbBuf) {
        szBuf[0] = '\0';
        TAVO_SETERR(ERR_NOT_ENOUGH_MEMORY);
        return -1;
    }
    return 0;
}
