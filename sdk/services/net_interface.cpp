// The usable network interfaces: the names the kernel lists in
// /proc/net/dev, kept when the socket layer says they are up and of the
// wanted kind.
#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "core/internal/api_guard.h"
#include "core/internal/line_reader.h"
#include "core/internal/unique_handles.h"
#include "tavo/log.h"
#include "tavo/net.h"

using namespace tavo;

namespace {

constexpr const char *kProcNetDev = "/proc/net/dev";
// Room for the interfaces TAVONetIsBonding asks for; interfaces past the 32nd are not counted
// there.
constexpr int kBondingMaxIf = 32;

// Tunnel devices the kernel makes on its own; nobody configures them.
constexpr std::string_view kHidden[] = {"sit0", "tunl0", "ip6tnl0", "gre0", "gretap0", "erspan0", "ip_vti0"};

bool Hidden(std::string_view name)
{
    // Only exact matches count, so a name such as "gre1" is kept.
    return std::find(std::begin(kHidden), std::end(kHidden), name) != std::end(kHidden);
}

// The interface names of /proc/net/dev in its order; false (recorded)
// when it cannot be read.
bool KernelNames(std::vector<std::string> &names)
{
    FileStream fp(std::fopen(kProcNetDev, "re"));
    if (!fp) {
        TAVO_SETERR(ERR_OPEN_FAILED);
        return false;
    }
    LineReader reader(fp.get());
    for (int n = 0; reader.Next(); ++n) {
        // n counts every line read, so the two header lines of /proc/net/dev are skipped whatever
        // they hold.
        if (n < 2)  // the two header lines
            continue;
        std::string_view line = reader.Line();
        size_t colon = line.find(':');
        if (colon == std::string_view::npos)
            continue;
        std::string_view name = line.substr(0, colon);
        // The kernel pads names on the left, so "  eth0: 1234 ..." gives "eth0". For an all-blank
        // name find_first_not_of gives npos and the min clears the name to empty.
        name.remove_prefix(std::min(name.find_first_not_of(" \t"), name.size()));
        // Names too long to fit szName with their terminator are left out, and so are names
        // holding "mon.".
        if (name.empty() || name.size() >= TAVO_NET_IFNAME_LEN || name.find("mon.") != std::string_view::npos)
            continue;
        names.emplace_back(name);
    }
    if (reader.Failed()) {
        TAVO_SETERR(ERR_READ_FAILED);
        return false;
    }
    return true;
}

bool Request(int sock, unsigned long request, const std::string &name, struct ifreq &ifr)
{
    std::memset(&ifr, 0, sizeof(ifr));
    // Copies the terminator too; every name here is shorter than TAVO_NET_IFNAME_LEN, since
    // KernelNames keeps no longer one.
    std::memcpy(ifr.ifr_name, name.c_str(), name.size() + 1);
    return ioctl(sock, request, &ifr) == 0;
}

void AddressText(const struct sockaddr &sa, char (&szBuf)[TAVO_NET_ADDR_LEN])
{
    szBuf[0] = '\0';
    // Only IPv4 addresses get text; any other family leaves the buffer empty, and so does a failed
    // conversion.
    if (sa.sa_family != AF_INET)
        return;
    struct sockaddr_in sin;
    std::memcpy(&sin, &sa, sizeof(sin));
    if (!inet_ntop(AF_INET, &sin.sin_addr, szBuf, sizeof(szBuf)))
        szBuf[0] = '\0';
}

bool Usable(int flags, int kind)
{
    // Down, loopback and point-to-point interfaces are never usable. NO_MASTER also drops bond
    // masters, NO_SLAVE drops bond members, and other kinds keep both.
    if (!(flags & IFF_UP) || (flags & (IFF_LOOPBACK | IFF_POINTOPOINT)))
        return false;
    if (kind == TAVO_NET_KIND_NO_MASTER && (flags & IFF_MASTER))
        return false;
    if (kind == TAVO_NET_KIND_NO_SLAVE && (flags & IFF_SLAVE))
        return false;
    return true;
}

int ListInterfaces(TAVONETIF *rgIf, int cMax, int kind)
{
    std::vector<std::string> names;
    if (!KernelNames(names))
        return -1;
    UniqueFd sock(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (!sock) {
        TAVO_SETERR(ERR_OP_FAILURE);
        return -1;
    }
    int count = 0;
    for (const std::string &name : names) {
        // With rgIf null the call only counts, with no limit; with an array it stops at cMax
        // entries.
        if (rgIf && count >= cMax)
            break;
        struct ifreq ifr;
        // An interface whose flags cannot be read is skipped, not treated as a failure.
        if (Hidden(name) || !Request(sock.Get(), SIOCGIFFLAGS, name, ifr) || !Usable(ifr.ifr_flags, kind))
            continue;
        if (rgIf) {
            TAVONETIF &rec = rgIf[count];
            std::memset(&rec, 0, sizeof(rec));
            std::memcpy(rec.szName, name.c_str(), name.size() + 1);
            rec.flags = static_cast<unsigned short>(ifr.ifr_flags);
            // Each of the three queries may fail on its own; its field then stays zero or empty
            // from the memset.
            if (Request(sock.Get(), SIOCGIFHWADDR, name, ifr))
                std::memcpy(rec.rgMac, ifr.ifr_hwaddr.sa_data, sizeof(rec.rgMac));
            if (Request(sock.Get(), SIOCGIFADDR, name, ifr))
                AddressText(ifr.ifr_addr, rec.szAddr);
            if (Request(sock.Get(), SIOCGIFNETMASK, name, ifr))
                AddressText(ifr.ifr_netmask, rec.szMask);
        }
        ++count;
    }
    // Only a filled array is sorted, so the caller sees names in strcmp order rather than the
    // kernel's; counting needs no order.
    if (rgIf)
        std::sort(rgIf, rgIf + count,
                  [](const TAVONETIF &a, const TAVONETIF &b) { return std::strcmp(a.szName, b.szName) < 0; });
    return count;
}

}  // namespace

extern "C" int TAVONetGetInterface(TAVONETIF *rgIf, int cMax, int kind)
{
    // cMax is checked only when an array is given.
    if (TAVO_BAD_ARG(TAVO_NET_KIND_NO_MASTER <= kind && kind <= TAVO_NET_KIND_ALL) ||
        TAVO_BAD_ARG(TAVO_NULL == rgIf || 0 <= cMax))
        return -1;
    return CallNoThrow(-1, [&] { return ListInterfaces(rgIf, cMax, kind); });
}

extern "C" int TAVONetIsBonding(void)
{
    TAVONETIF rgIf[kBondingMaxIf];
    int count = TAVONetGetInterface(rgIf, kBondingMaxIf, TAVO_NET_KIND_NO_SLAVE);
    if (count < 0) {
        TAVO_LOGERR("Failed to get net interface, errno=0x%X", static_cast<unsigned>(TLIBCErrGet()));
        return -1;
    }
    // NO_SLAVE hides the members, so a bond over eth0 and eth1 lists only bond0 and gives 1.
    // Another usable interface beside it, say eth2, makes the count 2 and the answer 0.
    return count == 1 && std::strcmp(rgIf[0].szName, "bond0") == 0 ? 1 : 0;
}
