/*
 * Tests the line-oriented file helpers: finding a line by pattern, removing exact lines, replacing
 * substrings, inserting a line, replacing or dropping one matching line, and recognising a key
 * line. Flags combine: begin and end anchor the pattern, kAll takes the last match instead of the
 * first, kNoCase ignores letter case, and kAfter places a new line after the match. Comment lines
 * are skipped by matching. When nothing matches, the writers return 0 and, as checked through Age
 * and MTime, leave the file untouched.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "conf_fixture.h"
#include "tavo/conf.h"
#include "tavo/err.h"

namespace {

using namespace conftest;

// An empty subclass that gives these tests their own suite name.
class LineFileTest : public ConfFileTest {};

// Short names for the match flags, so they can be combined in the case tables.
constexpr int kAll = TLIB_MATCH_ALL, kBegin = TLIB_MATCH_BEGIN, kEnd = TLIB_MATCH_END,
              kAfter = TLIB_MATCH_AFTER, kNoCase = TLIB_MATCH_NOCASE;

TEST_F(LineFileTest, GetLineFindsByFlags)
{
    std::string path = Write("# ssh on\nstart ssh now\nssh stop\nrestart sshd\nSSH last");
    // result is the line length without its newline, plus a terminator: "start ssh now" gives 14.
    // "# ssh on" is a comment, so "on" with kEnd finds nothing.
    struct {
        const char *pattern;
        int flags;
        int result;
        const char *line;
    } cases[] = {
        {"ssh", 0, 14, "start ssh now"},
        {"ssh", kAll, 13, "restart sshd"},  // case counts
        {"ssh", kAll | kNoCase, 9, "SSH last"},
        {"ssh", kBegin, 9, "ssh stop"},
        {"sshd", kEnd, 13, "restart sshd"},
        {"last", kEnd, 9, "SSH last"},
        {"ssh", kBegin | kNoCase | kAll, 9, "SSH last"},
        {"on", kEnd, 0, nullptr},
        {"telnet", 0, 0, nullptr},
    };
    for (auto &c : cases) {
        char buf[32];
        // buf is filled with 'x' so that a missing terminator would show in the comparison.
        std::memset(buf, 'x', sizeof(buf));
        TLIBCErrSet(ERR_SUCCESS);
        EXPECT_EQ(TLIBCFileGetLine(path.c_str(), c.pattern, buf, sizeof(buf), c.flags), c.result) << c.pattern;
        if (c.line) {
            EXPECT_STREQ(buf, c.line) << c.pattern;
        } else {
            EXPECT_EQ(TLIBCErrGet(), ERR_KEY_NOT_FOUND);
        }
    }
}

TEST_F(LineFileTest, GetLineRefusals)
{
    std::string path = Write("abcdef\n");
    char buf[8];
    // "abcdef" needs 7 bytes, so 6 fails and 7 returns 7.
    EXPECT_EQ(TLIBCFileGetLine(path.c_str(), "abc", buf, 6, 0), -1);
    EXPECT_EQ(TLIBCErrGet(), ERR_NOT_ENOUGH_MEMORY);
    EXPECT_EQ(TLIBCFileGetLine(path.c_str(), "abc", buf, 7, 0), 7);
    EXPECT_EQ(TLIBCFileGetLine(path.c_str(), "abc", buf, 7, -1), -1);
    EXPECT_EQ(TLIBCErrGet(), ERR_BAD_PARAMETERS);
    EXPECT_EQ(TLIBCFileGetLine(Path("missing").c_str(), "abc", buf, 7, 0), -1);
    EXPECT_EQ(TLIBCErrGet(), ERR_OPEN_FAILED);
}

TEST_F(LineFileTest, RemoveLineDropsExactLines)
{
    // Only lines exactly equal to the text are removed, so " drop" and "drop " stay and "dro"
    // matches nothing. The 2 counts "drop\n" and the final "drop" that has no newline.
    std::string path = Write("keep\ndrop\n drop\ndrop \ndrop");
    Age();
    EXPECT_EQ(TLIBCFileRemoveLine(path.c_str(), "dro"), 0);
    EXPECT_EQ(TLIBCErrGet(), ERR_KEY_NOT_FOUND);
    EXPECT_EQ(MTime(), 1000000000);
    EXPECT_EQ(TLIBCFileRemoveLine(path.c_str(), "drop"), 2);
    EXPECT_EQ(Read(), "keep\n drop\ndrop \n");
    EXPECT_EQ(TLIBCFileRemoveLine(Path("missing").c_str(), "drop"), -1);
}

TEST_F(LineFileTest, ReplaceSubStrResumesAfterEachReplacement)
{
    // The search resumes after each inserted text, so replacing "a" with "aa" cannot loop, and
    // "aaa" gives "ba". The result counts every replacement in the file, and comment lines are
    // edited too.
    struct {
        const char *before, *oldText, *newText;
        int result;
        const char *after;
    } cases[] = {
        {"aaa\naa\n", "aa", "b", 2, "ba\nb\n"},
        {"x=a\ny=a a\n", "a", "aa", 3, "x=aa\ny=aa aa\n"},
        {"# a comment\n", "comment", "note", 1, "# a note\n"},
        {"one\ntwo", "o", "", 2, "ne\ntw"},
    };
    for (auto &c : cases) {
        std::string path = Write(c.before);
        EXPECT_EQ(TLIBCFileReplaceSubStr(path.c_str(), c.oldText, c.newText), c.result) << c.before;
        EXPECT_EQ(Read(), c.after) << c.before;
    }
    std::string path = Write("abc\n");
    Age();
    EXPECT_EQ(TLIBCFileReplaceSubStr(path.c_str(), "zz", "y"), 0);
    EXPECT_EQ(TLIBCErrGet(), ERR_KEY_NOT_FOUND);
    EXPECT_EQ(MTime(), 1000000000);
    // Empty old text is refused with ERR_BAD_PARAMETERS.
    EXPECT_EQ(TLIBCFileReplaceSubStr(path.c_str(), "", "y"), -1);
    EXPECT_EQ(TLIBCErrGet(), ERR_BAD_PARAMETERS);
}

TEST_F(LineFileTest, AddLinePlacesTheLine)
{
    // Without a pattern the new line goes first, or last with kAfter. With a pattern it goes
    // before the first match, or after it with kAfter, and kAll uses the last match instead. "#x"
    // is skipped as a comment, so kNoCase matches "X".
    struct {
        const char *before, *pattern;
        int flags;
        const char *after;
    } cases[] = {
        {"a\nb\n", nullptr, 0, "new\na\nb\n"},
        {"a\nb\n", nullptr, kAfter, "a\nb\nnew\n"},
        {"a\nb", nullptr, kAfter, "a\nb\nnew\n"},
        {"", nullptr, kAfter, "new\n"},
        {"x1\ny\nx2\n", "x", 0, "new\nx1\ny\nx2\n"},
        {"x1\ny\nx2\n", "x", kAfter, "x1\nnew\ny\nx2\n"},
        {"x1\ny\nx2\n", "x", kAll, "x1\ny\nnew\nx2\n"},
        {"x1\ny\nx2", "x", kAll | kAfter, "x1\ny\nx2\nnew\n"},
        {"#x\nX\n", "x", kNoCase, "#x\nnew\nX\n"},
    };
    for (auto &c : cases) {
        std::string path = Write(c.before);
        EXPECT_EQ(TLIBCFileAddLine(path.c_str(), c.pattern, "new", c.flags), 1) << c.before << c.flags;
        EXPECT_EQ(Read(), c.after) << c.before << " flags " << c.flags;
    }
    // No temporary file is left in the folder.
    EXPECT_EQ(Names(), std::vector<std::string>{"test.conf"});
}

TEST_F(LineFileTest, AddLineWithoutAMatchOrOnAMissingFile)
{
    std::string path = Write("a\n");
    Age();
    // No match returns 0 with ERR_KEY_NOT_FOUND, and the file keeps its old time.
    EXPECT_EQ(TLIBCFileAddLine(path.c_str(), "zz", "new", 0), 0);
    EXPECT_EQ(TLIBCErrGet(), ERR_KEY_NOT_FOUND);
    EXPECT_EQ(MTime(), 1000000000);

    // A missing file is created holding just the new line, even though the pattern matches
    // nothing.
    EXPECT_EQ(TLIBCFileAddLine(Path("fresh").c_str(), "zz", "new", 0), 1);
    EXPECT_EQ(Read("fresh"), "new\n");

    // A null line and negative flags are both refused.
    EXPECT_EQ(TLIBCFileAddLine(path.c_str(), nullptr, nullptr, 0), -1);
    EXPECT_EQ(TLIBCFileAddLine(path.c_str(), nullptr, "x", -4), -1);
    EXPECT_EQ(TLIBCErrGet(), ERR_BAD_PARAMETERS);
}

TEST_F(LineFileTest, SetLineReplacesOrDropsOneLine)
{
    // A null line deletes the matched line, and kAll acts on the last match. A missing file gets
    // the line, or is created empty when the line is null; a null pattern is refused.
    struct {
        const char *before, *pattern, *line;
        int flags;
        int result;
        const char *after;
    } cases[] = {
        {"x1\nx2\n", "x", "new", 0, 1, "new\nx2\n"},
        {"x1\nx2", "x", "new", kAll, 1, "x1\nnew\n"},
        {"x1\nx2\n", "x", nullptr, 0, 1, "x2\n"},
        {"x1\nX2\n", "2", "new", kEnd | kNoCase, 1, "x1\nnew\n"},
        {"x1\n", "y", "new", 0, 0, "x1\n"},
    };
    for (auto &c : cases) {
        std::string path = Write(c.before);
        EXPECT_EQ(TLIBCFileSetLine(path.c_str(), c.pattern, c.line, c.flags), c.result) << c.before;
        EXPECT_EQ(Read(), c.after) << c.before;
    }
    EXPECT_EQ(TLIBCFileSetLine(Path("fresh").c_str(), "x", "new", 0), 1);
    EXPECT_EQ(Read("fresh"), "new\n");
    EXPECT_EQ(TLIBCFileSetLine(Path("empty").c_str(), "x", nullptr, 0), 1);
    EXPECT_EQ(Read("empty"), "");
    EXPECT_EQ(TLIBCFileSetLine(Path().c_str(), nullptr, "x", 0), -1);
}

TEST(LineKeyMatch, KeyLinesOnly)
{
    // These are the key rules of the key readers, but "k=" with an empty value still counts as a
    // match here.
    struct {
        const char *line, *key;
        int result;
    } cases[] = {
        {"k=v\n", "k", 1},    {"  k  = v", "k", 1}, {"\"k\"=v", "k", 1}, {"k=", "k", 1},
        {"kk=v", "k", 0},     {"#k=v", "k", 0},     {";k=v", "k", 0},    {"k", "k", 0},
        {" #k=v", "#k", 1},   {"=k=v", "k", 1},     {"K=v", "k", 0},
    };
    for (auto &c : cases)
        EXPECT_EQ(TLIBCFileLineKeyMatch(c.line, c.key), c.result) << c.line;
    // A null line returns 0, not -1.
    EXPECT_EQ(TLIBCFileLineKeyMatch(nullptr, "k"), 0);
}

}  // namespace
