/* Text helpers: trimming, splitting, joining, replacing, escaping and
 * formatted strings in growable buffers. */
#ifndef TAVO_STR_H
#define TAVO_STR_H

#include <stddef.h>

#include "tavo/list.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Removes leading/trailing space, tab, CR and LF, then one pair of
 * enclosing double quotes when the rest is longer than one character (what
 * is inside the quotes stays as written). Writes into szOut or, when szOut
 * is null or szText itself, in place; an szOut that starts inside the text
 * is ERR_BAD_PARAMETERS. The new length, or -1. */
int TLIBCStrTrimSpace(char *szText, char *szOut);
/* Split a copy at every delimiter and push the pieces; their number, or -1.
 * StrSep keeps empty pieces (an empty text is one empty piece), StrTok
 * skips them. */
int TLIBCStrSep(const char *szText, const char *szDelim, PTLIBSZLIST *ppList);
int TLIBCStrTok(const char *szText, const char *szDelim, PTLIBSZLIST *ppList);
/* strsep(3) repeated until a non-empty piece; the piece or null. */
char *TLIBCStrSepNonEmpty(char **pszText, const char *szDelim);
/* Splits at the first "=" and pushes the key and the value, each trimmed
 * as by TLIBCStrTrimSpace; 0, or -1 (ERR_BAD_PARAMETERS without "=" or
 * with an empty key). */
int TLIBCStrSepPair(const char *szText, PTLIBSZLIST *ppList);
/* Joins the non-null strings with szSep into *pszOut, (re)allocating it to
 * exactly the need when *pcbOut is too small; 0, or -1. No non-null string
 * at all is a failure (ERR_BAD_PARAMETERS). On failure *pszOut is kept. */
int TLIBStrJoin(const char *const *rgszIn, int cIn, const char *szSep, char **pszOut, size_t *pcbOut);
/* Replaces the first szOld; 1 replaced, 0 not found, -1. In place when
 * szOut is null, else szOut receives the result (the text itself when
 * szOld is absent). cbOut is the size of the buffer written: below the
 * result's length + 1 is ERR_NOT_ENOUGH_MEMORY and nothing is written. */
int TLIBCStrReplace(char *szText, const char *szOld, const char *szNew, char *szOut, int cbOut);
int TLIBCStrRemoveSub(char *szText, const char *szOld, char *szOut, int cbOut);
/* Byte-wise lower-casing in place (szOut null, cbOut ignored) or into szOut
 * (ERR_NOT_ENOUGH_MEMORY when cbOut < length + 1); the result or null. */
char *TLIBCStrCaseLower(char *szText, char *szOut, int cbOut);
/* ":" <-> ";," and ";" <-> ";;"; the output length, or -1. szOut must not
 * be szText. Encoding needs room for the encoded text and its NUL, decoding
 * cbOut >= strlen(szText) + 1; else ERR_NOT_ENOUGH_MEMORY. Decoding ends at
 * a ";" followed by anything else. */
int TLIBCStrEncodeColon(const char *szText, char *szOut, int cbOut);
int TLIBCStrDecodeColon(const char *szText, char *szOut, int cbOut);
/* "\" before every character; 0, or -1 (ERR_NOT_ENOUGH_MEMORY) when
 * 2 x length + 1 exceeds cbOut: the output then holds the whole pairs that
 * fit, terminated. */
int TLIBCStrEscapeAll(const char *szText, char *szOut, int cbOut);
/* New formatted string (free with TLIBCStrPut), or null. */
char *TLIBCStrGet(const char *szFormat, ...) __attribute__((format(printf, 1, 2)));
void TLIBCStrPut(char *sz);
/* Formats into szBuf, enlarging it to exactly the need when too small (a
 * null buffer starts at 256 bytes); *pcbBuf follows the size and *pcchLen,
 * when given, gets the length. The buffer, or null: on failure the buffer
 * has been freed, so "buf = TLIBCStrSet(buf, ...)" never leaks. */
char *TLIBCStrSet(char *szBuf, size_t *pcbBuf, size_t *pcchLen, const char *szFormat, ...)
    __attribute__((format(printf, 4, 5)));
/* Makes *ppData hold at least cbNeed bytes and updates *pcbAlloc; new
 * bytes read as zeros. 0, or -1: ERR_BAD_PARAMETERS for a zero need, a null
 * size or a non-null buffer of size 0; ERR_OUT_OF_MEMORY, with the old
 * buffer freed and *ppData null, when allocation fails. */
int TLIBCCheckAndRealloc(void **ppData, size_t *pcbAlloc, size_t cbNeed);

#ifdef __cplusplus
}
#endif

#endif
