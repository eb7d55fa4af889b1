/*
 * Tests the tavo Unicode helpers: UTF-8 and UTF-16 upper-casing, case-insensitive collation,
 * character counting and the current-locale lookup. Each function reports failure by a sentinel
 * return (-1, or -2 for the comparison) plus an error code read with TLIBCErrGet, so tests reset
 * that code with TLIBCErrSet(ERR_SUCCESS) before each check. Collation and the locale lookup
 * depend on state set by tavo::unicode_set_current_locale, so the fixture puts every test back on
 * the root locale.
 */
#include "tavo/unicode.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "sdk/core/internal/unicode_locale.h"
#include "tavo/err.h"

namespace {

// Every test starts and ends under the root locale.
class UnicodeCase : public ::testing::Test {
protected:
    // An empty name selects the root locale; TearDown resets it as well, so es_ES or ru_RU set by
    // one test never carries into the next.
    void SetUp() override { ASSERT_EQ(tavo::unicode_set_current_locale(""), 0); }
    void TearDown() override { tavo::unicode_set_current_locale(""); }
};

TEST_F(UnicodeCase, Utf8UpperResults)
{
    // Pairs of input and expected upper-case text; several outputs are longer in bytes than their
    // inputs, which exercises the length the function computes before copying.
    struct {
        const char *in;
        const char *out;
    } cases[] = {
        {"", ""},
        {"abc", "ABC"},
        {"Admin_01", "ADMIN_01"},
        {"émile", "ÉMILE"},
        {"stra\xC3\x9F" "e", "STRASSE"},      // sharp s becomes two letters
        {"\xC3\x9F", "SS"},
        {"\xC5\x89", "\xCA\xBC" "N"},          // 2 bytes -> 3 bytes
        {"\xCE\x90", "\xCE\x99\xCC\x88\xCC\x81"},  // 2 bytes -> 6 bytes
        {"\xEF\xAC\x83", "FFI"},               // ligature
        {"\xE4\xB8\xAD\xE6\x96\x87", "\xE4\xB8\xAD\xE6\x96\x87"},  // no case
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.in);
        char out[64];
        // Filling with 'x' makes EXPECT_STREQ fail if the function forgets the terminator.
        memset(out, 'x', sizeof out);
        // The return is the result length in bytes without the terminator, so it is compared with
        // strlen of the expected text.
        int n = TLIBCUnicodeUTF8StrUpper(c.in, out, sizeof out);
        EXPECT_EQ(n, static_cast<int>(strlen(c.out)));
        EXPECT_STREQ(out, c.out);
        // A length query gives the same figure.
        EXPECT_EQ(TLIBCUnicodeUTF8StrUpper(c.in, nullptr, 0), n);
    }
}

TEST_F(UnicodeCase, Utf8UpperCopiesOnlyBelowTheSize)
{
    // The result is 5 bytes, so a buffer needs at least 6 to hold it with its terminator.
    const char *in = "gro\xC3\x9F";  // "GROSS", 5 bytes
    struct {
        int cbOut;
        const char *expect;
    } cases[] = {{1, ""}, {4, ""}, {5, ""}, {6, "GROSS"}, {32, "GROSS"}};
    for (auto &c : cases) {
        SCOPED_TRACE(c.cbOut);
        char out[32];
        memset(out, 'x', sizeof out);
        // The full length of 5 is returned whatever the size, so a caller can retry with 5 + 1
        // bytes.
        EXPECT_EQ(TLIBCUnicodeUTF8StrUpper(in, out, c.cbOut), 5);
        // For sizes 1 to 5 the result does not fit, yet out[0] is still set to the terminator,
        // giving an empty string rather than the 'x' fill or a partial copy.
        EXPECT_STREQ(out, c.expect);
    }
    // Nothing at all is written with size 0.
    char untouched[4] = "abc";
    EXPECT_EQ(TLIBCUnicodeUTF8StrUpper(in, untouched, 0), 5);
    EXPECT_STREQ(untouched, "abc");
}

TEST_F(UnicodeCase, Utf8UpperInPlace)
{
    char buf[32] = "stra\xC3\x9F" "e";
    // Input and output share one buffer; here the result is 7 bytes, the same as the input.
    EXPECT_EQ(TLIBCUnicodeUTF8StrUpper(buf, buf, sizeof buf), 7);
    EXPECT_STREQ(buf, "STRASSE");
}

TEST_F(UnicodeCase, Utf8UpperRefusals)
{
    char out[8];
    struct {
        const char *in;
        char *out;
        int cb;
        TAVOERR err;
    } cases[] = {
        {nullptr, out, 8, ERR_BAD_PARAMETERS},
        {"a", out, -1, ERR_BAD_PARAMETERS},
        {"a", nullptr, 8, ERR_BAD_PARAMETERS},
        {"a\xFF", out, 8, ERR_UNKNOWN},  // invalid UTF-8
        {"\xC3", out, 8, ERR_UNKNOWN},   // truncated sequence
    };
    for (auto &c : cases) {
        // Cleared first so the check below reads the code set by this call, not one left by an
        // earlier case.
        TLIBCErrSet(ERR_SUCCESS);
        EXPECT_EQ(TLIBCUnicodeUTF8StrUpper(c.in, c.out, c.cb), -1);
        EXPECT_EQ(TLIBCErrGet(), c.err);
    }
}

TEST_F(UnicodeCase, Utf16UpperAllocatesAndEnlarges)
{
    // Arrays of UTF-16 units ending in 0; the result is 5 units, one more than the input.
    const uint16_t in[] = {u'g', u'r', u'o', 0x00DF, 0};  // "groß"
    const uint16_t expect[] = {u'G', u'R', u'O', u'S', u'S', 0};

    // No buffer yet: one is allocated.
    uint16_t *out = nullptr;
    int cch = 0;
    // The return counts units without the terminator; cch comes back as the capacity, here 5 + 1 =
    // 6.
    EXPECT_EQ(TLIBCUnicodeUTF16StrUpper(in, &out, &cch), 5);
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(cch, 6);
    EXPECT_EQ(memcmp(out, expect, sizeof expect), 0);

    // Large enough: the same buffer and capacity are kept.
    uint16_t *prev = out;
    // cch tells the function the capacity of the buffer already in out.
    cch = 6;
    const uint16_t small[] = {u'a', 0};
    EXPECT_EQ(TLIBCUnicodeUTF16StrUpper(small, &out, &cch), 1);
    EXPECT_EQ(out, prev);
    EXPECT_EQ(cch, 6);
    EXPECT_EQ(out[0], u'A');
    EXPECT_EQ(out[1], 0);
    // The buffer given back is released with free, as is the one the test itself mallocs below.
    free(out);

    // Too small: enlarged to the length + 1; the input may be the output.
    out = static_cast<uint16_t *>(malloc(5 * sizeof(uint16_t)));
    memcpy(out, in, sizeof in);
    cch = 5;
    // A capacity of 5 units is one short of the 6 needed, so the buffer is replaced and cch
    // updated.
    EXPECT_EQ(TLIBCUnicodeUTF16StrUpper(out, &out, &cch), 5);
    EXPECT_EQ(cch, 6);
    EXPECT_EQ(memcmp(out, expect, sizeof expect), 0);
    free(out);

    TLIBCErrSet(ERR_SUCCESS);
    // A null pointer for the output buffer pointer is refused; cch is left from the previous call.
    EXPECT_EQ(TLIBCUnicodeUTF16StrUpper(in, nullptr, &cch), -1);
    EXPECT_EQ(TLIBCErrGet(), ERR_BAD_PARAMETERS);
}

TEST_F(UnicodeCase, CaseCmpResults)
{
    // Each expected value is -1, 0 or 1, and the loop also checks the swapped pair against its
    // negation.
    struct {
        const char *a, *b;
        int expect;
    } cases[] = {
        {"admin", "ADMIN", 0},
        {"AdMiN", "aDmIn", 0},
        {"", "", 0},
        {"stra\xC3\x9F" "e", "STRASSE", 0},
        {"émile", "ÉMILE", 0},
        {"a", "b", -1},
        {"B", "a", 1},
        {"Z", "a", 1},     // byte order would say Z < a
        {"", "a", -1},
        {"abc", "abcd", -1},
        {"e", "é", -1},    // accents still count
        {"é", "f", -1},    // collation order, not byte order
        {"user10", "user9", -1},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(std::string(c.a) + " <> " + c.b);
        // Results are folded to -1, 0 or 1; "user10" before "user9" shows digits compare one by
        // one, not as numbers.
        EXPECT_EQ(TLIBCUnicodeUTF8StrCaseCmp(c.a, c.b), c.expect);
        EXPECT_EQ(TLIBCUnicodeUTF8StrCaseCmp(c.b, c.a), -c.expect);
    }
}

TEST_F(UnicodeCase, CaseCmpErrors)
{
    struct {
        const char *a, *b;
        TAVOERR err;
    } cases[] = {
        {nullptr, "a", ERR_BAD_PARAMETERS},
        {"a", nullptr, ERR_BAD_PARAMETERS},
        {"\xFF", "a", ERR_UNKNOWN},
        {"a", "b\xC3", ERR_UNKNOWN},
    };
    for (auto &c : cases) {
        TLIBCErrSet(ERR_SUCCESS);
        // Errors give -2, outside the -1, 0, 1 range a comparison can return.
        EXPECT_EQ(TLIBCUnicodeUTF8StrCaseCmp(c.a, c.b), -2);
        EXPECT_EQ(TLIBCErrGet(), c.err);
    }
}

TEST_F(UnicodeCase, CollationFollowsTheCurrentLocale)
{
    // Spanish sorts n-tilde as a letter of its own after n.
    EXPECT_EQ(TLIBCUnicodeUTF8StrCaseCmp("\xC3\xB1", "nz"), -1);
    // Switching the locale changes the result, and switching back restores it, so whatever
    // collator is in use follows each change.
    ASSERT_EQ(tavo::unicode_set_current_locale("es_ES"), 0);
    EXPECT_EQ(TLIBCUnicodeUTF8StrCaseCmp("\xC3\xB1", "nz"), 1);
    ASSERT_EQ(tavo::unicode_set_current_locale(""), 0);
    EXPECT_EQ(TLIBCUnicodeUTF8StrCaseCmp("\xC3\xB1", "nz"), -1);
}

TEST_F(UnicodeCase, CollatorIsCached)
{
    // Two calls return the same pointer, so the collator is opened once and reused; the test does
    // not close it.
    UCollator *c = TLIBCUnicodeOpenCollator();
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(TLIBCUnicodeOpenCollator(), c);
}

TEST_F(UnicodeCase, CountChar)
{
    struct {
        const char *in;
        int expect;
    } cases[] = {
        {"", 0},
        {"abc", 3},
        {"stra\xC3\x9F" "e", 6},
        {"\xE4\xB8\xAD", 1},
        {"\xF0\x9F\x98\x80", 2},  // outside the BMP: a surrogate pair
    };
    for (auto &c : cases)
        EXPECT_EQ(TLIBCUnicodeUTF8StrCountChar(c.in), c.expect) << c.in;

    TLIBCErrSet(ERR_SUCCESS);
    // Invalid UTF-8 gives -1 with ERR_UNKNOWN; a null string gives -1 with ERR_BAD_PARAMETERS.
    EXPECT_EQ(TLIBCUnicodeUTF8StrCountChar("a\xFF"), -1);
    EXPECT_EQ(TLIBCErrGet(), ERR_UNKNOWN);
    EXPECT_EQ(TLIBCUnicodeUTF8StrCountChar(nullptr), -1);
    EXPECT_EQ(TLIBCErrGet(), ERR_BAD_PARAMETERS);
}

TEST_F(UnicodeCase, GetLocaleChecksAgainstTheTable)
{
    const char *name = nullptr;
    // With the flag at 1 the current name is checked against a table; the empty root name passes.
    EXPECT_EQ(TLIBCUnicodeGetLocale(1, &name), 1);
    EXPECT_STREQ(name, "");

    for (const char *known : {"de_DE", "en_US", "es_ES", "fr_FR", "it_IT", "ja_JP", "ko_KR",
                              "pt_BR", "zh__PINYIN", "zh_TW_STROKE"}) {
        // Setting a locale is asserted because every later check reads the name it stored.
        ASSERT_EQ(tavo::unicode_set_current_locale(known), 0);
        EXPECT_EQ(TLIBCUnicodeGetLocale(1, &name), 1) << known;
        EXPECT_STREQ(name, known);
    }

    // Checked once: without the flag a later change goes unnoticed.
    ASSERT_EQ(tavo::unicode_set_current_locale("ru_RU"), 0);
    // ru_RU can be set yet is missing from the table; with the flag at 0 the name is returned
    // unchecked.
    EXPECT_EQ(TLIBCUnicodeGetLocale(0, &name), 1);
    EXPECT_STREQ(name, "ru_RU");
    TLIBCErrSet(ERR_SUCCESS);
    EXPECT_EQ(TLIBCUnicodeGetLocale(1, &name), -1);
    EXPECT_EQ(TLIBCErrGet(), ERR_KEY_NOT_FOUND);
    // A failed check is repeated on the next call.
    TLIBCErrSet(ERR_SUCCESS);
    EXPECT_EQ(TLIBCUnicodeGetLocale(0, &name), -1);
    EXPECT_EQ(TLIBCErrGet(), ERR_KEY_NOT_FOUND);

    // A null name pointer is refused with -1.
    EXPECT_EQ(TLIBCUnicodeGetLocale(0, nullptr), -1);
    // The name here is 32 characters, and setting it fails.
    EXPECT_EQ(tavo::unicode_set_current_locale("a_name_much_longer_than_31_chars"), -1);
}

}  // namespace
