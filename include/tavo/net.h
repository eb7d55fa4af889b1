/* Network interface settings: the usable interfaces, the bond
 * (link-aggregation) configuration, the static DNS server, the default
 * gateway and the MTU.
 *
 * An interface's configuration is its network-script file
 * "/etc/sysconfig/network-scripts/ifcfg-<name>" (key=value lines), applied
 * by "/etc/rc.network" with "stop" and "start"; the kernel is asked through
 * /proc/net/dev, /proc/net/route, /proc/net/bonding/<bond>,
 * /sys/class/net/<bond>/bonding/ and the socket layer's interface requests. */
#ifndef TAVO_NET_H
#define TAVO_NET_H

#ifdef __cplusplus
extern "C" {
#endif

#define TAVO_NET_IFNAME_LEN 16
#define TAVO_NET_ADDR_LEN   16 /* "255.255.255.255" and its NUL */

#define TAVO_NET_SCRIPT_DIR "/etc/sysconfig/network-scripts/"
#define TAVO_NET_RC         "/etc/rc.network"

/* Kinds of TAVONetGetInterface: every kind leaves out interfaces that are
 * down, loopback or point-to-point, and those the SDK hides. */
#define TAVO_NET_KIND_NO_MASTER 1 /* and bond masters: the physical ports */
#define TAVO_NET_KIND_NO_SLAVE  2 /* and bond members: what carries addresses */
#define TAVO_NET_KIND_ALL       3

typedef struct {
    char szName[TAVO_NET_IFNAME_LEN];
    unsigned char rgMac[6];
    char szAddr[TAVO_NET_ADDR_LEN]; /* IPv4 address, "" when none */
    char szMask[TAVO_NET_ADDR_LEN]; /* netmask, "" when none */
    int flags;                      /* IFF_* of the interface */
} TAVONETIF;

/* Modes of a bond. */
#define TAVO_BOND_NONE          0
#define TAVO_BOND_8023AD        1 /* IEEE 802.3ad */
#define TAVO_BOND_BALANCE_ALB   2 /* adaptive load balancing */
#define TAVO_BOND_ACTIVE_BACKUP 3

#define TAVO_LINKAGGR_MAX_MEMBER 8

typedef struct {
    char szName[TAVO_NET_IFNAME_LEN];
    int mode;       /* TAVO_BOND_* */
    int fNoPartner; /* mode 1: the link partner's MAC address is all zeros */
    int cMember;
    char rgszMember[TAVO_LINKAGGR_MAX_MEMBER][TAVO_NET_IFNAME_LEN];
} TAVOLINKAGGR;

/* The interfaces of /proc/net/dev (names holding "mon." left out) that are
 * up and usable for kind (see above), sorted by name. With rgIf, at most
 * cMax records are filled (name, flags, MAC, address, netmask); with a
 * null rgIf only counted. The count; -1 (ERR_BAD_PARAMETERS for another
 * kind, ERR_OPEN_FAILED, ERR_READ_FAILED). */
int TAVONetGetInterface(TAVONETIF *rgIf, int cMax, int kind);

/* 1 when "bond0" is the only interface of kind 2, 0 when not, -1 when
 * the interfaces cannot be listed (logged). */
int TAVONetIsBonding(void);

/* The bond's members from /sys/class/net/<bond>/bonding/slaves (mode 0
 * when it has none), its mode from .../bonding/mode and, in mode 1,
 * whether a link partner answered from /proc/net/bonding/<bond>. 0; -1
 * (ERR_BAD_PARAMETERS, ERR_OPEN_FAILED or ERR_READ_FAILED for the mode
 * file, ERR_NOT_SUPPORT for another mode (logged), ERR_NOT_ENOUGH_MEMORY
 * for more than TAVO_LINKAGGR_MAX_MEMBER members). */
int TAVONetLinkAggrGet(const char *szBond, TAVOLINKAGGR *pAggr);

/* Applies the bond configuration: the network is stopped, the bond's and
 * the members' network-script files are rewritten (mode 0 gives the
 * members back their own configuration and removes the bond's file), and
 * the network is started again; the "net/ifname_change" plug-ins run
 * before and after. A failed rewrite puts every file back. 0; -1
 * (ERR_BAD_PARAMETERS for a mode above 3 or fewer than two named members,
 * the rewrite's failure, ERR_OP_FAILURE when the network did not start). */
int TAVONetLinkAggrSet(const TAVOLINKAGGR *pAggr);

/* Makes szDns the static DNS server: /etc/resolv.conf.static becomes the
 * line "nameserver\t<szDns>" and "dns_mode" of /etc/tavoinfo.conf
 * "static". 0; -1 (ERR_BAD_PARAMETERS for an address TAVONetIsIP refuses,
 * ERR_OPEN_FAILED, ERR_RENAME_FAILED, ERR_LOCK_FAILED). */
int TAVONetDNSSet(const char *szDns);

/* The gateway of the first default route of /proc/net/route that is up,
 * as a dotted address ("" when there is none). 0; -1 (ERR_OPEN_FAILED,
 * ERR_FORMAT_ERROR for a line that is not a route,
 * ERR_NOT_ENOUGH_MEMORY when it does not fit). */
int TAVONetDefaultGatewayGet(char *szBuf, int cbBuf);

/* 1 when szText is four decimal numbers joined by "." of which the first
 * is 1 to 223 but not 127 and the others at most 255; else 0
 * (ERR_INVALID_NETNAME). */
int TAVONetIsIP(const char *szText);

/* Sets the MTU of the interface szIf to szMtu (decimal text). It is applied
 * at once only when the link runs at 1000 or 10000 Mb/s (an unreadable
 * speed counts as 100), and then the call waits 5 s for the link to settle;
 * in every case it is stored as "<szIf>_mtu" in /etc/tavoinfo.conf under
 * the tavoinfo lock. 0; -1 when it could not be stored, or was stored but
 * could not be applied (ERR_BAD_PARAMETERS, ERR_OP_FAILURE, ERR_LOCK_FAILED
 * and what the file write recorded). */
int TAVONetSetMTU(const char *szMtu, const char *szIf);

#ifdef __cplusplus
}
#endif

#endif
