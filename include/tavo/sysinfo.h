/* What the system knows about its platform and that of the system it
 * was upgraded from: the platform name, the byte order and the largest
 * data alignment (which decides whether binary files such as the event
 * logs and the database can be carried over). */
#ifndef TAVO_SYSINFO_H
#define TAVO_SYSINFO_H

#ifdef __cplusplus
extern "C" {
#endif

/* Byte-order codes. */
#define TAVO_ENDIAN_BIG     1
#define TAVO_ENDIAN_LITTLE  2
#define TAVO_ENDIAN_UNKNOWN 255

/* The platform name of a tavoinfo.conf: the text between the first and
 * the second "_" of its "unique" (logged when unreadable or without one).
 * 0; -1 (ERR_BAD_PARAMETERS, what the read recorded, ERR_FORMAT_ERROR,
 * ERR_NOT_ENOUGH_MEMORY when it does not fit). */
int TAVOSystemPlatformGet(const char *szInfoFile, char *szBuf, int cbBuf);

/* The byte order: with neither folder nor platform the running system's;
 * with a folder the first line of "<folder>/.system_info/endian" ("big"
 * or "little"); when that file does not tell (logged) or no folder is
 * given, the platform's ("ppc" and "powerpc" platforms are big-endian,
 * the others little-endian). TAVO_ENDIAN_UNKNOWN when nothing tells. */
int TAVOSystemEndianGet(const char *szFolder, const char *szPlatform);

/* The largest data alignment: with neither folder nor platform the
 * running system's, as "/usr/tavo/pgsql/bin/pg_controldata
 * --dump-alignment" prints it; with a folder the number in
 * "<folder>/.system_info/pgsql_alignment"; when that file does not tell
 * (logged) or no folder is given, the platform's (8 for "ppc", "powerpc",
 * "88f6281", "88f6282" and "88f6180" platforms, else 4). -1 when nothing
 * tells. */
int TAVOSystemMaxAlignGet(const char *szFolder, const char *szPlatform);

#ifdef __cplusplus
}
#endif

#endif
