/* The network-service manager: asks the appliance's network services to
 * apply changed settings. */
#ifndef TAVO_NETSERVICE_H
#define TAVO_NETSERVICE_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Services (bits). */
#define TLIB_NETSERVICE_FTP 0x10u
/* Actions. */
#define TLIB_NETSERVICE_RELOAD 4

/* Applies action to the services of the mask under the service-manager
 * lock (exclusive, 5 s). Only the FTP server's reload is known: when
 * "runftpd" of /etc/tavoinfo.conf is "yes" (any case; read under the
 * shared tavoinfo lock, a lock failure counts as not running) every
 * "ftpd" process gets SIGHUP through /usr/bin/killall. 0; -1
 * (ERR_NOT_SUPPORT for other services or actions, ERR_LOCK_FAILED). */
int TLIBNetService(uint32_t services, int action);

#ifdef __cplusplus
}
#endif

#endif
