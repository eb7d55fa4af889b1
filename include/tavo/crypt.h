/* Reversible scrambling of passwords kept in configuration files. */
#ifndef TAVO_CRYPT_H
#define TAVO_CRYPT_H

#ifdef __cplusplus
extern "C" {
#endif

/* Scrambles (or, applied again, unscrambles) cbIn bytes into pOut;
 * *pcbOut gives its size and receives cbIn. 0, or -1. */
int TAVOBufCrypt(const unsigned char *pIn, int cbIn, unsigned char *pOut, int *pcbOut);
/* TAVOBufCrypt of a text without its NUL; 0, or -1. */
int TAVOStrCrypt(const char *szIn, char *szOut, int cbOut);
/* Base64 of the scrambled text; szOut, or null. */
char *TLIBCryptSzEncrypt(const char *szPlain, char *szOut, int cbOut);
/* Inverse of TLIBCryptSzEncrypt; szOut, or null. */
char *TLIBCryptSzDecrypt(const char *szCipher, char *szOut, int cbOut);

#ifdef __cplusplus
}
#endif

#endif
