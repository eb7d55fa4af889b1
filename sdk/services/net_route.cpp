// The default gateway from the kernel's IPv4 routing table.
#include <arpa/inet.h>
#include <net/route.h>
#include <netinet/in.h>
#include <syslog.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "core/internal/api_guard.h"
#include "core/internal/line_reader.h"
#include "core/internal/unique_handles.h"
#include "services/internal/net_kernel.h"
#include "tavo/log.h"
#include "tavo/net.h"

using namespace tavo;

// The routing messages name unit and line as "%s (%d) ".
#define ROUTE_LOG(fmt, ...) syslog(LOG_ERR, "%s (%d) " fmt, TAVO_LOG_UNIT, __LINE__, ##__VA_ARGS__)

namespace tavo::net {

// Reads the route file line by line after its header line. It copies into szBuf, as dotted text,
// the gateway of the first route that is up, has a gateway, and has destination and mask 0. It
// returns 0 with szBuf empty when no such route exists, and -1 with an error code when opening,
// parsing, sizing or reading fails.
int DefaultGatewayFrom(const char *szRouteFile, char *szBuf, int cbBuf)
{
    FileStream fp(std::fopen(szRouteFile, "re"));
    if (!fp) {
        int err = errno;
        ROUTE_LOG("Failed to open %s, errno=[%s/%d]", szRouteFile, std::strerror(err), err);
        TAVO_SETERR(ERR_OPEN_FAILED);
        return -1;
    }
    // Cleared first, so a table with no default route returns 0 with an empty string.
    szBuf[0] = '\0';
    LineReader reader(fp.get());
    for (bool header = true; reader.Next(); header = false) {
        if (header)
            continue;
        // The interface name, then the route's fields.
        const char *szLine = reader.CStr();
        // strcspn gives the length up to the first blank or tab, so sscanf starts at the
        // destination column and not the interface name.
        const char *szFields = szLine + std::strcspn(szLine, " \t");
        unsigned long dest = 0, gateway = 0, mask = 0;
        unsigned flags = 0;
        int refCnt = 0, use = 0, metric = 0, mtu = 0, window = 0, irtt = 0;
        // All ten columns must parse. A short line ends the whole lookup with an error rather than
        // being skipped.
        int n = std::sscanf(szFields, "%lx%lx%X%d%d%d%lx%d%d%d", &dest, &gateway, &flags, &refCnt, &use, &metric,
                            &mask, &mtu, &window, &irtt);
        if (n != 10) {
            int err = errno;
            ROUTE_LOG("Unknow kernel routing table format, errno=[%s/%d]", std::strerror(err), err);
            TAVO_SETERR(ERR_FORMAT_ERROR);
            return -1;
        }
        // Only a default route counts: RTF_UP and RTF_GATEWAY both set, destination 0 and mask 0.
        // For example, flags 0003 pass, while 0001 (up, no gateway) is skipped.
        if ((flags & (RTF_UP | RTF_GATEWAY)) != (RTF_UP | RTF_GATEWAY) || dest != 0 || mask != 0)
            continue;
        // The kernel prints the address as the number its bytes make in
        // memory, which is network order whatever the processor.
        struct in_addr addr;
        addr.s_addr = static_cast<uint32_t>(gateway);
        char szAddr[INET_ADDRSTRLEN];
        if (!inet_ntop(AF_INET, &addr, szAddr, sizeof(szAddr))) {
            TAVO_SETERR(ERR_FORMAT_ERROR);
            return -1;
        }
        if (std::strlen(szAddr) >= static_cast<size_t>(cbBuf)) {
            TAVO_SETERR(ERR_NOT_ENOUGH_MEMORY);
            return -1;
        }
        std::memcpy(szBuf, szAddr, std::strlen(szAddr) + 1);
        return 0;
    }
    // Reached only when no default route matched; this tells the end of the file apart from a read
    // error.
    if (reader.Failed()) {
        TAVO_SETERR(ERR_READ_FAILED);
        return -1;
    }
    return 0;
}

}  // namespace tavo::net

extern "C" int TAVONetDefaultGatewayGet(char *szBuf, int cbBuf)
{
    if (TAVO_BAD_ARG(TAVO_NULL != szBuf) || TAVO_BAD_ARG(0 < cbBuf))
        return -1;
    // The lookup runs through CallNoThrow, with -1 as its fallback result.
    return CallNoThrow(-1, [&] { return net::DefaultGatewayFrom(net::kProcRoute, szBuf, cbBuf); });
}
