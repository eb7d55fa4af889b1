/* Shares of the appliance: named top-level folders on a volume that the
 * file services export.
 *
 * The authority is the Samba configuration "/usr/tavo/etc/smb.conf": one
 * section per share plus the reserved sections "global", "home" and
 * "printers". Lookups read the keyed record cache
 * "/tmp/.db.tavoshare.2668", rebuilt from the file when it is missing,
 * damaged or older than the file. A change goes into the cache first and
 * is then written back into the file in full.
 *
 * Results: 0 (or a count) on success, -1 with the reason in the error
 * state. Null arguments give ERR_BAD_PARAMETERS. */
#ifndef TAVO_SHARE_H
#define TAVO_SHARE_H

#include <stddef.h>
#include <stdint.h>

#include "tavo/bdb.h"
#include "tavo/err.h"
#include "tavo/list.h"

#ifdef __cplusplus
extern "C" {
#endif

/* State bits of a share. The low two bits are the encryption state. */
typedef int32_t SHARE_STATUS;
enum {
    SHARE_STATUS_NORMAL = 0,
    SHARE_STATUS_DISABLE = 1,
    SHARE_STATUS_DEC = 2,                   /* encrypted share, mounted */
    SHARE_STATUS_ENC = 3,                   /* encrypted share, not mounted */
    SHARE_STATUS_MASK = 0xF,
    SHARE_STATUS_AUTODEC = 4,               /* mounted automatically */
    SHARE_STATUS_FORBIDDEN = 8,
    SHARE_STATUS_SERVICE = 0x10,            /* share of a service */
    SHARE_STATUS_INDEXED = 0x20,            /* media indexing */
    SHARE_STATUS_FILEINDEXED = 0x40,
    SHARE_STATUS_ACL_ENABLE = 0x80,
    SHARE_STATUS_RECYCLE_BIN_ENABLED = 0x100,
    SHARE_STATUS_RECYCLE_BIN_ADMIN_ONLY = 0x200,
    SHARE_STATUS_HIDE_UNREADABLE_ENABLED = 0x400,
    SHARE_STATUS_MAX = 0x800,
};

/* Kinds of TAVOShareEnum, OR-ed; valid masks are 1 to 0x307. */
typedef enum {
    TAVO_SHARE_ENUM_LOCAL = 1,        /* neither USB nor SATA, not encrypted */
    TAVO_SHARE_ENUM_USB = 2,          /* path begins with "/volumeUSB" */
    TAVO_SHARE_ENUM_SATA = 4,         /* path begins with "/volumeSATA" */
    TAVO_SHARE_ENUM_ALL = 7,
    TAVO_SHARE_ENUM_ENCRYPT_ENC = 0x100,
    TAVO_SHARE_ENUM_ENCRYPT_DEC = 0x200,
} TAVO_SHARE_ENUM;

/* One share in one allocated block that also holds its texts; an absent
 * text points at the empty text at the end of the block. In the user
 * lists (comma-separated) a name that begins with "@" is a group. */
typedef struct {
    char *szName;
    char *szComment;
    char *szPath;            /* absolute */
    char *szDeny;            /* refused access */
    char *szRW;              /* read-write access */
    char *szRO;              /* read-only access */
    int32_t fType;           /* the users group: 1 read-only, 2 read-write, 4 none */
    int32_t fBrowseable;     /* 1 when listed to clients */
    int32_t fFTPPrivilege;   /* FTP: 1 no listing, 2 no modification, 4 no download */
    SHARE_STATUS status;
    size_t nAlloc;           /* bytes of the block */
    size_t nUsed;            /* bytes in use */
    int32_t lenEncKey;       /* key length of an encrypted share: 16 or 32 */
} TAVOSHARE, *PTAVOSHARE;

/* The cache record of a share: the fields with the texts as offsets from
 * the start of the record, followed by the texts. */
typedef struct {
    int32_t nDataType;
    uint32_t offszName;
    uint32_t offszComment;
    uint32_t offszPath;
    uint32_t offszDeny;
    uint32_t offszRW;
    uint32_t offszRO;
    int32_t fType;
    int32_t fBrowseable;
    int32_t fFTPPrivilege;
    SHARE_STATUS status;
    uint32_t nAlloc;
    uint32_t nUsed;
    int32_t lenEncKey;
} TAVOPACKEDSHARE, *PTAVOPACKEDSHARE;

/* The share of szName (as written in its section header) into *ppShare: a
 * new block, replacing (and freeing) the one *ppShare held.
 * ERR_NO_SUCH_SHARE when there is none; ERR_LOCK_FAILED when the Samba
 * lock cannot be had in 5 seconds; ERR_OPEN_FAILED when the cache can
 * neither be opened nor built (the reason is logged). */
int TAVOShareGet(const char *szName, PTAVOSHARE *ppShare);
void TAVOShareFree(PTAVOSHARE pShare);

/* Appends the names of the shares of the kinds in mask, in byte order of
 * the names. The number of names appended. */
int TAVOShareEnum(PTLIBSZLIST *ppList, int mask);

/* Stores pShare: a new share when szOldName is null (its folder is made
 * when missing, with the share's default permissions), else a change (and
 * rename) of the share szOldName. Runs the "share_set" plug-ins around the
 * change under the Samba lock, writes the Samba configuration back in
 * full and follows a rename in the share right map, the Time Machine
 * setting and the share-synchronisation watch list.
 * ERR_INVALID_SHARENAME, ERR_INVALID_PATH (not an absolute folder path
 * without ".", ".." or empty parts), ERR_BAD_PARAMETERS (a comment or
 * list that does not fit one configuration line, a bad access type),
 * ERR_SHARE_EXISTS (also a name that differs only in letter case),
 * ERR_NO_SUCH_SHARE, ERR_MKDIR_FAILED or ERR_OP_FAILURE (the new folder
 * could not be made or given its permissions; the share is not stored). */
int TAVOShareSet(const char *szOldName, const TAVOSHARE *pShare);

/* Switches the recycle bin of a share on (fEnable 1) or off; for "home"
 * the key "enable_homeshare_recyclebin" of the system information file. */
int TAVOShareRecycleStatusSet(const char *szName, int fEnable);
/* Turns the old system-wide switch "cifs_recycle_bin_enabled" into the
 * recycle bins of "home" and every share, then removes the switch. */
int TAVOShareRecycleBinUpgrade(void);

/* Makes the absolute szPath a folder of the given mode: an existing folder
 * is kept as it is with fKeepExisting, otherwise removed with all it holds
 * and made anew. ERR_BAD_PARAMETERS (also for a relative path),
 * ERR_REMOVE_FAILED, ERR_NOT_ENOUGH_SPACE, ERR_MKDIR_FAILED. */
int TAVOShareSetDestFolder(const char *szPath, int fKeepExisting, int mode);

/* The cache. The caller holds the Samba lock (shared to read, exclusive
 * to write) while it is open. */

/* Opens the live cache with flags (O_RDONLY or O_RDWR), rebuilding it first
 * when it is missing, damaged, deprecated or older than the Samba
 * configuration; close it with TLIBCBdbClose. Null on failure. */
PTAVOBDB TAVOShareDBOpen(int flags);
/* Builds the cache from the Samba configuration into a temporary file and
 * renames it over the live cache: all shares or none. The caller holds the
 * Samba lock. ERR_OPEN_FAILED when the configuration cannot be read,
 * ERR_INVALID_SHARENAME or ERR_INVALID_PATH for a section that is no share. */
int TAVOShareDBRebuild(void);
/* Writes "/usr/tavo/etc/smb.conf" in full from a cache opened for writing,
 * through a temporary file that keeps the file's owner and mode, and
 * records the new file as the cache's source. */
int TAVOShareDBDump(PTAVOBDB pDb);

#ifdef __cplusplus
}
#endif

#endif
