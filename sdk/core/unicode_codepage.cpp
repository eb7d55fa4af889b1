// Code pages: language names to code pages, and UTF-8 to a code page.
#include "tavo/unicode.h"

#include <strings.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include <unicode/ucnv.h>
#include <unicode/ustring.h>

#include "tavo/log.h"

namespace {

// The appliance ships its own converter data under the first names; where
// that data is missing the standard converter for the same characters
// stands in, so a code page always converts.
struct CodePageConverter {
    // Converter name tried first.
    const char *szName;
    // Converter name tried when the first one cannot be opened.
    const char *szStandIn;  // null: the name is a standard converter
};

// The table is indexed by TAVO_CODEPAGE value. Several Macintosh indices share the same converter
// names, yet each index opens and caches its own converter in g_converters.
constexpr CodePageConverter kConverters[TAVO_CP_NUM] = {
    {"UTF-8", nullptr},                          // 0
    {"UTF-16", nullptr},                         // 1
    {"tavo_win_english", "ibm-437"},             // 2
    {"tavo_win_greek", "ibm-737"},               // 3
    {"tavo_win_westeuro", "ibm-850"},            // 4
    {"tavo_win_latin2", "ibm-852"},              // 5
    {"tavo_win_turkish", "ibm-857"},             // 6
    {"tavo_win_icelandic", "ibm-861"},           // 7
    {"tavo_win_cyrillic", "ibm-866"},            // 8
    {"tavo_win_japanese", "windows-932"},        // 9
    {"tavo_win_chinsimp", "windows-936"},        // 10
    {"tavo_win_korean", "windows-949"},          // 11
    {"tavo_win_chintrad", "windows-950"},        // 12
    {"tavo_win_easteuro_1250", "windows-1250"},  // 13
    {"tavo_win_cyrillic_1251", "windows-1251"},  // 14
    {"tavo_win_westeuro_1252", "windows-1252"},  // 15
    {"tavo_win_greek_1253", "windows-1253"},     // 16
    {"tavo_win_turkish_1254", "windows-1254"},   // 17
    {"tavo_win_arabic_1256", "windows-1256"},    // 18
    {"tavo_mac_eng_euro", "macintosh"},          // 19
    {"tavo_mac_greek", "x-mac-greek"},           // 20
    {"tavo_mac_eng_euro", "macintosh"},          // 21
    {"tavo_mac_eng_euro", "macintosh"},          // 22
    {"tavo_mac_turkish", "x-mac-turkish"},       // 23
    {"tavo_mac_eng_euro", "macintosh"},          // 24
    {"tavo_mac_cyrillic", "x-mac-cyrillic"},     // 25
    {"tavo_mac_japanese", "Shift_JIS"},          // 26
    {"tavo_mac_chinsimp", "GB2312"},             // 27
    {"tavo_mac_korean", "EUC-KR"},               // 28
    {"tavo_mac_chintrad", "Big5"},               // 29
    {"tavo_mac_eng_euro", "macintosh"},          // 30
    {"tavo_mac_cyrillic", "x-mac-cyrillic"},     // 31
    {"tavo_mac_eng_euro", "macintosh"},          // 32
    {"tavo_mac_greek", "x-mac-greek"},           // 33
    {"tavo_mac_turkish", "x-mac-turkish"},       // 34
    {"tavo_mac_arabic", "ISO-8859-6"},           // 35
};

// Converters are opened on first use by TLIBCUnicodeOpenConvertor and kept for later calls;
// nothing in this code closes them.
UConverter *g_converters[TAVO_CP_NUM];

struct LanguageCodePage {
    const char *szName;
    int cpWin;
    int cpDos;
};

constexpr LanguageCodePage kLanguages[] = {
    {"utf8", 0, 0},   {"enu", 15, 2},   {"fre", 15, 4},  {"ger", 15, 4},  {"ita", 15, 4},
    {"spn", 15, 4},   {"cht", 12, 12},  {"chs", 10, 10}, {"jpn", 9, 9},   {"krn", 11, 11},
    {"ptb", 15, 4},   {"nor", 15, 4},   {"sve", 15, 4},  {"nld", 15, 4},  {"plk", 13, 5},
    {"ptg", 15, 4},   {"hun", 13, 5},   {"trk", 17, 6},  {"csy", 13, 5},  {"ara", 18, 18},
    {"rus", 14, 8},   {"dan", 15, 4},
};

// TLIBCUnicodeCodePageValueParse adds this distance to a Windows code page to get its Macintosh
// counterpart.
constexpr int kMacOffset = TAVO_CP_MAC_437 - TAVO_CP_WIN_437;

UConverter *OpenByName(const char *szName)
{
    UErrorCode err = U_ZERO_ERROR;
    UConverter *conv = ucnv_open(szName, &err);
    return U_SUCCESS(err) ? conv : nullptr;
}

}  // namespace

extern "C" {

UConverter *TLIBCUnicodeOpenConvertor(TAVO_CODEPAGE cp)
{
    int icp = cp;  // callers may pass any int through the enumeration
    if (TAVO_BAD_ARG(0 <= icp && icp < TAVO_CP_NUM))
        return nullptr;
    if (g_converters[icp])
        return g_converters[icp];
    const CodePageConverter &c = kConverters[icp];
    UConverter *conv = OpenByName(c.szName);
    if (!conv && c.szStandIn)
        conv = OpenByName(c.szStandIn);
    if (!conv) {
        TAVO_LOGERR("ucnv_open(%s) failed", c.szName);
        TAVO_SETERR(ERR_OPEN_FAILED);
        return nullptr;
    }
    g_converters[icp] = conv;
    return conv;
}

// Returns the byte length of the converted text even when it does not fit, and in that case writes
// an empty string. A UTF-8 target copies the input unchanged and unchecked. For any other code
// page, the text goes through UTF-16 first.
int TLIBCUnicodeStrUTF8ToCP(TAVO_CODEPAGE cp, const char *szText, char *szOut, int cbOut)
{
    if (TAVO_BAD_ARG(TAVO_NULL != szText) || TAVO_BAD_ARG(0 <= cbOut) ||
        TAVO_BAD_ARG(TAVO_NULL != szOut || 0 == cbOut))
        return -1;
    // Copies a result of cb bytes only when it fits with its NUL.
    auto deliver = [&](const char *p, size_t cb) {
        // Room is needed for the NUL too: a 5-byte result needs cbOut of at least 6.
        if (cb < static_cast<size_t>(cbOut)) {
            memcpy(szOut, p, cb);
            szOut[cb] = '\0';
        } else if (cbOut > 0) {
            szOut[0] = '\0';
        }
        return static_cast<int>(cb);
    };
    if (cp == TAVO_CP_UTF8)
        return deliver(szText, strlen(szText));

    UConverter *conv = TLIBCUnicodeOpenConvertor(cp);
    if (!conv)
        return -1;
    try {
        UErrorCode err = U_ZERO_ERROR;
        int32_t cwch = 0;
        // Measuring with no buffer makes ICU report U_BUFFER_OVERFLOW_ERROR along with the needed
        // length, so that error is expected here.
        u_strFromUTF8(nullptr, 0, &cwch, szText, -1, &err);
        if (err != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(err)) {
            TAVO_SETERR(ERR_UNKNOWN);
            return -1;
        }
        std::vector<UChar> wsz(static_cast<size_t>(cwch) + 1);
        err = U_ZERO_ERROR;
        u_strFromUTF8(wsz.data(), cwch + 1, nullptr, szText, -1, &err);
        if (U_FAILURE(err)) {
            TAVO_SETERR(ERR_UNKNOWN);
            return -1;
        }

        // A byte-order mark can make UTF-16 longer than this first guess;
        // the converter then says how much it needs.
        size_t cbGuess = static_cast<size_t>(ucnv_getMaxCharSize(conv)) * cwch + 1;
        // ucnv_fromUChars takes an int32_t capacity, so a larger guess is refused.
        if (cbGuess > INT32_MAX) {
            TAVO_SETERR(ERR_OUT_OF_MEMORY);
            return -1;
        }
        std::vector<char> out(cbGuess);
        err = U_ZERO_ERROR;
        int32_t cb = ucnv_fromUChars(conv, out.data(), static_cast<int32_t>(out.size()),
                                     wsz.data(), cwch, &err);
        // cb now holds the exact size the converter needs; the retry gives it that plus the NUL.
        if (err == U_BUFFER_OVERFLOW_ERROR) {
            out.resize(static_cast<size_t>(cb) + 1);
            err = U_ZERO_ERROR;
            cb = ucnv_fromUChars(conv, out.data(), static_cast<int32_t>(out.size()),
                                 wsz.data(), cwch, &err);
        }
        if (U_FAILURE(err)) {
            TAVO_LOGERR("ucnv_fromUChars() failed, %s", u_errorName(err));
            TAVO_SETERR(ERR_UNKNOWN);
            return -1;
        }
        return deliver(out.data(), static_cast<size_t>(cb));
    } catch (const std::bad_alloc &) {
        TAVO_SETERR(ERR_OUT_OF_MEMORY);
        return -1;
    }
}

// The kind is checked before the name, so a bad kind is reported first. Language names match
// without regard to case ("GER" finds "ger"), and an unknown name sets ERR_KEY_NOT_FOUND.
int TLIBCUnicodeCodePageValueParse(int kind, const char *szLang)
{
    if (kind < TAVO_CP_KIND_WIN || kind > TAVO_CP_KIND_MEDIA) {
        TAVO_LOGERR("Bad parameter (%d).", kind);
        TAVO_SETERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    if (TAVO_BAD_ARG(TAVO_NULL != szLang))
        return -1;
    for (const auto &lang : kLanguages) {
        if (strcasecmp(lang.szName, szLang) != 0)
            continue;
        switch (kind) {
        case TAVO_CP_KIND_DOS:
            return lang.cpDos;
        case TAVO_CP_KIND_MAC:
            // Only the single-byte and East Asian Windows pages have a
            // Macintosh variant; UTF-8 stays UTF-8.
            return lang.cpWin >= TAVO_CP_WIN_437 ? lang.cpWin + kMacOffset : lang.cpWin;
        // TAVO_CP_KIND_WIN, TAVO_CP_KIND_MEDIA and any kind between them get the Windows code
        // page.
        default:
            return lang.cpWin;
        }
    }
    TAVO_SETERR(ERR_KEY_NOT_FOUND);
    return -1;
}

}  // extern "C"
