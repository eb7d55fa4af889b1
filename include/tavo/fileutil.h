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
/* szPrefix + "<pid>-<counter>", the counter starting at 0 and rising by one
 * per call; 0, or -1 (ERR_BAD_PARAMETERS, also when cbBuf is too small). */
int TLIBCFileTmpName(const char *szPrefix, char *szBuf, int cbBuf);
/* 0 when szPath is a regular file or was created empty (its times are
 * left alone); -1 when it is something else or cannot be created. */
int TLIBCFileTouch(const char *szPath);
/* 1 when szPath names a regular file (following links), else 0. */
int TLIBCFileExist(const char *szPath);
/* 1 when the absolute szPath names a directory, else 0; a null, relative
 * or one-character path ("/") records ERR_BAD_PARAMETERS and gives 0. */
int TLIBCFileCheckDir(const char *szPath);
/* Pushes the names of szDir's directories (TLIB_ENUM_DIR) and regular
 * files (TLIB_ENUM_FILE; both when neither is given), links followed,
 * "." and ".." never; with szPattern only names that TLIBCFileLineMatch
 * matches with the same flags. The list's entry count, or -1
 * (ERR_OPEN_FAILED, ERR_BAD_PARAMETERS). */
int TLIBCFileEnumDir(const char *szDir, const char *szPattern, PTLIBSZLIST *ppList, int flags);
/* Pushes the file's lines, each with its newline when it has one; a line
 * longer than 1023 bytes becomes several entries. 0, or -1
 * (ERR_OPEN_FAILED, ERR_READ_FAILED, ERR_BAD_PARAMETERS). */
int TLIBCFileReadLines(const char *szPath, PTLIBSZLIST *ppList);
/* Copies the file or folder tree szSrc to szDst with owners, modes, times
 * and symbolic links (sockets, pipes and devices are left out), every file
 * synced. The copy is made under a temporary name next to szDst and
 * renamed into place once whole: szDst is the whole copy or untouched.
 * szDst may be missing or an empty folder. 0, or -1 (ERR_BAD_PARAMETERS,
 * ERR_FILE_NOT_FOUND, ERR_FILE_EXISTS when szDst is a folder that holds
 * something, ERR_CREATE_FAILED, ERR_OPEN_FAILED, ERR_READ_FAILED,
 * ERR_WRITE_FAILED, ERR_RENAME_FAILED). */
int TAVOFileCopy(const char *szSrc, const char *szDst);
/* remove(3), rename(2), unlink(2); -1 (ERR_BAD_PARAMETERS) for null paths. */
int TLIBCFileRemove(const char *szPath);
int TLIBCFileRename(const char *szOld, const char *szNew);
int TLIBCFileUnlink(const char *szPath);

#ifdef __cplusplus
}
#endif

#endif
