#include "tavo/conf.h"

#include <gtest/gtest.h>

#include "tavo/err.h"

namespace {

TEST(FileLineMatch, MatchRules)
{
    struct Case {
        const char *line;
        const char *pattern;
        int flags;
        int expected;
    } cases[] = {
        // Contains.
        {"key=value\n", "y=v", 0, 1},
        {"key=value\n", "xyz", 0, 0},
        {"key=value\n", "", 0, 1},
        // Begins with.
        {"key=value", "key", 0x002, 1},
        {"a key=value", "key", 0x002, 0},
        // Ends with: before a final newline, or at the end of the text.
        {"key=value\n", "value", 0x004, 1},
        {"key=value", "value", 0x004, 1},
        {"key=value\n", "value\n", 0x004, 0},
        {"key=values\n", "value", 0x004, 0},
        {"ue", "value", 0x004, 0},
        // Both: begins and ends with it.
        {"abc-abc\n", "abc", 0x006, 1},
        {"abc-abx", "abc", 0x006, 0},
        {"xbc-abc", "abc", 0x006, 0},
        // Comment lines never match; an indented "#" is no comment.
        {"#key=value", "key", 0, 0},
        {";key=value", "key", 0x002, 0},
        {"#", "#", 0x002, 0},
        {" #key=value", "key", 0, 1},
        // Letter case counts unless 0x400 is given.
        {"Key=Value", "kEY", 0x002, 0},
        {"Key=Value", "kEY", 0x402, 1},
        {"Key=Value\n", "VALUE", 0x404, 1},
        {"straße", "STRASSE", 0x400, 1},
        {"ÄPFEL", "äpf", 0x402, 1},
        // Flags that are not about matching change nothing.
        {"abc", "b", 0x201, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << '"' << c.line << "\" / \"" << c.pattern << "\" / 0x"
                                        << std::hex << c.flags);
        EXPECT_EQ(TLIBCFileLineMatch(c.line, c.pattern, c.flags), c.expected);
    }
}

TEST(FileLineMatch, FailedUpperCasingDoesNotMatch)
{
    // Not UTF-8: it cannot be upper-cased, so it does not match with 0x400
    // although it does without.
    EXPECT_EQ(TLIBCFileLineMatch("\xff\xfe abc", "abc", 0), 1);
    EXPECT_EQ(TLIBCFileLineMatch("\xff\xfe abc", "abc", 0x400), 0);
}

TEST(FileLineMatch, RefusesBadArguments)
{
    struct Case {
        const char *line;
        const char *pattern;
        int flags;
    } cases[] = {{nullptr, "a", 0}, {"a", nullptr, 0}, {"a", "a", -1}};
    for (const Case &c : cases) {
        TLIBCErrSet(ERR_SUCCESS);
        EXPECT_EQ(TLIBCFileLineMatch(c.line, c.pattern, c.flags), -1);
        EXPECT_EQ(TLIBCErrGet(), ERR_BAD_PARAMETERS);
    }
}

}  // namespace
