/* UTF-8 upper-casing, case-insensitive collation and code-page conversion. */
#ifndef TAVO_UNICODE_H
#define TAVO_UNICODE_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    TAVO_CP_UTF8 = 0, TAVO_CP_UTF16 = 1,
    TAVO_CP_WIN_437 = 2, TAVO_CP_WIN_737, TAVO_CP_WIN_850, TAVO_CP_WIN_852,
    TAVO_CP_WIN_857, TAVO_CP_WIN_861, TAVO_CP_WIN_866, TAVO_CP_WIN_932,
    TAVO_CP_WIN_936, TAVO_CP_WIN_949, TAVO_CP_WIN_950, TAVO_CP_WIN_1250,
    TAVO_CP_WIN_1251, TAVO_CP_WIN_1252, TAVO_CP_WIN_1253, TAVO_CP_WIN_1254,
    TAVO_CP_WIN_1256,
    TAVO_CP_MAC_437 = 19, TAVO_CP_MAC_737, TAVO_CP_MAC_850, TAVO_CP_MAC_852,
    TAVO_CP_MAC_857, TAVO_CP_MAC_861, TAVO_CP_MAC_866, TAVO_CP_MAC_932,
    TAVO_CP_MAC_936, TAVO_CP_MAC_949, TAVO_CP_MAC_950, TAVO_CP_MAC_1250,
    TAVO_CP_MAC_1251, TAVO_CP_MAC_1252, TAVO_CP_MAC_1253, TAVO_CP_MAC_1254,
    TAVO_CP_MAC_1256,
    TAVO_CP_NUM = 36,
} TAVO_CODEPAGE;

typedef enum {
    TAVO_LOCALE_ROOT = 0, TAVO_LOCALE_DE = 1, TAVO_LOCALE_EN = 2, TAVO_LOCALE_ES = 3,
    TAVO_LOCALE_FR = 4, TAVO_LOCALE_IT = 5, TAVO_LOCALE_JA = 6, TAVO_LOCALE_KO = 7,
    TAVO_LOCALE_PT_BR = 8, TAVO_LOCALE_ZH_CN = 9, TAVO_LOCALE_ZH_TW = 10,
    TAVO_LOCALE_RU = 11, /* no table entry */
} TAVOLOCALE;

/* Kinds of TLIBCUnicodeCodePageValueParse and TLIBCConfCodePageGet. */
#define TAVO_CP_KIND_WIN 1
#define TAVO_CP_KIND_DOS 2
#define TAVO_CP_KIND_MAC 3
#define TAVO_CP_KIND_MEDIA 4

struct UConverter;
struct UCollator;

/* Upper-cased length in bytes; copied only when below cbOut, else "" is stored. */
int TLIBCUnicodeUTF8StrUpper(const char *szText, char *szOut, int cbOut);
/* Upper-cases into *ppOut (capacity *pcchOut units, enlarged when too
 * small); the length in units, or -1. *ppOut is null or a malloc'd buffer;
 * it is enlarged with realloc and the caller frees it. */
int TLIBCUnicodeUTF16StrUpper(const uint16_t *wszText, uint16_t **ppOut, int *pcchOut);
/* -1, 0 or 1 by the current locale's collation of the upper-cased texts;
 * -2 on error (null text, invalid UTF-8). */
int TLIBCUnicodeUTF8StrCaseCmp(const char *sz1, const char *sz2);
/* Number of UTF-16 code units, or -1. */
int TLIBCUnicodeUTF8StrCountChar(const char *szText);
/* Length in bytes of the text converted to the code page (code page 0: a
 * plain copy); copied, with a NUL, only when below cbOut, else "" is stored.
 * szOut may be null with cbOut 0 to ask for the length. -1 on failure
 * (ERR_UNKNOWN for text that is not UTF-8). */
int TLIBCUnicodeStrUTF8ToCP(TAVO_CODEPAGE cp, const char *szText, char *szOut, int cbOut);
/* Code page of a language name (ignoring case) for a TAVO_CP_KIND_*: the
 * Windows page for WIN and MEDIA, the DOS page for DOS, the Macintosh
 * variant for MAC (UTF-8 stays 0). -1 for an unknown name
 * (ERR_KEY_NOT_FOUND) or kind (ERR_BAD_PARAMETERS). */
int TLIBCUnicodeCodePageValueParse(int kind, const char *szLang);
/* Cached per code page / per process; null on failure. */
struct UConverter *TLIBCUnicodeOpenConvertor(TAVO_CODEPAGE cp);
struct UCollator *TLIBCUnicodeOpenCollator(void);
/* Current locale name through *pszLocale; 1, or -1 (ERR_KEY_NOT_FOUND). */
int TLIBCUnicodeGetLocale(int fRecheck, const char **pszLocale);

#ifdef __cplusplus
}
#endif

#endif
