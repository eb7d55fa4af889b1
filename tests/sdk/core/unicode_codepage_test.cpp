/*
 * Tests conversion of UTF-8 text to each TAVO_CODEPAGE and the parsing of language codes into code
 * page numbers. TLIBCUnicodeOpenConvertor hands out one cached ICU converter per page,
 * TLIBCUnicodeStrUTF8ToCP converts through it and returns the byte length, copying only when the
 * result and its terminator fit, and errors come back as -1 or nullptr with a code from
 * TLIBCErrGet. The sample table pairs each page with text and the bytes only its own converter
 * would produce.
 */
#include "tavo/unicode.h"

#include "tavo/err.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>

#include <unicode/ucnv.h>

namespace {

// One character per code page that only the right converter writes as the
// given bytes, so a page mapped to the wrong converter shows.
struct Sample {
    // Used as an index into seen[], so it must lie in 0 to TAVO_CP_NUM - 1.
    int cp;
    const char *utf8;
    const char *bytes;
};

const Sample kSamples[] = {
    {TAVO_CP_UTF8, "A\xC3\xA9", "A\xC3\xA9"},
    {TAVO_CP_WIN_437, "A\xC3\xA9", "A\x82"},            // é
    {TAVO_CP_WIN_737, "\xCE\xB1", "\x98"},              // α
    {TAVO_CP_WIN_850, "\xC3\x98", "\x9D"},              // Ø (437 has ¥ there)
    {TAVO_CP_WIN_852, "\xC5\x82", "\x88"},              // ł
    {TAVO_CP_WIN_857, "\xC4\xB1", "\x8D"},              // dotless ı
    {TAVO_CP_WIN_861, "\xC3\xB0", "\x8C"},              // ð
    {TAVO_CP_WIN_866, "\xD0\x96", "\x86"},              // Ж
    {TAVO_CP_WIN_932, "\xE3\x81\x82", "\x82\xA0"},      // あ
    {TAVO_CP_WIN_936, "\xE4\xB8\xAD", "\xD6\xD0"},      // 中
    {TAVO_CP_WIN_949, "\xED\x95\x9C", "\xC7\xD1"},      // 한
    {TAVO_CP_WIN_950, "\xE4\xB8\xAD", "\xA4\xA4"},      // 中
    {TAVO_CP_WIN_1250, "\xC5\x82", "\xB3"},             // ł
    {TAVO_CP_WIN_1251, "\xD0\x96", "\xC6"},             // Ж
    {TAVO_CP_WIN_1252, "\xE2\x82\xAC", "\x80"},         // €
    {TAVO_CP_WIN_1253, "\xCE\xB1", "\xE1"},             // α
    {TAVO_CP_WIN_1254, "\xC5\x9F", "\xFE"},             // ş
    {TAVO_CP_WIN_1256, "\xD8\xB9", "\xDA"},             // ع
    {TAVO_CP_MAC_437, "\xC3\xA9", "\x8E"},              // é in Mac Roman
    {TAVO_CP_MAC_737, "\xCE\xB1", "\xE1"},              // α in Mac Greek
    {TAVO_CP_MAC_850, "\xC3\xA9", "\x8E"},
    {TAVO_CP_MAC_852, "\xC3\xA9", "\x8E"},
    {TAVO_CP_MAC_857, "\xC5\x9F", "\xDF"},              // ş in Mac Turkish
    {TAVO_CP_MAC_861, "\xC3\xA9", "\x8E"},
    {TAVO_CP_MAC_866, "\xD0\x96", "\x86"},              // Ж in Mac Cyrillic
    {TAVO_CP_MAC_932, "\xE3\x81\x82", "\x82\xA0"},
    {TAVO_CP_MAC_936, "\xE4\xB8\xAD", "\xD6\xD0"},
    {TAVO_CP_MAC_949, "\xED\x95\x9C", "\xC7\xD1"},
    {TAVO_CP_MAC_950, "\xE4\xB8\xAD", "\xA4\xA4"},
    {TAVO_CP_MAC_1250, "\xC3\xA9", "\x8E"},
    {TAVO_CP_MAC_1251, "\xD0\x96", "\x86"},
    {TAVO_CP_MAC_1252, "\xC3\xA9", "\x8E"},
    {TAVO_CP_MAC_1253, "\xCE\xB1", "\xE1"},
    {TAVO_CP_MAC_1254, "\xC5\x9F", "\xDF"},
    {TAVO_CP_MAC_1256, "\xD8\xB9", "\xD9"},             // ع
};

TEST(CodePage, EveryPageOpensOnceAndConverts)
{
    // Marks which pages have a sample, so a page added to TAVO_CODEPAGE without one fails below.
    bool seen[TAVO_CP_NUM] = {};
    for (const auto &s : kSamples)
        seen[s.cp] = true;

    for (int cp = 0; cp < TAVO_CP_NUM; cp++) {
        SCOPED_TRACE("code page " + std::to_string(cp));
        UConverter *conv = TLIBCUnicodeOpenConvertor(static_cast<TAVO_CODEPAGE>(cp));
        ASSERT_NE(conv, nullptr);
        // The second open must give the same pointer, showing converters are cached per page.
        EXPECT_EQ(TLIBCUnicodeOpenConvertor(static_cast<TAVO_CODEPAGE>(cp)), conv);
        // Plain ASCII passes through every page except UTF-16.
        if (cp != TAVO_CP_UTF16) {
            // UTF-16 has no entry in kSamples and is checked in its own test.
            EXPECT_TRUE(seen[cp]) << "no sample for this page";
            char out[32];
            // 8 is the byte length of "Share 01", unchanged by any ASCII-compatible page.
            EXPECT_EQ(TLIBCUnicodeStrUTF8ToCP(static_cast<TAVO_CODEPAGE>(cp), "Share 01", out, sizeof(out)), 8);
            EXPECT_STREQ(out, "Share 01");
        }
    }
    for (const auto &s : kSamples) {
        SCOPED_TRACE("code page " + std::to_string(s.cp));
        char out[32];
        int cb = TLIBCUnicodeStrUTF8ToCP(static_cast<TAVO_CODEPAGE>(s.cp), s.utf8, out, sizeof(out));
        // Asserted so a -1 failure stops here before std::string(out, cb) is built with a negative
        // length.
        ASSERT_EQ(cb, static_cast<int>(strlen(s.bytes)));
        EXPECT_EQ(std::string(out, cb), s.bytes);
    }
}

TEST(CodePage, Utf16CarriesAByteOrderMark)
{
    // "UTF-16" writes a byte-order mark in the host's order, which makes the
    // result longer than units x 2.
    char out[16];
    // 6 bytes are the 2-byte mark plus 2 units of 2 bytes each.
    int cb = TLIBCUnicodeStrUTF8ToCP(TAVO_CP_UTF16, "A\xC3\xA9", out, sizeof(out));
    ASSERT_EQ(cb, 6);
    uint16_t units[3];
    // Copied into a uint16_t array so the units are read with proper alignment.
    memcpy(units, out, sizeof(units));
    EXPECT_EQ(units[0], 0xFEFF);
    EXPECT_EQ(units[1], 'A');
    EXPECT_EQ(units[2], 0xE9);

    // One unit plus the mark gives 4 bytes.
    EXPECT_EQ(TLIBCUnicodeStrUTF8ToCP(TAVO_CP_UTF16, "a", out, sizeof(out)), 4);
}

TEST(CodePage, CopiesOnlyWhenTheResultFits)
{
    // "中" is two bytes in code page 936.
    char out[8];
    // A size of 3 holds the 2 bytes and the terminator, so the text is copied.
    EXPECT_EQ(TLIBCUnicodeStrUTF8ToCP(TAVO_CP_WIN_936, "\xE4\xB8\xAD", out, 3), 2);
    EXPECT_STREQ(out, "\xD6\xD0");
    memset(out, '#', sizeof(out));
    // A size of 2 leaves no room for the terminator; only an empty string is written, yet the
    // length 2 is still returned.
    EXPECT_EQ(TLIBCUnicodeStrUTF8ToCP(TAVO_CP_WIN_936, "\xE4\xB8\xAD", out, 2), 2);
    EXPECT_STREQ(out, "");
    // A null buffer of size 0 works as a length query.
    EXPECT_EQ(TLIBCUnicodeStrUTF8ToCP(TAVO_CP_WIN_936, "\xE4\xB8\xAD", nullptr, 0), 2);

    memset(out, '#', sizeof(out));
    EXPECT_EQ(TLIBCUnicodeStrUTF8ToCP(TAVO_CP_UTF8, "abcd", out, 4), 4);
    EXPECT_STREQ(out, "");
    EXPECT_EQ(TLIBCUnicodeStrUTF8ToCP(TAVO_CP_UTF8, "abcd", out, 5), 4);
    EXPECT_STREQ(out, "abcd");

    // Empty input returns 0 and still writes the terminator.
    EXPECT_EQ(TLIBCUnicodeStrUTF8ToCP(TAVO_CP_WIN_1252, "", out, sizeof(out)), 0);
    EXPECT_STREQ(out, "");
}

TEST(CodePage, Failures)
{
    TLIBCErrSet(ERR_SUCCESS);
    // TAVO_CP_NUM and -1 both fall outside the table of pages and are refused.
    EXPECT_EQ(TLIBCUnicodeOpenConvertor(TAVO_CP_NUM), nullptr);
    EXPECT_EQ(TLIBCErrGet(), ERR_BAD_PARAMETERS);
    TLIBCErrSet(ERR_SUCCESS);
    EXPECT_EQ(TLIBCUnicodeOpenConvertor(static_cast<TAVO_CODEPAGE>(-1)), nullptr);
    EXPECT_EQ(TLIBCErrGet(), ERR_BAD_PARAMETERS);

    char out[16];
    // Invalid UTF-8 in the input gives -1 with ERR_UNKNOWN.
    EXPECT_EQ(TLIBCUnicodeStrUTF8ToCP(TAVO_CP_WIN_1252, "bad \xFF utf8", out, sizeof(out)), -1);
    EXPECT_EQ(TLIBCErrGet(), ERR_UNKNOWN);
    // The code is not reset first; ERR_BAD_PARAMETERS replacing the ERR_UNKNOWN left above shows
    // this call set it.
    EXPECT_EQ(TLIBCUnicodeStrUTF8ToCP(TAVO_CP_WIN_1252, nullptr, out, sizeof(out)), -1);
    EXPECT_EQ(TLIBCErrGet(), ERR_BAD_PARAMETERS);
    // Only the -1 return is checked for a null buffer with a nonzero size and for an out-of-range
    // page.
    EXPECT_EQ(TLIBCUnicodeStrUTF8ToCP(TAVO_CP_WIN_1252, "x", nullptr, 4), -1);
    EXPECT_EQ(TLIBCUnicodeStrUTF8ToCP(TAVO_CP_NUM, "x", out, sizeof(out)), -1);
}

TEST(CodePageValueParse, LanguageTableByKind)
{
    // Expected page numbers per language for the Windows, DOS and Mac kinds; "ENU" and "Rus" show
    // the language is matched without regard to case.
    struct { const char *lang; int win, dos, mac; } cases[] = {
        {"enu", 15, 2, 32},  {"ger", 15, 4, 32}, {"cht", 12, 12, 29}, {"chs", 10, 10, 27},
        {"jpn", 9, 9, 26},   {"krn", 11, 11, 28}, {"plk", 13, 5, 30}, {"trk", 17, 6, 34},
        {"ara", 18, 18, 35}, {"rus", 14, 8, 31},  {"csy", 13, 5, 30}, {"dan", 15, 4, 32},
        {"ENU", 15, 2, 32},  {"Rus", 14, 8, 31},
        {"utf8", 0, 0, 0},  // UTF-8 has no Macintosh variant
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.lang);
        EXPECT_EQ(TLIBCUnicodeCodePageValueParse(TAVO_CP_KIND_WIN, c.lang), c.win);
        // The media kind yields the same page as the Windows kind for every language listed.
        EXPECT_EQ(TLIBCUnicodeCodePageValueParse(TAVO_CP_KIND_MEDIA, c.lang), c.win);
        EXPECT_EQ(TLIBCUnicodeCodePageValueParse(TAVO_CP_KIND_DOS, c.lang), c.dos);
        EXPECT_EQ(TLIBCUnicodeCodePageValueParse(TAVO_CP_KIND_MAC, c.lang), c.mac);
    }

    // Unknown names and the two-letter "en" both give -1, so only whole listed codes match; the
    // error code is not checked here.
    EXPECT_EQ(TLIBCUnicodeCodePageValueParse(TAVO_CP_KIND_WIN, "klingon"), -1);
    EXPECT_EQ(TLIBCUnicodeCodePageValueParse(TAVO_CP_KIND_WIN, "en"), -1);
    for (int kind : {0, 5, -1}) {
        TLIBCErrSet(ERR_SUCCESS);
        // Kinds 0, 5 and -1 are refused with ERR_BAD_PARAMETERS even for a known language.
        EXPECT_EQ(TLIBCUnicodeCodePageValueParse(kind, "enu"), -1) << kind;
        EXPECT_EQ(TLIBCErrGet(), ERR_BAD_PARAMETERS) << kind;
    }
}

}  // namespace
