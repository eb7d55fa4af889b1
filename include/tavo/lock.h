/* Named inter-process locks: advisory flock(2) locks on the files under
 * /tmp/lock/, taken by bit mask, nesting by count within a process. */
#ifndef TAVO_LOCK_H
#define TAVO_LOCK_H

#include <stdint.h>
#include <stdio.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct {
    FILE *pfFile;        /* open while this process holds the lock */
    const char *szFile;  /* lock file */
    uint32_t idFile;     /* the lock's bit; 0 ends the table */
    int32_t cLock;       /* nesting count in this process */
    int32_t type;        /* flock operation it was taken with */
} TLIBLOCK;

/* Lock bits; OR them with one flock operation (LOCK_SH 1, LOCK_EX 2,
 * LOCK_NB 4) in the low four bits. */
#define TLIB_LOCK_TAVOINFO       0x800u
#define TLIB_LOCK_PW             0x10u
#define TLIB_LOCK_GR             0x20u
#define TLIB_LOCK_RC             0x80u
#define TLIB_LOCK_HOST           0x100u
#define TLIB_LOCK_SMB            0x40u
#define TLIB_LOCK_EXPORTS        0x200u
#define TLIB_LOCK_NW             0x400u
#define TLIB_LOCK_APPLE          0x1000u
#define TLIB_LOCK_SNMP           0x2000u
#define TLIB_LOCK_WIN            0x4000u
#define TLIB_LOCK_TAPEBKP        0x8000u
#define TLIB_LOCK_CONNECT        0x10000u
#define TLIB_LOCK_USBIDMAP       0x20000u
#define TLIB_LOCK_DUSERUID       0x40000u
#define TLIB_LOCK_DUSERGID       0x80000u
#define TLIB_LOCK_FSTAB          0x100000u
#define TLIB_LOCK_HOTSWAP        0x200000u
#define TLIB_LOCK_SPACE          0x400000u
#define TLIB_LOCK_TTYS1          0x800000u
#define TLIB_LOCK_SRVMGR         0x1000000u
#define TLIB_LOCK_TAVOMOUNT      0x2000000u
#define TLIB_LOCK_LUNBKPTASK     0x4000000u
#define TLIB_LOCK_LUNBKP_ENV     0x8000000u
#define TLIB_LOCK_PKG            0x10000000u
#define TLIB_LOCK_FTP_CURRLOG    0x20000000u
#define TLIB_LOCK_SSHD_REFERNCE  0x40000000u
#define TLIB_LOCK_SFTP_CURRLOG   0x80000000u

/* Takes every lock of the mask with the flock operation of its low bits,
 * all or none, retrying every 50 ms for about iSeconds (one attempt for 0,
 * none for a negative time). Locks this process holds nest by count; a
 * lock held shared cannot be nested as exclusive (-1 at once). 0, or -1
 * (ERR_LOCK_FAILED; errors of TLIBCFileLockCheckDir). */
int TLIBCFileLock(uint32_t lock, int iSeconds);
/* Releases one nesting level of every held lock of the mask, the flock
 * lock itself at the last level; 0, or -1 (ERR_UNLOCK_FAILED). */
int TLIBCFileUnlock(uint32_t lock);
/* Makes sure /tmp/lock/ is a directory and every lock file a regular
 * file, creating what is missing; 0, or -1 (ERR_CREATE_FAILED,
 * ERR_OPEN_FAILED). */
int TLIBCFileLockCheckDir(void);
/* Closes every lock stream this process holds and zeroes the counts
 * without unlocking (used in children, whose lock files are shared with
 * the parent); 0, or -1 when a close failed. */
int TLIBCFileLockCloseAll(void);

#ifdef __cplusplus
}
#endif

#endif
