/* Connection security: the addresses that a network service refuses, as
 * rules of "/etc/hosts.deny" (hosts_access(5): "daemon_list : client_list
 * [ : option ]", "#" comments, a line ending with "\" continued on the
 * next).
 *
 * A service's deny list is the client addresses of the rules whose daemon
 * list is exactly the service's daemon name ("ftpd: 10.0.0.1, 10.0.0.2").
 * Only numeric addresses count: IPv4 dotted quads and bracketed IPv6
 * addresses ("[fe80::1]", listed without the brackets); host names,
 * patterns and the rules of several daemons are left alone. */
#ifndef TAVO_CONNSECURITY_H
#define TAVO_CONNSECURITY_H

#include "tavo/list.h"

#ifdef __cplusplus
extern "C" {
#endif

#define TAVO_HOSTS_DENY "/etc/hosts.deny"

/* Pushes the addresses that szDaemon's rules refuse, in file order. Their
 * number (0 also when the file is missing), or -1 (ERR_BAD_PARAMETERS,
 * ERR_OPEN_FAILED, ERR_READ_FAILED, ERR_OUT_OF_MEMORY). */
int ConnSecurityDenyIPEnum(const char *szDaemon, PTLIBSZLIST *ppList);

/* Takes every address of pList out of szDaemon's rules; a rule left
 * without a client goes. The file is rewritten through a temporary file
 * that keeps its owner and mode, and only when something changed. The
 * number of addresses removed (0 with ERR_KEY_NOT_FOUND when none was
 * listed), or -1 with the file untouched. */
int ConnSecurityDenyIPDelete(const char *szDaemon, const TLIBSZLIST *pList);

#ifdef __cplusplus
}
#endif

#endif
