/*
 * Tests in-place and bounded string edits: replacing the first match of a substring, removing a
 * substring, lowering ASCII letters, colon escaping, escaping every character with a backslash,
 * and joining. Each size rule is checked at its edge: the exact need works, while one byte less
 * fails with ERR_NOT_ENOUGH_MEMORY and, where checked, leaves the output unwritten.
 */
#include "tavo/str.h"

#include "tavo/err.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

TEST(StrReplace, FirstOccurrenceAndSizeRule)
{
    struct Case {
        const char *text, *old, *nu;
        int cbOut;  // exact need is strlen(text) + strlen(new) - strlen(old) + 1
        int ret;
        const char *want;  // output, or null when it must fail
    } cases[] = {
        {"a=b=c", "=", "==", 7, 1, "a==b=c"},   // only the first one
        {"a=b=c", "=", "==", 6, -1, nullptr},   // one byte short
        {"abcabc", "abc", "", 4, 1, "abc"},
        {"abcabc", "abc", "", 3, -1, nullptr},  // need counts the shrink
        {"hello", "xyz", "q", 6, 0, "hello"},   // not found: copied unchanged
        {"hello", "xyz", "q", 5, -1, nullptr},  // ... and the copy must fit
        {"path/x", "/x", "/long/name", 15, 1, "path/long/name"},
        {"", "a", "b", 1, 0, ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.text) + " / " + c.old + " -> " + c.nu);
        std::vector<char> text(c.text, c.text + strlen(c.text) + 1);
        // Filled with '#' so that any write on failure would show in out[0].
        std::vector<char> out(64, '#');
        TLIBCErrSet(ERR_SUCCESS);
        // Returns 1 when a match was replaced, 0 when there was none, -1 on failure.
        EXPECT_EQ(TLIBCStrReplace(text.data(), c.old, c.nu, out.data(), c.cbOut), c.ret);
        if (c.want) {
            EXPECT_STREQ(out.data(), c.want);
        } else {
            EXPECT_EQ(TLIBCErrGet(), ERR_NOT_ENOUGH_MEMORY);
            EXPECT_EQ(out[0], '#');  // nothing written on failure
        }
        EXPECT_STREQ(text.data(), c.text);  // the input stays when an output is given
    }
}

TEST(StrReplace, InPlaceAndRemoveSub)
{
    char buf[32] = "user=name";
    // A null output edits the text in place, and the size is then that of the text's buffer: "user
    // = name" takes 12 of 32 bytes.
    EXPECT_EQ(TLIBCStrReplace(buf, "=", " = ", nullptr, sizeof(buf)), 1);
    EXPECT_STREQ(buf, "user = name");

    char small[12] = "user=name";
    // 9 + 4 - 1 + 1 = 13 bytes exceed 12, so the call fails and the text is left as it was.
    EXPECT_EQ(TLIBCStrReplace(small, "=", "====", nullptr, sizeof(small)), -1);
    EXPECT_EQ(TLIBCErrGet(), ERR_NOT_ENOUGH_MEMORY);
    EXPECT_STREQ(small, "user=name");

    char rm[32] = "/volume1/share";
    // Removes the first match; the second call finds none and returns 0.
    EXPECT_EQ(TLIBCStrRemoveSub(rm, "/volume1", nullptr, sizeof(rm)), 1);
    EXPECT_STREQ(rm, "/share");
    EXPECT_EQ(TLIBCStrRemoveSub(rm, "/volume1", nullptr, sizeof(rm)), 0);
    EXPECT_STREQ(rm, "/share");

    EXPECT_EQ(TLIBCStrReplace(nullptr, "a", "b", nullptr, 4), -1);
    EXPECT_EQ(TLIBCErrGet(), ERR_BAD_PARAMETERS);
}

TEST(StrCaseLower, InPlaceOrIntoOutput)
{
    char buf[] = "MiXeD 123 \xC4Z";
    // With no output, the text is lowered in place and its own pointer is returned.
    EXPECT_EQ(TLIBCStrCaseLower(buf, nullptr, 0), buf);
    EXPECT_STREQ(buf, "mixed 123 \xC4z");  // bytes above ASCII are left alone

    char text[] = "ABCDEFG";
    char out[8];
    EXPECT_EQ(TLIBCStrCaseLower(text, out, 8), out);
    EXPECT_STREQ(out, "abcdefg");
    EXPECT_STREQ(text, "ABCDEFG");
    // Seven bytes leave no room for the NUL after seven letters.
    EXPECT_EQ(TLIBCStrCaseLower(text, out, 7), nullptr);
    EXPECT_EQ(TLIBCErrGet(), ERR_NOT_ENOUGH_MEMORY);
}

TEST(StrColon, EncodeDecodeTable)
{
    // ";" is written as ";;" and ":" as ";,". For example, ";;::;" becomes ";;" ";;" ";," ";,"
    // ";;".
    struct { const char *plain, *encoded; } cases[] = {
        {"", ""},
        {"abc", "abc"},
        {"a:b;c", "a;,b;;c"},
        {":", ";,"},
        {";", ";;"},
        {";;::;", ";;;;;,;,;;"},
        {";,", ";;,"},  // an encoded-looking input survives its own round trip
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.plain);
        char enc[64], dec[64];
        int cch = static_cast<int>(strlen(c.encoded));
        // Returns the length of the encoded text.
        EXPECT_EQ(TLIBCStrEncodeColon(c.plain, enc, sizeof(enc)), cch);
        EXPECT_STREQ(enc, c.encoded);
        EXPECT_EQ(TLIBCStrDecodeColon(enc, dec, sizeof(dec)), static_cast<int>(strlen(c.plain)));
        EXPECT_STREQ(dec, c.plain);

        // The encoded text and its NUL must fit exactly.
        EXPECT_EQ(TLIBCStrEncodeColon(c.plain, enc, cch + 1), cch);
        // cch bytes hold the text but not its NUL.
        EXPECT_EQ(TLIBCStrEncodeColon(c.plain, enc, cch), -1);
        EXPECT_EQ(TLIBCErrGet(), ERR_NOT_ENOUGH_MEMORY);
    }
}

TEST(StrColon, DecodeStopsAtAStrayEscapeAndChecksSize)
{
    // Decoding stops at a ";" that is followed by neither ";" nor "," or that ends the text,
    // keeping what was decoded before it: ";,;x;," gives only ":".
    struct { const char *text, *want; } cases[] = {
        {"ab;xcd", "ab"},
        {"ab;", "ab"},
        {";,;x;,", ":"},
        {"a;;b;", "a;b"},
    };
    for (const auto &c : cases) {
        char out[32];
        EXPECT_EQ(TLIBCStrDecodeColon(c.text, out, sizeof(out)), static_cast<int>(strlen(c.want)))
            << c.text;
        EXPECT_STREQ(out, c.want) << c.text;
    }

    // The size rule is the input's length + 1, even though ";," shrinks.
    char out[8];
    // Five bytes are required for the four-character input, although the output "::" is only two
    // characters.
    EXPECT_EQ(TLIBCStrDecodeColon(";,;,", out, 5), 2);
    EXPECT_EQ(TLIBCStrDecodeColon(";,;,", out, 4), -1);
    EXPECT_EQ(TLIBCErrGet(), ERR_NOT_ENOUGH_MEMORY);

    char same[] = "a;,b";
    // Using one buffer as both input and output is refused.
    EXPECT_EQ(TLIBCStrDecodeColon(same, same, sizeof(same)), -1);
    EXPECT_EQ(TLIBCErrGet(), ERR_BAD_PARAMETERS);
    EXPECT_EQ(TLIBCStrEncodeColon(same, same, sizeof(same)), -1);
}

TEST(StrEscapeAll, BackslashBeforeEveryCharacter)
{
    char out[16];
    // Four characters become four pairs: 8 bytes plus the NUL.
    EXPECT_EQ(TLIBCStrEscapeAll("a b\\", out, sizeof(out)), 0);
    EXPECT_STREQ(out, "\\a\\ \\b\\\\");
    EXPECT_EQ(TLIBCStrEscapeAll("", out, 1), 0);
    EXPECT_STREQ(out, "");

    EXPECT_EQ(TLIBCStrEscapeAll("abc", out, 7), 0);  // exactly 2 x 3 + 1
    EXPECT_STREQ(out, "\\a\\b\\c");
    // Too small: cut after whole pairs and still terminated.
    EXPECT_EQ(TLIBCStrEscapeAll("abc", out, 6), -1);
    EXPECT_STREQ(out, "\\a\\b");
    EXPECT_EQ(TLIBCStrEscapeAll("abc", out, 4), -1);
    EXPECT_STREQ(out, "\\a");
}

TEST(StrJoin, SkipsNullsAndSizesTheOutput)
{
    const char *in[] = {"a", nullptr, "bc", "", "d"};
    char *out = nullptr;
    size_t cb = 0;
    // Null entries are skipped but empty strings are kept, hence ", , ". cb becomes 11, exactly
    // the need.
    ASSERT_EQ(TLIBStrJoin(in, 5, ", ", &out, &cb), 0);
    EXPECT_STREQ(out, "a, bc, , d");
    EXPECT_EQ(cb, strlen("a, bc, , d") + 1);

    // Large enough: kept, size unchanged.
    char *before = out;
    ASSERT_EQ(TLIBStrJoin(in, 1, ",", &out, &cb), 0);
    EXPECT_EQ(out, before);
    EXPECT_EQ(cb, strlen("a, bc, , d") + 1);
    EXPECT_STREQ(out, "a");

    // Too small: enlarged to exactly the need.
    std::string longer(40, 'z');
    const char *in2[] = {longer.c_str(), "tail"};
    ASSERT_EQ(TLIBStrJoin(in2, 2, "/", &out, &cb), 0);
    EXPECT_EQ(std::string(out), longer + "/tail");
    // 40 + 1 + 4 + 1 = 46 bytes.
    EXPECT_EQ(cb, longer.size() + 6);
    free(out);

    // Nothing to join, and bad arguments, leave the output alone.
    const char *none[] = {nullptr, nullptr};
    out = nullptr;
    cb = 0;
    // Only null entries leave nothing to join, which is refused.
    EXPECT_EQ(TLIBStrJoin(none, 2, ",", &out, &cb), -1);
    EXPECT_EQ(TLIBStrJoin(in, 0, ",", &out, &cb), -1);
    EXPECT_EQ(TLIBStrJoin(in, 2, nullptr, &out, &cb), -1);
    EXPECT_EQ(TLIBCErrGet(), ERR_BAD_PARAMETERS);
    EXPECT_EQ(TLIBStrJoin(nullptr, 2, ",", &out, &cb), -1);
    // No failed call changed out.
    EXPECT_EQ(out, nullptr);
}

}  // namespace
