// Unicode upper-casing, case-insensitive collation and the current locale.
#include "tavo/unicode.h"

#include <unicode/ucol.h>
#include <unicode/ustring.h>
#include <unicode/utypes.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <string_view>

#include "core/internal/unicode_locale.h"
#include "tavo/log.h"

namespace {

// These are the only names is_known_locale accepts, matched exactly and case-sensitively.
// unicode_set_current_locale does not consult this list.
constexpr const char *kLocaleNames[] = {
    "",           "de_DE", "en_US", "es_ES", "fr_FR",       "it_IT",
    "ja_JP",      "ko_KR", "pt_BR", "zh__PINYIN", "zh_TW_STROKE",
};
// This is the longest locale name the setter accepts; g_locale has one more byte for the NUL.
constexpr size_t kLocaleMax = 31;

// g_locale is the state shared by all of these functions. It is passed to ICU for upper-casing and
// for opening the collator. g_collator caches that collator until the locale changes, and
// g_localeChecked remembers a successful name check.
char g_locale[kLocaleMax + 1] = "";
bool g_localeChecked = false;
UCollator *g_collator = nullptr;

// UTF-8 to UTF-16 and upper-cased under the current locale. ICU failures
// (invalid UTF-8 above all) are recorded as ERR_UNKNOWN.
bool upper_utf16(const char *sz, std::u16string &out)
{
    // The limit keeps 2 * cb + 1 within the int32_t lengths ICU takes. A buffer twice the byte
    // count leaves extra room for the upper-casing step that follows.
    size_t cb = strlen(sz);
    // Every UTF-8 byte yields at most one UTF-16 unit.
    if (cb > (INT32_MAX - 1) / 2) {
        TAVO_SETERR(ERR_OUT_OF_MEMORY);
        return false;
    }
    std::u16string src(2 * cb + 1, u'\0');
    UErrorCode err = U_ZERO_ERROR;
    int32_t cch = 0;
    u_strFromUTF8(src.data(), static_cast<int32_t>(src.size()), &cch, sz,
                  static_cast<int32_t>(cb), &err);
    if (U_FAILURE(err)) {
        TAVO_SETERR(ERR_UNKNOWN);
        return false;
    }
    // Upper-casing may lengthen the text (sharp s becomes "SS"): ask ICU
    // for the size when the first guess is short.
    out.assign(src.size(), u'\0');
    err = U_ZERO_ERROR;
    // On U_BUFFER_OVERFLOW_ERROR, ICU returns the length it needs in n. The second call gets
    // exactly n + 1 units.
    int32_t n = u_strToUpper(out.data(), static_cast<int32_t>(out.size()), src.data(), cch,
                             g_locale, &err);
    if (err == U_BUFFER_OVERFLOW_ERROR) {
        out.assign(static_cast<size_t>(n) + 1, u'\0');
        err = U_ZERO_ERROR;
        n = u_strToUpper(out.data(), static_cast<int32_t>(out.size()), src.data(), cch,
                         g_locale, &err);
    }
    if (U_FAILURE(err)) {
        TAVO_SETERR(ERR_UNKNOWN);
        return false;
    }
    // Drops the NUL and any unused units, leaving exactly n.
    out.resize(static_cast<size_t>(n));
    return true;
}

bool utf16_to_utf8(std::u16string_view text, std::string &out)
{
    // This keeps 3 * size + 1 within int32_t for ICU.
    if (text.size() > (INT32_MAX - 1) / 3) {
        TAVO_SETERR(ERR_OUT_OF_MEMORY);
        return false;
    }
    // Three bytes per unit covers every character, surrogate pairs included.
    out.assign(3 * text.size() + 1, '\0');
    UErrorCode err = U_ZERO_ERROR;
    int32_t cb = 0;
    u_strToUTF8(out.data(), static_cast<int32_t>(out.size()), &cb, text.data(),
                static_cast<int32_t>(text.size()), &err);
    if (U_FAILURE(err)) {
        TAVO_SETERR(ERR_UNKNOWN);
        return false;
    }
    out.resize(static_cast<size_t>(cb));
    return true;
}

bool is_known_locale(std::string_view name)
{
    return std::find(std::begin(kLocaleNames), std::end(kLocaleNames), name) !=
           std::end(kLocaleNames);
}

}  // namespace

namespace tavo {

// Returns 0, or -1 for a null or over-long name. The cached collator is closed, so the next
// TLIBCUnicodeOpenCollator opens one for the new locale. A collator pointer obtained before this
// call must not be used after it.
int unicode_set_current_locale(const char *szLocale)
{
    if (TAVO_BAD_ARG(TAVO_NULL != szLocale) || TAVO_BAD_ARG(strlen(szLocale) <= kLocaleMax))
        return -1;
    memcpy(g_locale, szLocale, strlen(szLocale) + 1);
    if (g_collator) {
        ucol_close(g_collator);
        g_collator = nullptr;
    }
    return 0;
}

}  // namespace tavo

extern "C" {

// Returns the byte length of the upper-cased text whether or not it fits. When len >= cbOut, szOut
// gets an empty string instead. For example, "straße" (7 bytes) becomes "STRASSE" (7 bytes): cbOut
// 7 gives "" and 7, while cbOut 8 gets the text. A null szOut with cbOut 0 only asks for the
// length.
int TLIBCUnicodeUTF8StrUpper(const char *szText, char *szOut, int cbOut)
{
    if (TAVO_BAD_ARG(TAVO_NULL != szText) || TAVO_BAD_ARG(0 <= cbOut) ||
        TAVO_BAD_ARG(TAVO_NULL != szOut || 0 == cbOut))
        return -1;
    try {
        std::u16string upper;
        std::string utf8;
        if (!upper_utf16(szText, upper) || !utf16_to_utf8(upper, utf8))
            return -1;
        int len = static_cast<int>(utf8.size());
        // The result went to a separate buffer, so szOut may be szText.
        if (len < cbOut)
            memcpy(szOut, utf8.c_str(), utf8.size() + 1);
        else if (cbOut > 0)
            szOut[0] = '\0';
        return len;
    } catch (const std::bad_alloc &) {
        TAVO_SETERR(ERR_OUT_OF_MEMORY);
        return -1;
    }
}

// *ppOut must be null or come from malloc, and *pcchOut is its capacity in units including the
// NUL. The buffer grows with realloc when needed and stays the caller's. The return value is the
// unit count without the NUL.
int TLIBCUnicodeUTF16StrUpper(const uint16_t *wszText, uint16_t **ppOut, int *pcchOut)
{
    if (TAVO_BAD_ARG(TAVO_NULL != wszText) || TAVO_BAD_ARG(TAVO_NULL != ppOut) ||
        TAVO_BAD_ARG(TAVO_NULL != pcchOut) || TAVO_BAD_ARG(0 <= *pcchOut))
        return -1;
    try {
        const UChar *src = reinterpret_cast<const UChar *>(wszText);
        int32_t cch = u_strlen(src);
        // Into a buffer of our own first: ICU refuses overlapping buffers
        // and the output may be the input.
        std::u16string upper(static_cast<size_t>(cch) + 1, u'\0');
        UErrorCode err = U_ZERO_ERROR;
        int32_t n = u_strToUpper(upper.data(), static_cast<int32_t>(upper.size()), src, cch,
                                 g_locale, &err);
        if (err == U_BUFFER_OVERFLOW_ERROR) {
            upper.assign(static_cast<size_t>(n) + 1, u'\0');
            err = U_ZERO_ERROR;
            n = u_strToUpper(upper.data(), static_cast<int32_t>(upper.size()), src, cch,
                             g_locale, &err);
        }
        if (U_FAILURE(err)) {
            TAVO_SETERR(ERR_UNKNOWN);
            return -1;
        }
        // Grows the buffer only when it is missing or too small; a large enough buffer is reused
        // as it is.
        if (!*ppOut || *pcchOut < n + 1) {
            void *p = realloc(*ppOut, (static_cast<size_t>(n) + 1) * sizeof(uint16_t));
            if (!p) {
                TAVO_LOGERR("realloc(%zu) failed. errno=%d/%m",
                            (static_cast<size_t>(n) + 1) * sizeof(uint16_t), errno);
                TAVO_SETERR(ERR_OUT_OF_MEMORY);
                return -1;
            }
            *ppOut = static_cast<uint16_t *>(p);
            *pcchOut = n + 1;
        }
        memcpy(*ppOut, upper.data(), static_cast<size_t>(n) * sizeof(uint16_t));
        (*ppOut)[n] = 0;
        return n;
    } catch (const std::bad_alloc &) {
        TAVO_SETERR(ERR_OUT_OF_MEMORY);
        return -1;
    }
}

// Both strings are upper-cased under the locale before collating, so case differences are gone
// before the locale's collator sees them. Returns -1, 0 or 1, or -2 on any failure.
int TLIBCUnicodeUTF8StrCaseCmp(const char *sz1, const char *sz2)
{
    if (TAVO_BAD_ARG(TAVO_NULL != sz1) || TAVO_BAD_ARG(TAVO_NULL != sz2))
        return -2;
    try {
        std::u16string u1, u2;
        if (!upper_utf16(sz1, u1) || !upper_utf16(sz2, u2))
            return -2;
        UCollator *coll = TLIBCUnicodeOpenCollator();
        if (!coll)
            return -2;
        // ICU's ordering maps to -1, 0 or 1; UCOL_GREATER goes to the default branch.
        switch (ucol_strcoll(coll, u1.data(), static_cast<int32_t>(u1.size()), u2.data(),
                             static_cast<int32_t>(u2.size()))) {
        case UCOL_LESS:
            return -1;
        case UCOL_EQUAL:
            return 0;
        default:
            return 1;
        }
    } catch (const std::bad_alloc &) {
        TAVO_SETERR(ERR_OUT_OF_MEMORY);
        return -2;
    }
}

// Counts UTF-16 units, not characters: a character outside the Basic Multilingual Plane counts 2.
// A length of -1 tells ICU the input ends at its NUL.
int TLIBCUnicodeUTF8StrCountChar(const char *szText)
{
    if (TAVO_BAD_ARG(TAVO_NULL != szText))
        return -1;
    UErrorCode err = U_ZERO_ERROR;
    int32_t cch = 0;
    // A length query: overflow is the expected answer.
    u_strFromUTF8(nullptr, 0, &cch, szText, -1, &err);
    if (U_FAILURE(err) && err != U_BUFFER_OVERFLOW_ERROR) {
        TAVO_SETERR(ERR_UNKNOWN);
        return -1;
    }
    return cch;
}

// Opens the collator once per locale and then returns the cached one. The collator stays owned
// here and is closed by unicode_set_current_locale. If opening fails, nothing is cached, so the
// next call tries again.
struct UCollator *TLIBCUnicodeOpenCollator(void)
{
    if (g_collator)
        return g_collator;
    UErrorCode err = U_ZERO_ERROR;
    UCollator *coll = ucol_open(g_locale, &err);
    if (U_FAILURE(err) || !coll) {
        TAVO_LOGERR("ucol_open(%s) failed: %s", g_locale, u_errorName(err));
        TAVO_SETERR(ERR_OPEN_FAILED);
        if (coll)
            ucol_close(coll);
        return nullptr;
    }
    g_collator = coll;
    return coll;
}

// Returns 1 for a listed locale and -1 otherwise; *pszLocale points at the shared buffer even on
// failure. Once a check has passed, the name is looked up again only when fRecheck is set.
int TLIBCUnicodeGetLocale(int fRecheck, const char **pszLocale)
{
    if (TAVO_BAD_ARG(TAVO_NULL != pszLocale))
        return -1;
    *pszLocale = g_locale;
    if (fRecheck || !g_localeChecked) {
        g_localeChecked = is_known_locale(g_locale);
        if (!g_localeChecked) {
            TAVO_LOGERR("Unknown locale [%s]", g_locale);
            TAVO_SETERR(ERR_KEY_NOT_FOUND);
            return -1;
        }
    }
    return 1;
}

}  // extern "C"
