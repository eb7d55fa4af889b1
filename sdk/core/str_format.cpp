// Formatted strings in growable heap buffers.
#include "tavo/str.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/types.h>

#include "tavo/log.h"

namespace {

// Initial buffer size when the caller passes no buffer. A result of up to 255 characters plus its
// NUL is formatted in a single vsnprintf pass.
constexpr size_t kFirstTry = 256;

// vsnprintf that leaves the caller's va_list untouched, so it can be retried.
int FormatInto(char *buf, size_t cb, const char *szFormat, va_list ap)
{
    va_list copy;
    // vsnprintf consumes the va_list it is given. Working on a copy lets StrSetV format twice from
    // the same ap.
    va_copy(copy, ap);
    int n = vsnprintf(buf, cb, szFormat, copy);
    va_end(copy);
    return n;
}

// Formats into szBuf and grows it with TLIBCCheckAndRealloc when it is too small. *pcbBuf follows
// the allocation size. Returns the buffer, which may have moved, and stores the length in
// *pcchLen; on failure returns null with the buffer freed.
char *StrSetV(char *szBuf, size_t *pcbBuf, size_t *pcchLen, const char *szFormat, va_list ap)
{
    // A null szBuf discards whatever *pcbBuf held and starts from a fresh zeroed kFirstTry-byte
    // block.
    if (!szBuf) {
        *pcbBuf = 0;
        if (TLIBCCheckAndRealloc(reinterpret_cast<void **>(&szBuf), pcbBuf, kFirstTry) < 0)
            return nullptr;
    }
    int n = FormatInto(szBuf, *pcbBuf, szFormat, ap);
    // vsnprintf returns the length it wanted, so n equal to the size means the NUL did not fit.
    // For example, 300 characters into 256 bytes gives n=300, so the buffer grows to 301 bytes and
    // the text is formatted again.
    if (n >= 0 && static_cast<size_t>(n) >= *pcbBuf) {
        if (TLIBCCheckAndRealloc(reinterpret_cast<void **>(&szBuf), pcbBuf, static_cast<size_t>(n) + 1) < 0)
            return nullptr;  // the buffer is gone
        n = FormatInto(szBuf, *pcbBuf, szFormat, ap);
    }
    if (n < 0) {
        // One failure contract for the caller: the buffer is always gone.
        TAVO_LOGERR("vsnprintf(%s) failed. errno=%d/%m", szFormat, errno);
        TAVO_SETERR(ERR_UNKNOWN);
        free(szBuf);
        *pcbBuf = 0;
        return nullptr;
    }
    if (pcchLen)
        *pcchLen = static_cast<size_t>(n);
    return szBuf;
}

}  // namespace

extern "C" {

// Returns a new heap string, which the caller releases with TLIBCStrPut.
char *TLIBCStrGet(const char *szFormat, ...)
{
    if (TAVO_BAD_ARG(TAVO_NULL != szFormat))
        return nullptr;
    va_list ap;
    va_start(ap, szFormat);
    size_t cb = 0;
    char *sz = StrSetV(nullptr, &cb, nullptr, szFormat, ap);
    va_end(ap);
    return sz;
}

void TLIBCStrPut(char *sz) { free(sz); }

// After the call only the returned pointer is valid, because szBuf may have been moved or freed.
char *TLIBCStrSet(char *szBuf, size_t *pcbBuf, size_t *pcchLen, const char *szFormat, ...)
{
    if (TAVO_BAD_ARG(TAVO_NULL != pcbBuf) || TAVO_BAD_ARG(TAVO_NULL != szFormat))
        return nullptr;
    va_list ap;
    va_start(ap, szFormat);
    char *sz = StrSetV(szBuf, pcbBuf, pcchLen, szFormat, ap);
    va_end(ap);
    return sz;
}

// Grows *ppData to at least cbNeed zero-filled bytes and keeps the existing contents. It never
// shrinks a block, and a block already large enough is left as it is. Returns 0 or -1. A non-null
// buffer must come with a nonzero size.
int TLIBCCheckAndRealloc(void **ppData, size_t *pcbAlloc, size_t cbNeed)
{
    if (TAVO_BAD_ARG(TAVO_NULL != ppData) || TAVO_BAD_ARG(TAVO_NULL != pcbAlloc) ||
        TAVO_BAD_ARG(0 < cbNeed) || TAVO_BAD_ARG(TAVO_NULL == *ppData || 0 < *pcbAlloc))
        return -1;

    if (!*ppData) {
        *ppData = calloc(1, cbNeed);
        if (!*ppData) {
            TAVO_LOGERR("NULL == *ppData, NULL == malloc(%zd). errno=%d/%m",
                        static_cast<ssize_t>(cbNeed), errno);
            TAVO_SETERR(ERR_OUT_OF_MEMORY);
            *pcbAlloc = 0;
            return -1;
        }
        *pcbAlloc = cbNeed;
        return 0;
    }
    if (*pcbAlloc >= cbNeed)
        return 0;

    void *p = realloc(*ppData, cbNeed);
    if (!p) {
        TAVO_LOGERR("NULL != *ppData, cbNeed=[%zd] > *pcbAlloc=[%zd]. errno=%d/%m",
                    static_cast<ssize_t>(cbNeed), static_cast<ssize_t>(*pcbAlloc), errno);
        TAVO_SETERR(ERR_OUT_OF_MEMORY);
        free(*ppData);
        *ppData = nullptr;
        *pcbAlloc = 0;
        return -1;
    }
    // The grown tail reads as zeros like a fresh buffer does.
    memset(static_cast<char *>(p) + *pcbAlloc, 0, cbNeed - *pcbAlloc);
    *ppData = p;
    *pcbAlloc = cbNeed;
    return 0;
}

}  // extern "C"
