/* The auto-block service: the rule that blocks a client address after too
 * many failed logins, and the binary deny list of blocked addresses.
 *
 * Deny list file: records of 44 bytes back to back, no header, laid out as
 * on the appliance's 32-bit big-endian board whatever the host:
 *   bytes 0-3   time of the block, seconds since 1970, unsigned big-endian;
 *               0 marks a free record
 *   bytes 4-43  the client address as text, NUL-padded; an empty text
 *               marks a free record. At most 39 characters, so that the
 *               field always holds its terminator.
 * A record is live when it is not free and, with expiry days above 0, the
 * current time is below its time + expiry days x 86400. Bytes after the
 * last whole record are ignored. */
#ifndef TAVO_AUTOBLOCK_H
#define TAVO_AUTOBLOCK_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define TAVO_AUTOBLOCK_DENY_FILE   "/etc/tavoIPs.deny"
#define TAVO_AUTOBLOCK_RECORD_SIZE 44
#define TAVO_AUTOBLOCK_IP_SIZE     40 /* the address field, terminator included */

/* Keys of /etc/tavoinfo.conf. */
#define TAVO_AUTOBLOCK_KEY_ATTEMPTS    "autoblock_attempts"
#define TAVO_AUTOBLOCK_KEY_ATTEMPT_MIN "autoblock_attempt_min"
#define TAVO_AUTOBLOCK_KEY_EXPIRE_DAY  "autoblock_expriedday"

/* Event recorded when an address is blocked (system log, warning). */
#define TAVO_AUTOBLOCK_EVENT_ADD 0x12A00003u

typedef struct {
    int32_t attempts;   /* failed logins that trigger a block; at most 9999 */
    int32_t attemptMin; /* the window of those attempts in minutes; at most 9999999 */
    int32_t expireDay;  /* days after which a block ends, 0: never; at most 9999 */
} TAVOAUTOBLOCK;

/* Reads the rule under the shared tavoinfo lock: each key as a decimal
 * number, a value above its cap or below 0 read as the cap, an absent key
 * as 0. 0, or -1 (ERR_BAD_PARAMETERS, ERR_LOCK_FAILED, what the file read
 * recorded). */
int TAVOAutoBlockConfGet(TAVOAUTOBLOCK *pRule);
/* Writes the fields that differ from the stored rule (key="value") under
 * the exclusive tavoinfo lock, then has the FTP server reload it. 0; -1
 * when the rule could not be read or written, or was written but the
 * reload could not be requested (ERR_LOCK_FAILED). */
int TAVOAutoBlockConfSet(const TAVOAUTOBLOCK *pRule);
/* Opens szPath with flags (mode 0666 for a new file, whatever the umask)
 * and flock()s it with operation, trying up to 30 times a second apart; a
 * lock taken on a file that was meanwhile replaced by another at the path
 * is dropped and tried again. The descriptor, or -1: ERR_FILE_NOT_FOUND
 * at once for a missing file (without O_CREAT), ERR_LOCK_FAILED after 30
 * tries, ERR_BAD_PARAMETERS for a null path or negative flags. */
int TAVOAutoBlockFileOpen(const char *szPath, int flags, int operation);
/* Releases the lock (a failure is only logged) and closes; close's result. */
int TAVOAutoBlockFileClose(int fd);
/* Blocks szIP from now on: the deny list is rewritten, under its exclusive
 * lock, through a private temporary file with the live records of other
 * addresses and then this one at the end. A new address (not listed
 * before) is announced: the event TAVO_AUTOBLOCK_EVENT_ADD and the
 * notification "AutoBlockAdd". 0, or -1 (ERR_BAD_PARAMETERS for a null,
 * empty or too long address, ERR_OPEN_FAILED, ERR_MMAP_FAILED,
 * ERR_WRITE_FAILED, ERR_RENAME_FAILED ...); a failure leaves the list as
 * it was. */
int TAVOAutoBlockIPAdd(const char *szIP);

/* Failed logins of the login services, kept for the rule's window: one
 * line "<time> <address>" per failure in a root-only file beside its lock
 * file. */
#define TAVO_AUTOBLOCK_FAIL_DIR  "/run/tavo"
#define TAVO_AUTOBLOCK_FAIL_FILE "/run/tavo/autoblock.fail"
#define TAVO_AUTOBLOCK_FAIL_LOCK "/run/tavo/autoblock.fail.lock"

/* Whether szIP is on the deny list as a live record: 1 blocked, 0 not (also
 * when there is no list), -1 on failure (ERR_BAD_PARAMETERS ...). */
int TAVOAutoBlockIPIsBlocked(const char *szIP);
/* Counts a failed login of szIP. With the rule's attempts above 0, when
 * this failure makes attempts failures of szIP within the last attempt
 * minutes, szIP is blocked (TAVOAutoBlockIPAdd) and its failures are
 * forgotten: 1. 0 when only counted (or the rule blocks nobody), -1 on
 * failure (ERR_BAD_PARAMETERS, ERR_LOCK_FAILED, what the rewrite or the
 * block recorded). */
int TAVOAutoBlockLoginFailed(const char *szIP);

#ifdef __cplusplus
}
#endif

#endif
