/* Keyed record database: one B-tree file of byte-string keys and values,
 * behind the SDK's lookup caches.
 *
 * Keys are stored as given (callers that store names include the NUL);
 * every value is stored scrambled and unscrambled on every read. Keys that
 * begin with "#" are bookkeeping and list records: setting one replaces
 * every earlier record of that key, also in a database with duplicates.
 *
 * Failures return -1 (or null) with the reason in the error state:
 * ERR_DISK_IO_FAILED and ERR_INTERRUPTED for EIO and EINTR of the library,
 * ERR_NOT_ENOUGH_SPACE for ENOSPC of writes, otherwise the operation's own
 * code as listed below. No locking here: callers serialise writers with
 * the named locks and rebuild a database into a temporary file that they
 * then rename. */
#ifndef TAVO_BDB_H
#define TAVO_BDB_H

#include <stddef.h>
#include <stdint.h>

#include "tavo/list.h"

#ifdef __cplusplus
extern "C" {
#endif

/* How the next TLIBCBdbCursorGet moves. */
typedef enum {
    TAVOBDB_CURSOR_MIN = 0,
    TAVOBDB_CURSOR_PARTIAL = 1, /* to the first key not below the given one */
    TAVOBDB_CURSOR_FIRST = 2,
    TAVOBDB_CURSOR_LAST = 3,
    TAVOBDB_CURSOR_NEXT = 4,    /* from a fresh handle: the first record */
    TAVOBDB_CURSOR_PREV = 5,    /* from a fresh handle: the last record */
    TAVOBDB_CURSOR_MAX = 6,
} TAVOBDB_CURSOR_TYPE;

typedef struct {
    void *pDBPrivate;             /* the open B-tree */
    TAVOBDB_CURSOR_TYPE dbCursor; /* persists between reads */
} TAVOBDB, *PTAVOBDB;

/* Bookkeeping keys. The configuration time key has no NUL (15 bytes); a
 * file's key is the prefix, the path and a NUL, at most 256 bytes. */
#define TAVOBDB_KEY_CONF_SYNC_TIME "#TAVO@SYNC@TIME"
#define TAVOBDB_KEY_FILE_SYNC_TIME "#TAVO@SYNC@TIME@"
#define TAVOBDB_KEY_DEPRECATED     "#TAVO@DEPRECATED"
#define TAVOBDB_MAX_KEY_SIZE       256

/* Opens (with O_CREAT in flags, creates with mode 0666 less the umask) the
 * B-tree file szPath; fDup 1 allows several records under one key. A new
 * handle whose cursor moves TAVOBDB_CURSOR_NEXT, or null:
 * ERR_FILE_NOT_FOUND, ERR_ACCESS_DENIED, ERR_NOT_ENOUGH_SPACE,
 * ERR_OPEN_FAILED, ERR_OUT_OF_MEMORY, ERR_BAD_PARAMETERS (null or empty
 * path), ERR_BDB_FILE_BAD_FORMAT for a file that is no B-tree database,
 * which is then removed so that the caller can rebuild it. Only a regular
 * file at szPath itself is removed, never what a symbolic link points to;
 * a B-tree made without duplicates that is opened with fDup 1 is refused
 * with the same code but kept. */
PTAVOBDB TLIBCBdbOpen(const char *szPath, int flags, int fDup);
/* Closes the database and frees the handle, also when the library reports
 * an error on the last write-out: that gives -1 (ERR_DISK_IO_FAILED,
 * ERR_INTERRUPTED, ERR_NOT_ENOUGH_SPACE, ERR_VOLUME_READ_ONLY or
 * ERR_UNKNOWN), so a lost write is never reported as success. 0 otherwise;
 * a null handle is 0. */
int TLIBCBdbClose(PTAVOBDB pDb);

/* Reads the (first) record of the key into *ppValue, unscrambled and
 * followed by a NUL that is not counted: the buffer (null, or malloc'd with
 * *pcbValue bytes) is enlarged with TLIBCCheckAndRealloc as needed and
 * *pcbValue is set to the value's length. 0, or -1: ERR_KEY_NOT_FOUND,
 * ERR_BDB_GET_FAILED, ERR_BAD_PARAMETERS, ERR_OUT_OF_MEMORY (the buffer is
 * then freed and *ppValue null). */
int TLIBCBdbGet(PTAVOBDB pDb, const void *pKey, size_t cbKey, void **ppValue, size_t *pcbValue);
/* Stores a record (key, value and both lengths non-zero). In a database
 * with duplicates an ordinary key gets one more record; a "#" key always
 * ends up with this record alone. 0, or -1: ERR_BDB_SET_FAILED,
 * ERR_BDB_DELETE_FAILED (the earlier "#" records could not be removed),
 * ERR_BAD_PARAMETERS, ERR_OUT_OF_MEMORY. */
int TLIBCBdbSet(PTAVOBDB pDb, const void *pKey, size_t cbKey, const void *pValue, size_t cbValue);
/* Removes every record of the key. 0, or -1: ERR_KEY_NOT_FOUND,
 * ERR_BDB_DELETE_FAILED, ERR_BAD_PARAMETERS. */
int TLIBCBdbDelete(PTAVOBDB pDb, const void *pKey, size_t cbKey);

/* Sets how the next cursor read moves (TAVOBDB_CURSOR_PARTIAL to
 * TAVOBDB_CURSOR_PREV). 0, or -1 (ERR_BAD_PARAMETERS). */
int TLIBCBdbCursorSetType(PTAVOBDB pDb, TAVOBDB_CURSOR_TYPE type);
/* Reads the record the cursor type designates; for TAVOBDB_CURSOR_PARTIAL
 * the search key is the *pcbKey bytes at *ppKey. Key (as stored) and value
 * (unscrambled) come out as for TLIBCBdbGet, each followed by an uncounted
 * NUL. With fSkip 1 records whose key begins with "#" are passed over: a
 * cursor type FIRST or PARTIAL that lands on one becomes NEXT, LAST becomes
 * PREV. The type is otherwise kept, so a walk sets NEXT or PREV after its
 * first read. 0, or -1: ERR_BDB_CURSOR_FINISH past the last record,
 * ERR_BDB_GET_FAILED, ERR_BAD_PARAMETERS, ERR_OUT_OF_MEMORY. */
int TLIBCBdbCursorGet(PTAVOBDB pDb, int fSkip, void **ppKey, size_t *pcbKey, void **ppValue,
                      size_t *pcbValue);

/* Time stamp of the configuration the database was built from (a 32-bit
 * record). 0, or -1 (Get: ERR_KEY_NOT_FOUND when none is stored,
 * ERR_READ_FAILED for a record that is not 4 bytes). */
int TLIBCBdbConfSyncTimeSet(PTAVOBDB pDb, int32_t timeSync);
int TLIBCBdbConfSyncTimeGet(PTAVOBDB pDb, int32_t *ptimeSync);
/* 1 when the stored configuration time differs from timeSync, 0 when it is
 * equal, -1 on error, also when none is stored. */
int TLIBCBdbIsNeedToRebuild(PTAVOBDB pDb, int32_t timeSync);
/* Stores the current modification time of szFileName under its key. 0, or
 * -1: ERR_NOT_ENOUGH_MEMORY when the key would exceed 256 bytes,
 * ERR_STAT_FAILED. */
int TLIBCBdbFileSyncTimeSet(PTAVOBDB pDb, const char *szFileName);
/* The stored modification time of szFileName. 0, or -1: ERR_KEY_NOT_FOUND,
 * ERR_READ_FAILED for a record that is not 4 bytes, ERR_NOT_ENOUGH_MEMORY
 * for a path too long for a key. */
int TLIBCBdbFileSyncTimeGet(PTAVOBDB pDb, const char *szFileName, int32_t *ptimeSync);
/* 1 when no time is stored for szFileName or its modification time differs
 * from the stored one by more than secTolerance seconds, 0 otherwise, -1 on
 * error (ERR_STAT_FAILED when the file cannot be examined). */
int TLIBCBdbFileIsChanged(PTAVOBDB pDb, const char *szFileName, int secTolerance);
/* The deprecated mark: Set 0 or -1; Get the stored value, or -1
 * (ERR_KEY_NOT_FOUND when there is none). */
int TLIBCBdbDeprecatedSet(PTAVOBDB pDb, int32_t value);
int TLIBCBdbDeprecatedGet(PTAVOBDB pDb);

/* Stores a string list as one record in its packed form, under the name
 * upper-cased with its NUL, with "#" in front when fHash is 1. 0, or -1
 * (ERR_BAD_PARAMETERS for null arguments, upper-casing and Set failures). */
int TLIBCListDBSet1(PTAVOBDB pDb, const char *szName, const TLIBSZLIST *pList, int fHash);
/* TLIBCListDBSet1 with fHash 1. */
int TLIBCListDBSet(PTAVOBDB pDb, const char *szName, const TLIBSZLIST *pList);
/* A new list read back from the record of the same key (so the name's
 * letter case does not matter), freed with TLIBCSzListFree; or null
 * (ERR_KEY_NOT_FOUND, ERR_FORMAT_ERROR for a record that is no list). */
PTLIBSZLIST TLIBCListDBGet1(PTAVOBDB pDb, const char *szName, int fHash);
/* TLIBCListDBGet1 with fHash 1. */
PTLIBSZLIST TLIBCListDBGet(PTAVOBDB pDb, const char *szName);

#ifdef __cplusplus
}
#endif

#endif
