/* String lists and string hashes: growable containers that keep header,
 * index and string bytes in one heap block.
 *
 * Entries are stored as 32-bit offsets from the block start rather than
 * pointers, so the block in memory is exactly its stored form
 * (TAVOPACKEDLIST), a list's figures (24-byte header, 4 bytes per entry)
 * are the same on every host, and a container can be copied with one
 * memory copy. Operations that may grow a container take the address of
 * the caller's pointer and may replace the block; the old address is then
 * invalid. */
#ifndef TAVO_LIST_H
#define TAVO_LIST_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    OP_UNSORTED = 0,
    OP_SORTED = 0x01,         /* ascending strcmp order */
    OP_UNICODE_SORTED = 0x10, /* ascending TLIBCUnicodeUTF8StrCaseCmp order */
} LIST_SORT_OP;

/* Strings are stored downward from the block end; the last byte of the
 * block is NUL and is the shared empty string of empty entries. */
typedef struct _tag_TLIBSZLIST_ {
    int32_t nSize;             /* size of the whole block */
    int32_t nItem;             /* number of entries */
    int32_t nFree;             /* bytes free between index and strings */
    int32_t fMode;             /* LIST_SORT_OP */
    uint32_t offpchEndOfFree;  /* lowest byte used by strings */
    uint32_t offpchEnd;        /* last byte of the block (nSize - 1) */
    uint32_t offpszItem[];     /* nItem entries */
} TLIBSZLIST, *PTLIBSZLIST;

/* The stored form of a list: the same bytes. */
typedef TLIBSZLIST TAVOPACKEDLIST, *PTAVOPACKEDLIST;

#define TLIBSZLIST_HEADER_SIZE 24

PTLIBSZLIST TLIBCSzListAlloc(int cbSize);
void TLIBCSzListFree(PTLIBSZLIST pList);
/* The entry's string ("" for an empty entry), or null (ERR_BAD_PARAMETERS). */
const char *TLIBCSzListGet(const TLIBSZLIST *pList, int idx);
/* Copies sz in at idx (sorted lists choose the place); the index used, or -1. */
int TLIBCSzListInsert(PTLIBSZLIST *ppList, int idx, const char *sz);
int TLIBCSzListPush(PTLIBSZLIST *ppList, const char *sz);
int TLIBCSzListUnshift(PTLIBSZLIST *ppList, const char *sz);
/* Replaces entry idx; its index after re-sorting, or -1. */
int TLIBCSzListSet(PTLIBSZLIST *ppList, int idx, const char *sz);
/* Remove, Shift and Pop return the removed string (still in the block) or null. */
const char *TLIBCSzListRemove(PTLIBSZLIST pList, int idx);
const char *TLIBCSzListShift(PTLIBSZLIST pList);
const char *TLIBCSzListPop(PTLIBSZLIST pList);
void TLIBCSzListRemoveAll(PTLIBSZLIST pList);
/* Index of an equal entry, or -1. */
int TLIBCSzListFind(const TLIBSZLIST *pList, const char *sz);
int TLIBCSzListCaseFind(const TLIBSZLIST *pList, const char *sz);
/* Sets the sort mode. Changing to a sorted order from any other order drops
 * empty entries and sorts; otherwise the list is only re-marked. 0, or -1
 * for a null list. */
int TLIBCSzListSort(PTLIBSZLIST pList, LIST_SORT_OP op);
/* Appends the source's entries missing from the destination, compared
 * case-insensitively when either list is OP_UNICODE_SORTED. With flags
 * 0x1000 the union goes into a new list, else into *ppDst (empty entries
 * dropped); the result has the destination's mode. Modes that are both
 * set and differ are refused. The result, or null. */
#define TLIB_LIST_OR_NEW 0x1000
PTLIBSZLIST TLIBCSzListOr(PTLIBSZLIST *ppDst, const TLIBSZLIST *pSrc, int flags);
/* Stored form of a list; cbSize must be its nSize. Unpacking copies a stored
 * block and refuses one whose figures or offsets do not hold together
 * (ERR_FORMAT_ERROR). Both results are freed with TLIBCSzListFree. */
PTAVOPACKEDLIST TLIBCListDBPack(const TLIBSZLIST *pList, int cbSize);
PTLIBSZLIST TLIBCListDBUnpack(const TAVOPACKEDLIST *pPacked, int cbSize);

/* A slot holds the offsets of its key and value from the block start;
 * 0 stands for null (offset 0 is the header, never a string). */
typedef struct {
    uint32_t offKey;
    uint32_t offVal;
} TLIBSZPAIR;

/* One block of 20 + 8 * nHash + nSize bytes; the string area follows the
 * slots and fills upward. */
typedef struct _tag_TLIBSZHASH_ {
    int32_t nSize;          /* size of the string area */
    int32_t nFree;          /* bytes free in the string area */
    int32_t nHash;          /* number of slots */
    int32_t nPair;          /* keys present */
    uint32_t offNextFree;   /* next free byte of the string area */
    TLIBSZPAIR pPairs[];    /* nHash slots */
} TLIBSZHASH, *PTLIBSZHASH;

PTLIBSZHASH TLIBCSzHashAlloc(int cbSize);
void TLIBCSzHashFree(PTLIBSZHASH pHash);
/* Stores or replaces; the slot index, or -1 (nothing recorded for null
 * arguments). */
int TLIBCSzHashSetValue(PTLIBSZHASH *ppHash, const char *szKey, const char *szValue);
const char *TLIBCSzHashGetValue(const TLIBSZHASH *pHash, const char *szKey);
/* The removed key's old value (still in the block), or null. */
const char *TLIBCSzHashRemoveKey(PTLIBSZHASH pHash, const char *szKey);
void TLIBCSzHashRemoveAll(PTLIBSZHASH pHash);
/* Number of keys; pushes them in slot order onto *ppList when given. */
int TLIBCSzHashEnumKey(const TLIBSZHASH *pHash, PTLIBSZLIST *ppList);

#ifdef __cplusplus
}
#endif

#endif
