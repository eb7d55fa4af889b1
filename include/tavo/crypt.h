/* Reversible scrambling of passwords kept in configuration files. */
#ifndef TAVO_CRYPT_H
#define TAVO_CRYPT_H

#ifdef __cplusplus
extern "C" {
#endif

/* Scrambles (or, applied again, unscrambles) cbIn bytes into pOut;
 * *pcbOut gives its size and receives cbIn. 0, or -1. */
int TAVOBufCrypt(const unsigned char *pIn, int cbIn, unsigned char *pOut, int *pcbOut);
/* TAVOBufCrypt of a text without its NUL into szOut, which must be larger
 * than the text; the result is NUL-terminated (it may hold zero bytes
 * before that). 0, or -1. */
int TAVOStrCrypt(const char *szIn, char *szOut, int cbOut);
/* Base64 (standard alphabet, padded) of the scrambled text; cbOut must be
 * at least 4 x ceil(length / 3) + 1 (else ERR_NOT_ENOUGH_MEMORY). szOut, or
 * null. */
char *TLIBCryptSzEncrypt(const char *szPlain, char *szOut, int cbOut);
/* Inverse of TLIBCryptSzEncrypt; cbOut must be at least
 * 3 x ceil(length / 4) + 1 (ERR_NOT_ENOUGH_MEMORY), text that is not
 * padded Base64 is ERR_FORMAT_ERROR. szOut, or null. */
char *TLIBCryptSzDecrypt(const char *szCipher, char *szOut, int cbOut);

#ifdef __cplusplus
}
#endif

#endif
