/*
 * Checks that Utf8Prefix keeps at most max bytes of the text without splitting a multi-byte UTF-8
 * character, and cuts plain bytes at the budget where the input is not UTF-8.
 */
#include "sdk/core/internal/utf8_prefix.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(Utf8Prefix, CutsOnlyBetweenCharacters)
{
    // "é" is two bytes, "€" three, "😀" four.
    struct Case {
        std::string text;
        size_t max;
        std::string prefix;
    };
    // Each case is input, byte budget and expected prefix. For example, "a\xC3\xA9" with max 2:
    // the two-byte character would end at byte 3, past the budget, so only "a" stays. With max 5
    // on two three-byte characters, the second would end at byte 6, so one character is kept.
    const Case cases[] = {
        {"abc", 5, "abc"},
        {"abc", 3, "abc"},
        {"abc", 2, "ab"},
        {"abc", 0, ""},
        {"a\xC3\xA9", 2, "a"},
        {"a\xC3\xA9", 3, "a\xC3\xA9"},
        {"\xE2\x82\xAC\xE2\x82\xAC", 4, "\xE2\x82\xAC"},
        {"\xE2\x82\xAC\xE2\x82\xAC", 5, "\xE2\x82\xAC"},
        {"x\xF0\x9F\x98\x80y", 4, "x"},
        {"x\xF0\x9F\x98\x80y", 5, "x\xF0\x9F\x98\x80"},
        // Bytes that are not UTF-8 are cut where the budget ends.
        {"ab\x80\x80\x80\x80\x80", 4, "ab\x80\x80"},
        {"\xC3\xA9\x80\x80", 3, "\xC3\xA9\x80"},
        {"\xFF\xFF\xFF", 2, "\xFF\xFF"},
    };
    // The budget is streamed into the failure message, so a failing case shows which max it used.
    for (const Case &c : cases)
        EXPECT_EQ(tavo::Utf8Prefix(c.text, c.max), c.prefix) << c.max;
}

}  // namespace
