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
 * enclosing double quotes. Writes into szOut (not inside szText) or, when
 * szOut is null or szText itself, in place. The new length, or -1. */
int TLIBCStrTrimSpace(char *szText, char *szOut);
/* Split a copy at every delimiter and push the pieces; their number, or -1.
 * StrSep keeps empty pieces, StrTok skips them. */
int TLIBCStrSep(const char *szText, const char *szDelim, PTLIBSZLIST *ppList);
int TLIBCStrTok(const char *szText, const char *szDelim, PTLIBSZLIST *ppList);
/* strsep(3) repeated until a non-empty piece; the piece or null. */
char *TLIBCStrSepNonEmpty(char **pszText, const char *szDelim);
/* Pushes the trimmed key and value of "key=value"; 0, or -1. */
int TLIBCStrSepPair(const char *szText, PTLIBSZLIST *ppList);
/* Joins the non-null strings with szSep into *pszOut, (re)allocating it
 * when *pcbOut is too small; 0, or -1. */
int TLIBStrJoin(const char *const *rgszIn, int cIn, const char *szSep, char **pszOut, size_t *pcbOut);
/* Replaces the first szOld; 1 replaced, 0 not found, -1. In place when szOut is null. */
int TLIBCStrReplace(char *szText, const char *szOld, const char *szNew, char *szOut, int cbOut);
int TLIBCStrRemoveSub(char *szText, const char *szOld, char *szOut, int cbOut);
/* Byte-wise lower-casing in place (szOut null) or into szOut; the result or null. */
char *TLIBCStrCaseLower(char *szText, char *szOut, int cbOut);
/* ":" <-> ";," and ";" <-> ";;"; the output length, or -1. */
int TLIBCStrEncodeColon(const char *szText, char *szOut, int cbOut);
int TLIBCStrDecodeColon(const char *szText, char *szOut, int cbOut);
/* "\" before every character; 0, or -1 when cut. */
int TLIBCStrEscapeAll(const char *szText, char *szOut, int cbOut);
/* New formatted string (free with TLIBCStrPut), or null. */
char *TLIBCStrGet(const char *szFormat, ...) __attribute__((format(printf, 1, 2)));
void TLIBCStrPut(char *sz);
/* Formats into szBuf, enlarging it as needed (null starts at 256 bytes);
 * the buffer, or null. */
char *TLIBCStrSet(char *szBuf, size_t *pcbBuf, size_t *pcchLen, const char *szFormat, ...)
    __attribute__((format(printf, 4, 5)));
/* Makes *ppData hold at least cbNeed bytes; 0, or -1. */
int TLIBCCheckAndRealloc(void **ppData, size_t *pcbAlloc, size_t cbNeed);

#ifdef __cplusplus
}
#endif

#endif
