// The kernel's network files, read from a given path so that the readers
// can be tried on saved copies of them.
#ifndef TAVO_SERVICES_INTERNAL_NET_KERNEL_H
#define TAVO_SERVICES_INTERNAL_NET_KERNEL_H

namespace tavo::net {

inline constexpr const char *kProcRoute = "/proc/net/route";
inline constexpr const char *kProcBondingDir = "/proc/net/bonding/";
inline constexpr const char *kSysNetDir = "/sys/class/net/";

// TAVONetDefaultGatewayGet on a routing table in the format of
// /proc/net/route.
int DefaultGatewayFrom(const char *szRouteFile, char *szBuf, int cbBuf);

// 1 when the bond status file (format of /proc/net/bonding/<bond>) gives
// the link partner's MAC address as all zeros, else 0 (also when it
// cannot be read or names no partner).
int BondPartnerMissing(const char *szStatusFile);

}  // namespace tavo::net

#endif
