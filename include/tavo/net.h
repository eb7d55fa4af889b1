/* Network interface settings. */
#ifndef TAVO_NET_H
#define TAVO_NET_H

#ifdef __cplusplus
extern "C" {
#endif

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
