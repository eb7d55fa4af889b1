/* Small file and directory utilities. */
#ifndef TAVO_FILEUTIL_H
#define TAVO_FILEUTIL_H

#include <stdio.h>

#include "tavo/list.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Flags of TLIBCFileEnumDir (combined with the line-match flags). */
#define TLIB_ENUM_DIR  0x40
#define TLIB_ENUM_FILE 0x80

/* Stream open for writing on a new file made from szTemplate ("...XXXXXX",
 * modified), or null (ERR_OPEN_FAILED). */
FILE *TLIBCFileTempfileOpen(char *szTemplate);
/* szPrefix + "<pid>-<counter>"; 0, or -1. */
int TLIBCFileTmpName(const char *szPrefix, char *szBuf, int cbBuf);
int TLIBCFileTouch(const char *szPath);
/* 1 when szPath names a regular file (following links), else 0. */
int TLIBCFileExist(const char *szPath);
/* 1 when the absolute szPath names a directory, else 0. */
int TLIBCFileCheckDir(const char *szPath);
/* Pushes the matching names of szDir; the list's entry count, or -1. */
int TLIBCFileEnumDir(const char *szDir, const char *szPattern, PTLIBSZLIST *ppList, int flags);
/* Pushes the file's lines (pieces of at most 1023 bytes); 0, or -1. */
int TLIBCFileReadLines(const char *szPath, PTLIBSZLIST *ppList);
int TLIBCFileRemove(const char *szPath);
int TLIBCFileRename(const char *szOld, const char *szNew);
int TLIBCFileUnlink(const char *szPath);

#ifdef __cplusplus
}
#endif

#endif
