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

/* Grammar, as every function here reads it: a line ends with a newline
 * (the last may lack it) and has no length limit; a line whose first
 * character is "#" or ";" is a comment; a key line is "key=value" where key
 * and value are read trimmed (blanks, tabs, CR, LF) and stripped of one
 * pair of enclosing double quotes, and a line that begins with "=" takes
 * its key from the next non-empty piece; a section header is a line that
 * begins with "[" and whose last non-blank character is "]", and its body
 * runs up to the next line that begins with "[".
 *
 * Write formats hold "%s" for the key, then "%s" for the value; null means
 * "%s=%s\n". Only "%s" (with "-", width, precision) and "%%" are
 * conversions; anything else is copied as text. Keys, values and section
 * names holding a newline are refused (ERR_BAD_PARAMETERS): they could not
 * be read back.
 *
 * A change rewrites the whole file into a temporary file next to it that
 * gets the old file's owner, group and mode, is synced and renamed over
 * it; on failure the file is untouched and the temporary file removed. The
 * temporary file has no name until it is complete (where the file system
 * allows), so a crash leaves at most one named "<name>.~tmp" and six
 * characters, which the next change of the same file removes. A file these functions create gets mode 0644 and
 * the caller's real user and group. No locking: callers hold the matching
 * named lock. */

/* Reading. */

/* Value of the first key line for szKey (the last with TLIB_MATCH_ALL;
 * an empty value ends the search). Value length + 1, copied when it fits;
 * 0 when absent or empty (ERR_KEY_NOT_FOUND); -1 (ERR_BAD_PARAMETERS,
 * ERR_OPEN_FAILED, ERR_READ_FAILED, ERR_NOT_ENOUGH_MEMORY when cbValue is
 * too small). A null buffer with size 0 asks for the length only; a
 * buffer is left alone when nothing is found. */
int TLIBCFileGetKeyValue(const char *szFile, const char *szKey, char *szValue, int cbValue, int flags);
/* 1 when the value (read into 512 bytes) equals szExpected ignoring case,
 * 0 when not or on error (logged at LOG_DEBUG), iDefault when the key is
 * absent or empty. */
int TLIBCFileCheckKeyValue(const char *szFile, const char *szKey, const char *szExpected, int iDefault);
/* Sets into *ppHash every key line split at the first character of szSep
 * (later lines win), or, with a non-empty pWanted, the first line of each
 * wanted key, stopping once all are found. Comment lines and lines without
 * a key or a separator are skipped. The hash's key count, or -1. */
int TLIBCFileGetKeys(const char *szFile, const TLIBSZLIST *pWanted, PTLIBSZHASH *ppHash, const char *szSep);
/* Every key line into *ppHash; the hash's key count, or -1. */
int TLIBCFileGetPair(const char *szFile, PTLIBSZHASH *ppHash);
/* The first line that TLIBCFileLineMatch accepts (the last with
 * TLIB_MATCH_ALL) without its newline: length + 1, the buffer cleared and
 * the line copied; 0 when none (ERR_KEY_NOT_FOUND); -1
 * (ERR_NOT_ENOUGH_MEMORY when it does not fit, ERR_BAD_PARAMETERS, ...). */
int TLIBCFileGetLine(const char *szFile, const char *szPattern, char *szBuf, int cbBuf, int flags);
/* Pushes every section name in file order; the list's entry count, or -1
 * (also for a header line longer than 1023 characters). */
int TLIBCFileEnumSection(const char *szFile, PTLIBSZLIST *ppList);
/* The key lines of the first section named szSection (split at the first
 * "="; comment lines included, as keys beginning with "#" or ";") into
 * *ppHash; the hash's key count (0 also when the section is absent), or -1. */
int TLIBCFileGetSection(const char *szFile, const char *szSection, PTLIBSZHASH *ppHash);
/* The key's value in the section, cut to cbValue; 0, or -1
 * (ERR_SECTION_NOT_FOUND for an absent or empty section, ERR_KEY_NOT_FOUND,
 * ERR_BAD_PARAMETERS logged as "Invaild Argument"). */
int TLIBCFileGetSectionValue(const char *szFile, const char *szSection, const char *szKey, char *szValue, int cbValue);

/* Changing. */

/* Replaces the first key line for szKey, keeping the key as written there,
 * and drops later ones; appends a line on a line of its own when there is
 * none; creates a missing file. 1, or -1 (ERR_OPEN_FAILED, ERR_STAT_FAILED,
 * ERR_WRITE_FAILED, ERR_RENAME_FAILED, ERR_BAD_PARAMETERS). */
int TLIBCFileSetKeyValue(const char *szFile, const char *szKey, const char *szValue, const char *szFormat);
/* Passes every line through TLIBILineKeyMoveHash2File, then appends the
 * keys left in pSet in slot order (they stay in pSet); creates a missing
 * file. The number of lines replaced, deleted and appended, or -1. */
int TLIBCFileSetKeys(const char *szFile, PTLIBSZHASH pSet, PTLIBSZHASH pDel, const char *szFormat);
/* Drops every key line for szKey: their number; 0 when none
 * (ERR_KEY_NOT_FOUND, the file untouched); -1 (ERR_OPEN_FAILED, ...). */
int TLIBCFileRemoveKey(const char *szFile, const char *szKey);
/* Drops every line equal to szLine (compared without its newline): their
 * number; 0 when none (ERR_KEY_NOT_FOUND, the file untouched); -1. */
int TLIBCFileRemoveLine(const char *szFile, const char *szLine);
/* Replaces every occurrence of szOld (non-empty) within each line, left to
 * right: their number; 0 when none (ERR_KEY_NOT_FOUND, untouched); -1. */
int TLIBCFileReplaceSubStr(const char *szFile, const char *szOld, const char *szNew);
/* Inserts szLine + newline before the first line matching szPattern (the
 * last with TLIB_MATCH_ALL; after it with TLIB_MATCH_AFTER). A null pattern
 * inserts at the top, or with TLIB_MATCH_AFTER appends to the file in
 * place. A missing file is created with the line. 1; 0 when no line
 * matches (ERR_KEY_NOT_FOUND, untouched); -1. */
int TLIBCFileAddLine(const char *szFile, const char *szPattern, const char *szLine, int flags);
/* Replaces the first line matching szPattern (the last with
 * TLIB_MATCH_ALL) by szLine + newline, or drops it when szLine is null. A
 * missing file is created with the line (empty when szLine is null). 1; 0
 * when no line matches (ERR_KEY_NOT_FOUND, untouched); -1. */
int TLIBCFileSetLine(const char *szFile, const char *szPattern, const char *szLine, int flags);
/* Appends "[szSection]" and the hash's keys (slot order) to the file in
 * place, on a line of its own; creates a missing file. 1 when added, 0
 * when a header already names the section (untouched), -1
 * (ERR_FORMAT_ERROR for a format TLIBCFileCheckFormat refuses, ...). */
int TLIBCFileAddSection(const char *szFile, const char *szSection, const TLIBSZHASH *pHash, const char *szFormat);
/* Rewrites every section named szSection as "[szNewName or szSection]" and
 * the hash's keys; the old body's comment lines stay after them. 1; 0 when
 * no header names it (ERR_KEY_NOT_FOUND; the file is rewritten unchanged);
 * -1 (ERR_OPEN_FAILED for a missing file, ...). */
int TLIBCFileSetSection(const char *szFile, const char *szSection, const char *szNewName,
                        const TLIBSZHASH *pHash, const char *szFormat);
/* Drops every section named szSection but the comment lines of its body;
 * results as TLIBCFileSetSection. */
int TLIBCFileRemoveSection(const char *szFile, const char *szSection);
/* Behind SetSection (iMode 1, pHash required) and RemoveSection (iMode 0). */
int TLIBCFileModifySection(const char *szFile, const char *szSection, const char *szNewName,
                           const TLIBSZHASH *pHash, int iMode, const char *szFormat);
/* Sets one key of a section (szFormat required) by reading the section and
 * writing it back with TLIBCFileSetSection; commented-out settings stay as
 * comment lines. 0, or -1 (also when the section is absent). */
int TLIBCFileSetSectionValue(const char *szFile, const char *szSection, const char *szKey,
                             const char *szValue, const char *szFormat);
/* Sets a key of /etc/tavoinfo.conf as key="value" under the tavoinfo lock
 * (exclusive, about 5 s of tries). 0, or -1 (ERR_LOCK_FAILED, or what the
 * write or the release recorded; the lock is released in any case). */
int TLIBCINFOSetKeyValue(const char *szKey, const char *szValue);

/* Line helpers. */

/* 1 when szLine is a key line whose key is szKey, else 0. */
int TLIBCFileLineKeyMatch(const char *szLine, const char *szKey);
/* 1 when szLine matches szPattern: contains it, or with 0x002 begins and
 * with 0x004 ends with it (before a final newline; both when both are
 * given), compared upper-cased with 0x400 (a failed conversion does not
 * match). A comment line ("#" or ";" first) never matches. 0 when it does
 * not match; -1 (ERR_BAD_PARAMETERS) for null texts or negative flags. */
int TLIBCFileLineMatch(const char *szLine, const char *szPattern, int flags);
/* 1 when the first cchLine bytes of szLine form a section header, else 0. */
int TLIBCFileLineIsSection(const char *szLine, int cchLine);
/* 1 when they are exactly "[" szName "]" followed by blanks only (case and
 * inner blanks count), else 0. */
int TLIBCFileMatchSection(const char *szLine, int cchLine, const char *szName);
/* 1 when szFormat is null or holds "%s", "=", "%s" and a newline in this
 * order (usable for section writes), else 0 (ERR_FORMAT_ERROR). */
int TLIBCFileCheckFormat(const char *szFormat);
/* Writes "[szSection]\n" when a name is given, then one formatted line per
 * key of the hash in slot order; 0, or -1 (nothing written when a key or
 * value is refused). */
int TLIBIHash2File(FILE *fp, const char *szSection, const TLIBSZHASH *pHash, const char *szFormat);
/* One line of TLIBCFileSetKeys, written to fp: comment, blank and keyless
 * lines are written unchanged (0); a key in pDel is dropped and struck off
 * pDel (1); a key in pSet is written as szFormat of the trimmed key and
 * the new value and struck off pSet (1); any other line unchanged (0). -1
 * on failure. */
int TLIBILineKeyMoveHash2File(FILE *fp, const char *szLine, PTLIBSZHASH pSet, PTLIBSZHASH pDel,
                              const char *szFormat);

/* System information helpers. */

/* maxdisks of /etc.defaults/tavoinfo.conf as a number; 0 (logged) when unreadable. */
int TLIBCConfMaxDisksGet(void);
/* 1 when the key of /etc.defaults/tavoinfo.conf is "yes" in any case, else 0. */
int TLIBCConfDefaultKeyIsYes(const char *szKey);
/* 1 when "/bin/get_key_value /etc.defaults/tavoinfo.conf supportraid" (run
 * without a shell) prints "yes" in any case, else 0. */
int TLIBCConfSupportRaid(void);
/* Code page of codepage (codepage_mediaservice for TAVO_CP_KIND_MEDIA) of
 * /etc/tavoinfo.conf for the kind; 0, or -1 (ERR_FORMAT_ERROR for an
 * unknown language). */
int TLIBCConfCodePageGet(int kind, TAVO_CODEPAGE *pCodePage);

#ifdef __cplusplus
}
#endif

#endif
