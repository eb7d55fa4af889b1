/*
 * Checks AppendKeyValue, which appends one key and value to a string through a printf-like format,
 * and SplitKeyLine, which cuts a config line into its raw key and value. Only %s and %% act as
 * conversions, so valid formats match snprintf and anything else is copied as text. A newline in
 * the key or the value is refused and leaves the string as it was. Splitting skips leading
 * separators, and a line starting with # or ; gives no key line.
 */
#include "sdk/core/internal/key_line.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "tavo/err.h"

namespace {

using tavo::AppendKeyValue;
using tavo::SplitKeyLine;

// Fails the test when AppendKeyValue refuses, and returns just what one call appended to an empty
// string.
std::string Format(const char *fmt, const char *key, const char *value)
{
    std::string out;
    EXPECT_TRUE(AppendKeyValue(out, fmt, key, value)) << fmt;
    return out;
}

// Every format that printf accepts with two strings comes out the same.
TEST(KeyLineFormat, ValidFormatsMatchPrintf)
{
    const char *formats[] = {
        "%s=%s\n", "%s=\"%s\"\n", "%s = %s\n", "%-8s|%6s\n", "%.2s=%.3s\n", "%10.2s%-4.1s|",
        "100%% %s:%s%%\n", "[%s]%s", "%s", "no conversions", "", "%0s%s",
    };
    for (const char *fmt : formats) {
        char want[256];
        std::snprintf(want, sizeof(want), fmt, "key", "value");
        EXPECT_EQ(Format(fmt, "key", "value"), want) << "format \"" << fmt << "\"";
    }
    // A null format writes key=value followed by a newline.
    EXPECT_EQ(Format(nullptr, "k", "v"), "k=v\n");
}

// Anything but "%s" and "%%" is text, so no conversion can reach for an
// argument that is not there.
TEST(KeyLineFormat, OtherConversionsAreCopiedAsText)
{
    struct {
        const char *fmt, *want;
    } cases[] = {
        {"%d=%s\n", "%d=k\n"},
        {"%s=%s %s %n\n", "k=v %s %n\n"},
        {"%s=%x%s", "k=%xv"},
        {"%*s=%s", "%*s=k"},
        {"%s=%s%", "k=v%"},
        {"%99999999999s%s", "%99999999999sk"},
        {"%ls|%s|%s", "%ls|k|v"},
    };
    for (auto &c : cases)
        EXPECT_EQ(Format(c.fmt, "k", "v"), c.want) << c.fmt;
}

TEST(KeyLineFormat, RefusesKeysAndValuesWithNewlines)
{
    std::string out = "kept";
    TLIBCErrSet(ERR_SUCCESS);
    EXPECT_FALSE(AppendKeyValue(out, nullptr, "k", "v\nadmin=yes"));
    EXPECT_EQ(TLIBCErrGet(), ERR_BAD_PARAMETERS);
    EXPECT_FALSE(AppendKeyValue(out, nullptr, "k\nx", "v"));
    EXPECT_EQ(out, "kept");
    // A carriage return does not start a line.
    EXPECT_TRUE(AppendKeyValue(out, nullptr, "k", "v\r"));
}

TEST(KeyLineSplit, CutsAtTheSeparatorAfterTheFirstPiece)
{
    // Leading separators are skipped before the key, so "=k=v" gives k and v, and a line made only
    // of separators has no key. Only a comment mark in the first column counts, so " #k=v" is an
    // ordinary key line.
    struct {
        const char *line, *seps;
        bool keyLine;
        const char *rawKey, *rawValue;
    } cases[] = {
        {"key=value\n", "=", true, "key", "value\n"},
        {"  key  =  v  \n", "=", true, "  key  ", "  v  \n"},
        {"k=a=b", "=", true, "k", "a=b"},
        {"k=", "=", true, "k", ""},
        {"=k=v\n", "=", true, "k", "v\n"},
        {"==k=v", "=", true, "k", "v"},
        {"k v", " =", true, "k", "v"},
        {"  k:v", ":", true, "  k", "v"},
        {"#k=v\n", "=", false, "", ""},
        {";k=v\n", "=", false, "", ""},
        {" #k=v\n", "=", true, " #k", "v\n"},
        {"no separator\n", "=", false, "", ""},
        {"==", "=", false, "", ""},
        {"", "=", false, "", ""},
    };
    for (auto &c : cases) {
        auto kl = SplitKeyLine(c.line, c.seps);
        ASSERT_EQ(kl.has_value(), c.keyLine) << c.line;
        if (kl) {
            EXPECT_EQ(kl->rawKey, c.rawKey) << c.line;
            EXPECT_EQ(kl->rawValue, c.rawValue) << c.line;
        }
    }
}

}  // namespace
