/* Key-value configuration files: flat "key=value" files, sectioned files
 * and plain line files, read by key, line and section. Every change
 * rewrites the whole file through a temporary file in the same folder that
 * keeps the owner and mode, is synced, and is renamed over the original. */
#ifndef TAVO_CONF_H
#define TAVO_CONF_H

#include <stdio.h>

#include "tavo/list.h"
#include "tavo/unicode.h"

#ifdef __cplusplus
extern "C" {
#endif

#define TAVO_INFO_CONF         "/etc/tavoinfo.conf"
#define TAVO_INFO_CONF_DEFAULT "/etc.defaults/tavoinfo.conf"
#define TAVO_INFO_FORMAT       "%s=\"%s\"\n"

/* Line-match flags. */
#define TLIB_MATCH_ALL    0x001 /* every match / the last match */
#define TLIB_MATCH_BEGIN  0x002 /* line begins with the pattern */
#define TLIB_MATCH_END    0x004 /* line ends with the pattern */
#define TLIB_MATCH_AFTER  0x200 /* TLIBCFileAddLine: insert after the match */
#define TLIB_MATCH_NOCASE 0x400 /* compare upper-cased */

/* Value length + 1, 0 when absent or empty (ERR_KEY_NOT_FOUND), or -1.
 * A null buffer with size 0 asks for the length only. */
int TLIBCFileGetKeyValue(const char *szFile, const char *szKey, char *szValue, int cbValue, int flags);
/* 1 when the value equals szExpected ignoring case, 0 when not or on
 * error, iDefault when the key is absent. */
int TLIBCFileCheckKeyValue(const char *szFile, const char *szKey, const char *szExpected, int iDefault);
int TLIBCFileGetKeys(const char *szFile, const TLIBSZLIST *pWanted, PTLIBSZHASH *ppHash, const char *szSep);
int TLIBCFileGetPair(const char *szFile, PTLIBSZHASH *ppHash);
/* Matched line's length + 1, 0 when none (ERR_KEY_NOT_FOUND), or -1. */
int TLIBCFileGetLine(const char *szFile, const char *szPattern, char *szBuf, int cbBuf, int flags);
int TLIBCFileEnumSection(const char *szFile, PTLIBSZLIST *ppList);
int TLIBCFileGetSection(const char *szFile, const char *szSection, PTLIBSZHASH *ppHash);
int TLIBCFileGetSectionValue(const char *szFile, const char *szSection, const char *szKey, char *szValue, int cbValue);

/* szFormat holds "%s" for the key, then "%s" for the value; null means "%s=%s\n". */
int TLIBCFileSetKeyValue(const char *szFile, const char *szKey, const char *szValue, const char *szFormat);
/* Replaces, deletes and appends; empties the keys it used from both hashes. */
int TLIBCFileSetKeys(const char *szFile, PTLIBSZHASH pSet, PTLIBSZHASH pDel, const char *szFormat);
int TLIBCFileRemoveKey(const char *szFile, const char *szKey);
int TLIBCFileRemoveLine(const char *szFile, const char *szLine);
int TLIBCFileReplaceSubStr(const char *szFile, const char *szOld, const char *szNew);
int TLIBCFileAddLine(const char *szFile, const char *szPattern, const char *szLine, int flags);
int TLIBCFileSetLine(const char *szFile, const char *szPattern, const char *szLine, int flags);
int TLIBCFileAddSection(const char *szFile, const char *szSection, const TLIBSZHASH *pHash, const char *szFormat);
int TLIBCFileSetSection(const char *szFile, const char *szSection, const char *szNewName,
                        const TLIBSZHASH *pHash, const char *szFormat);
int TLIBCFileRemoveSection(const char *szFile, const char *szSection);
/* Behind SetSection (iMode 1) and RemoveSection (iMode 0). */
int TLIBCFileModifySection(const char *szFile, const char *szSection, const char *szNewName,
                           const TLIBSZHASH *pHash, int iMode, const char *szFormat);
int TLIBCFileSetSectionValue(const char *szFile, const char *szSection, const char *szKey,
                             const char *szValue, const char *szFormat);
/* Sets a key of /etc/tavoinfo.conf under the tavoinfo lock; 0, or -1. */
int TLIBCINFOSetKeyValue(const char *szKey, const char *szValue);

/* Line helpers. */
int TLIBCFileLineKeyMatch(const char *szLine, const char *szKey);
/* 1 when szLine matches szPattern: contains it, or with 0x002 begins and
 * with 0x004 ends with it (before a final newline; both when both are
 * given), compared upper-cased with 0x400 (a failed conversion does not
 * match). A comment line ("#" or ";" first) never matches. 0 when it does
 * not match; -1 (ERR_BAD_PARAMETERS) for null texts or negative flags. */
int TLIBCFileLineMatch(const char *szLine, const char *szPattern, int flags);
int TLIBCFileLineIsSection(const char *szLine, int cchLine);
int TLIBCFileMatchSection(const char *szLine, int cchLine, const char *szName);
int TLIBCFileCheckFormat(const char *szFormat);
int TLIBIHash2File(FILE *fp, const char *szSection, const TLIBSZHASH *pHash, const char *szFormat);
int TLIBILineKeyMoveHash2File(FILE *fp, const char *szLine, PTLIBSZHASH pSet, PTLIBSZHASH pDel,
                              const char *szFormat);

/* System information helpers. */
int TLIBCConfMaxDisksGet(void);
int TLIBCConfDefaultKeyIsYes(const char *szKey);
int TLIBCConfSupportRaid(void);
int TLIBCConfCodePageGet(int kind, TAVO_CODEPAGE *pCodePage);

#ifdef __cplusplus
}
#endif

#endif
