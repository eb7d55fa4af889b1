// Replacing, lower-casing, colon encoding, escaping and joining of texts.
#include "tavo/str.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "tavo/log.h"

extern "C" {

// Replaces only the first occurrence of szOld. Returns 1 when replaced, 0 when szOld is absent,
// and -1 on bad arguments or a short output. A null szOut means writing in place, and cbOut must
// then still cover the result.
int TLIBCStrReplace(char *szText, const char *szOld, const char *szNew, char *szOut, int cbOut)
{
    if (TAVO_BAD_ARG(TAVO_NULL != szText) || TAVO_BAD_ARG(TAVO_NULL != szOld) ||
        TAVO_BAD_ARG(TAVO_NULL != szNew) || TAVO_BAD_ARG(0 <= cbOut))
        return -1;
    if (!szOut)
        szOut = szText;

    std::string_view text(szText);
    // An empty szOld matches at position 0, so szNew is then put in front of the text.
    size_t pos = text.find(szOld);
    if (pos == std::string_view::npos) {
        if (szOut == szText)
            return 0;
        // The output still receives the text, so it must hold it.
        if (static_cast<size_t>(cbOut) < text.size() + 1) {
            TAVO_SETERR(ERR_NOT_ENOUGH_MEMORY);
            return -1;
        }
        memmove(szOut, szText, text.size() + 1);
        return 0;
    }

    size_t cchOld = strlen(szOld);
    size_t cchNew = strlen(szNew);
    // szOld was found, so text.size() >= cchOld and the unsigned sum cannot wrap. For example,
    // "a:b" with ":" replaced by "--" needs 3+2-1+1 = 5 bytes.
    if (static_cast<size_t>(cbOut) < text.size() + cchNew - cchOld + 1) {
        TAVO_SETERR(ERR_NOT_ENOUGH_MEMORY);
        return -1;
    }
    try {
        // Built aside: szNew or szOut may overlap the text.
        std::string result;
        result.reserve(text.size() + cchNew - cchOld);
        // Only the first match is replaced; any later matches are copied as they stand.
        result.append(text.substr(0, pos)).append(szNew).append(text.substr(pos + cchOld));
        memcpy(szOut, result.c_str(), result.size() + 1);
    } catch (const std::bad_alloc &) {
        TAVO_SETERR(ERR_OUT_OF_MEMORY);
        return -1;
    }
    return 1;
}

int TLIBCStrRemoveSub(char *szText, const char *szOld, char *szOut, int cbOut)
{
    return TLIBCStrReplace(szText, szOld, "", szOut, cbOut);
}

// Lower-cases per the current C locale, one byte at a time. The unsigned char cast keeps bytes
// above 127 valid for tolower, and the loop bound <= cch copies the NUL. Returns szOut, or null
// when cbOut is too small.
char *TLIBCStrCaseLower(char *szText, char *szOut, int cbOut)
{
    if (TAVO_BAD_ARG(TAVO_NULL != szText))
        return nullptr;
    size_t cch = strlen(szText);
    if (!szOut) {
        szOut = szText;
    } else if (cbOut < 0 || static_cast<size_t>(cbOut) < cch + 1) {
        TAVO_SETERR(ERR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    for (size_t i = 0; i <= cch; i++)
        szOut[i] = static_cast<char>(tolower(static_cast<unsigned char>(szText[i])));
    return szOut;
}

// Writes ':' as ";," and ';' as ";;", so "a:b;c" becomes "a;,b;;c", and returns the encoded
// length. The output grows, so it must be a separate buffer.
int TLIBCStrEncodeColon(const char *szText, char *szOut, int cbOut)
{
    if (TAVO_BAD_ARG(TAVO_NULL != szText) || TAVO_BAD_ARG(TAVO_NULL != szOut) ||
        TAVO_BAD_ARG(szText != szOut) || TAVO_BAD_ARG(0 <= cbOut))
        return -1;
    // The first pass only measures, so nothing is written when the output is too small.
    size_t cch = 0;
    for (const char *p = szText; *p; p++)
        cch += (*p == ':' || *p == ';') ? 2 : 1;
    if (static_cast<size_t>(cbOut) < cch + 1) {
        TAVO_SETERR(ERR_NOT_ENOUGH_MEMORY);
        return -1;
    }
    size_t n = 0;
    for (const char *p = szText; *p; p++) {
        if (*p == ':' || *p == ';') {
            szOut[n++] = ';';
            szOut[n++] = *p == ':' ? ',' : ';';
        } else {
            szOut[n++] = *p;
        }
    }
    szOut[n] = '\0';
    return static_cast<int>(n);
}

// Reverses TLIBCStrEncodeColon and returns the decoded length. The output must be a separate
// buffer.
int TLIBCStrDecodeColon(const char *szText, char *szOut, int cbOut)
{
    if (TAVO_BAD_ARG(TAVO_NULL != szText) || TAVO_BAD_ARG(TAVO_NULL != szOut) ||
        TAVO_BAD_ARG(szText != szOut) || TAVO_BAD_ARG(0 <= cbOut))
        return -1;
    // Decoding never lengthens the text.
    if (static_cast<size_t>(cbOut) < strlen(szText) + 1) {
        TAVO_SETERR(ERR_NOT_ENOUGH_MEMORY);
        return -1;
    }
    size_t n = 0;
    for (const char *p = szText; *p; p++) {
        if (*p != ';') {
            szOut[n++] = *p;
        } else if (p[1] == ',') {
            szOut[n++] = ':';
            p++;
        } else if (p[1] == ';') {
            szOut[n++] = ';';
            p++;
        } else {
            // A trailing ";" also stops here, since p[1] is then the NUL. For example, "a;b"
            // decodes to "a".
            break;  // a lone ";" is not something the encoder writes
        }
    }
    szOut[n] = '\0';
    return static_cast<int>(n);
}

// Puts a backslash before every character, so "ab" becomes "\a\b". On -1 the output still holds as
// many whole pairs as fit.
int TLIBCStrEscapeAll(const char *szText, char *szOut, int cbOut)
{
    if (TAVO_BAD_ARG(TAVO_NULL != szText) || TAVO_BAD_ARG(TAVO_NULL != szOut) ||
        TAVO_BAD_ARG(0 <= cbOut))
        return -1;
    size_t cb = static_cast<size_t>(cbOut);
    size_t cch = strlen(szText);
    if (cb == 0) {
        TAVO_SETERR(ERR_NOT_ENOUGH_MEMORY);
        return -1;
    }
    // Only whole pairs go out: a cut between "\" and its character would
    // leave a trailing backslash that escapes whatever follows the text.
    size_t cPairs = cch;
    if (2 * cch + 1 > cb)
        cPairs = (cb - 1) / 2;
    for (size_t i = 0; i < cPairs; i++) {
        szOut[2 * i] = '\\';
        szOut[2 * i + 1] = szText[i];
    }
    szOut[2 * cPairs] = '\0';
    if (cPairs < cch) {
        TAVO_SETERR(ERR_NOT_ENOUGH_MEMORY);
        return -1;
    }
    return 0;
}

// Joins the non-null strings with szSep into *pszOut. Null entries are skipped without a
// separator, and -1 is returned when every entry is null.
int TLIBStrJoin(const char *const *rgszIn, int cIn, const char *szSep, char **pszOut, size_t *pcbOut)
{
    if (!rgszIn || cIn < 0 || !szSep || !pszOut || !pcbOut) {
        TAVO_LOGERR("Bad parameters!!");
        TAVO_SETERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    size_t cchSep = strlen(szSep);
    size_t cchTotal = 0;
    int cJoined = 0;
    for (int i = 0; i < cIn; i++) {
        if (!rgszIn[i])
            continue;
        // The separator is counted only before the second and later joined strings. For example,
        // {"a", null, "bc"} with "," needs 1+1+2 = 4 characters, so a 5-byte buffer.
        cchTotal += strlen(rgszIn[i]) + (cJoined ? cchSep : 0);
        cJoined++;
    }
    if (cJoined == 0) {
        TAVO_LOGERR("The input array is empty!!");
        TAVO_SETERR(ERR_BAD_PARAMETERS);
        return -1;
    }

    // An existing buffer that is large enough is reused, and *pcbOut keeps its larger value.
    if (!*pszOut || *pcbOut < cchTotal + 1) {
        // realloc keeps the caller's buffer intact when it fails.
        char *p = static_cast<char *>(realloc(*pszOut, cchTotal + 1));
        if (!p) {
            TAVO_LOGERR("Out of memory!!");
            TAVO_SETERR(ERR_OUT_OF_MEMORY);
            return -1;
        }
        *pszOut = p;
        *pcbOut = cchTotal + 1;
    }
    char *out = *pszOut;
    bool first = true;
    for (int i = 0; i < cIn; i++) {
        if (!rgszIn[i])
            continue;
        if (!first) {
            memcpy(out, szSep, cchSep);
            out += cchSep;
        }
        size_t cch = strlen(rgszIn[i]);
        memcpy(out, rgszIn[i], cch);
        out += cch;
        first = false;
    }
    *out = '\0';
    return 0;
}

}  // extern "C"
