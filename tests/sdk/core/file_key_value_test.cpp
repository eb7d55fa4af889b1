/*
 * Tests the key=value readers and writers on files made through the ConfFileTest fixture's Write,
 * Read, Path, Names, Age and MTime. The get tests pin the line grammar: an optionally indented and
 * quoted key, a separator, and a trimmed, optionally quoted value. Lines starting with '#' or ';'
 * in column one are comments, and the first line wins unless TLIB_MATCH_ALL is given. The
 * single-key writer replaces the first key line but keeps its key text, drops later duplicates,
 * appends a missing key on a new line, and creates a missing file with mode 0644. Keys or values
 * containing a newline are refused before anything changes. A missing key gives 0 with
 * ERR_KEY_NOT_FOUND, and other failures give -1.
 */
#include <sys/stat.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "conf_fixture.h"
#include "harness/sandbox_test.h"
#include "tavo/conf.h"
#include "tavo/err.h"

namespace {

using namespace conftest;

// An empty subclass that gives these tests their own suite name.
class KeyValueTest : public ConfFileTest {};

// The grammar as the key reader sees it.
TEST_F(KeyValueTest, GetKeyValueReadsTheGrammar)
{
    // result is the value length plus its terminator, for example 7 for "My Box", and 0 means not
    // found; an empty or empty-quoted value counts as not found.
    struct {
        const char *content, *key;
        int flags;
        int result;
        const char *value;
    } cases[] = {
        {"name = \"My Box\"\n", "name", 0, 7, "My Box"},
        {"  key \t=  value  \r\n", "key", 0, 6, "value"},
        {"url=http://x/?a=b\n", "url", 0, 14, "http://x/?a=b"},
        {"k=\n", "k", 0, 0, nullptr},
        {"k=  \"\"  \n", "k", 0, 0, nullptr},
        {"k=\"\n", "k", 0, 2, "\""},
        {"\"k\" = v\n", "k", 0, 2, "v"},
        {"#k=v\n", "#k", 0, 0, nullptr},
        {"#k=v\n", "k", 0, 0, nullptr},
        {";k=v\n", "k", 0, 0, nullptr},
        {"  #k=v\n", "#k", 0, 2, "v"},  // an indented "#" is no comment
        {"=k=v\n", "k", 0, 2, "v"},
        {"K=v\n", "k", 0, 0, nullptr},
        {"k\n", "k", 0, 0, nullptr},
        {"kk=v\nk=w", "k", 0, 2, "w"},  // last line without newline
        {"k=first\nk=second\n", "k", 0, 6, "first"},
        {"k=first\nk=second\n", "k", TLIB_MATCH_ALL, 7, "second"},
        {"k=first\nk=\nk=third\n", "k", TLIB_MATCH_ALL, 6, "first"},  // an empty value ends the search
        {"k=\nk=second\n", "k", 0, 0, nullptr},
    };
    // Each case rewrites the file, and buf starts as "untouched" to show that a miss writes
    // nothing.
    for (auto &c : cases) {
        std::string path = Write(c.content);
        char buf[64];
        std::strcpy(buf, "untouched");
        TLIBCErrSet(ERR_SUCCESS);
        // Without TLIB_MATCH_ALL the first line for the key decides, so a first empty value hides
        // a later one.
        EXPECT_EQ(TLIBCFileGetKeyValue(path.c_str(), c.key, buf, sizeof(buf), c.flags), c.result) << c.content;
        if (c.value) {
            EXPECT_STREQ(buf, c.value) << c.content;
        } else {
            EXPECT_EQ(TLIBCErrGet(), ERR_KEY_NOT_FOUND) << c.content;
            EXPECT_STREQ(buf, "untouched") << c.content;
        }
    }
}

TEST_F(KeyValueTest, GetKeyValueReadsLongLinesWhole)
{
    std::string value(10000, 'x');
    // A 5000-byte line before the key and a 10000-byte value show that lines are read whole; the
    // result, 10001, is the value length plus the terminator.
    std::string path = Write("pad=" + std::string(5000, 'p') + "\nk=" + value + "\n");
    std::string buf(value.size() + 1, '\0');
    EXPECT_EQ(TLIBCFileGetKeyValue(path.c_str(), "k", buf.data(), static_cast<int>(buf.size()), 0),
              static_cast<int>(value.size()) + 1);
    EXPECT_STREQ(buf.c_str(), value.c_str());
}

TEST_F(KeyValueTest, GetKeyValueBufferAndArgumentRules)
{
    std::string path = Write("k=abc\n");
    const char *p = path.c_str();
    char buf[8] = "zz";
    // "abc" needs 4 bytes, so a capacity of 3 fails with ERR_NOT_ENOUGH_MEMORY.
    EXPECT_EQ(TLIBCFileGetKeyValue(p, "k", buf, 3, 0), -1);
    EXPECT_EQ(TLIBCErrGet(), ERR_NOT_ENOUGH_MEMORY);
    // A null buffer with size 0 acts as a size query and returns the 4 bytes needed.
    EXPECT_EQ(TLIBCFileGetKeyValue(p, "k", nullptr, 0, 0), 4);
    EXPECT_EQ(TLIBCFileGetKeyValue(p, "k", buf, 4, 0), 4);
    EXPECT_STREQ(buf, "abc");

    // Each row must give -1: a null file, key or buffer, or negative flags is a parameter error,
    // and a path that cannot be opened is an open error.
    struct {
        const char *file, *key;
        char *buf;
        int cb, flags;
        TAVOERR err;
    } bad[] = {
        {nullptr, "k", buf, 8, 0, ERR_BAD_PARAMETERS},
        {p, nullptr, buf, 8, 0, ERR_BAD_PARAMETERS},
        {p, "k", nullptr, 8, 0, ERR_BAD_PARAMETERS},
        {p, "k", buf, 8, -1, ERR_BAD_PARAMETERS},
        {"/nonexistent/x.conf", "k", buf, 8, 0, ERR_OPEN_FAILED},
    };
    for (auto &c : bad) {
        TLIBCErrSet(ERR_SUCCESS);
        EXPECT_EQ(TLIBCFileGetKeyValue(c.file, c.key, c.buf, c.cb, c.flags), -1);
        EXPECT_EQ(TLIBCErrGet(), c.err);
    }
}

TEST_F(KeyValueTest, CheckKeyValue)
{
    std::string path = Write("a=YES\nb=no\nc=\nlong=" + std::string(600, 'y') + "\n");
    const char *p = path.c_str();
    // The last argument, 7, comes back when the key is empty ("c") or missing ("zz"). A match
    // ignores letter case ("YES" against "yes" gives 1). A different value, the 600-character
    // value, a missing file and a null expected value all give 0.
    struct {
        const char *file, *key, *expected;
        int result;
    } cases[] = {
        {p, "a", "yes", 1}, {p, "b", "yes", 0},      {p, "c", "yes", 7},  {p, "zz", "yes", 7},
        {p, "long", "y", 0}, {"/nonexistent", "a", "yes", 0}, {p, "a", nullptr, 0},
    };
    for (auto &c : cases)
        EXPECT_EQ(TLIBCFileCheckKeyValue(c.file, c.key, c.expected, 7), c.result) << c.key;
}

TEST_F(KeyValueTest, SetKeyValueReplacesTheFirstLineKeepingItsKeyAndDropsTheRest)
{
    std::string path = Write("a=1\n  Key \t= old value\n# Key=comment\nb=2\nKey=dup\n\"Key\"=dup2\n");
    // Returns 1. Only the first real key line is rewritten: its indentation and "Key \t" stay, but
    // the text after '=' is replaced. The comment line survives, while "Key=dup" and the quoted
    // "\"Key\"=dup2" are removed.
    EXPECT_EQ(TLIBCFileSetKeyValue(path.c_str(), "Key", "new", nullptr), 1);
    EXPECT_EQ(Read(), "a=1\n  Key \t=new\n# Key=comment\nb=2\n");
}

TEST_F(KeyValueTest, SetKeyValueAppendsOnALineOfItsOwn)
{
    // format is a printf pattern that takes the key and then the value, and TAVO_INFO_FORMAT
    // quotes the value. A null format writes plain key=value. A newline is added before the new
    // line when the file lacked one.
    struct {
        const char *before;
        const char *format;
        const char *after;
    } cases[] = {
        {"a=1\n", nullptr, "a=1\nk=v w\n"},
        {"a=1", nullptr, "a=1\nk=v w\n"},
        {"", nullptr, "k=v w\n"},
        {"a=\"1\"", TAVO_INFO_FORMAT, "a=\"1\"\nk=\"v w\"\n"},
        {"# only a comment\n", "%s = %s\n", "# only a comment\nk = v w\n"},
    };
    for (auto &c : cases) {
        std::string path = Write(c.before);
        EXPECT_EQ(TLIBCFileSetKeyValue(path.c_str(), "k", "v w", c.format), 1);
        EXPECT_EQ(Read(), c.after) << c.before;
    }
}

TEST_F(KeyValueTest, SetKeyValueCreatesAMissingFileWithOneLine)
{
    // With umask 077 the file still ends up 0644, so its mode is not left to the umask.
    mode_t old = umask(077);
    EXPECT_EQ(TLIBCFileSetKeyValue(Path().c_str(), "k", "v", TAVO_INFO_FORMAT), 1);
    umask(old);
    EXPECT_EQ(Read(), "k=\"v\"\n");
    struct stat st {};
    ASSERT_EQ(stat(Path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0644u);
    // The owner is the running user and group, and Names shows that no temporary file remains.
    EXPECT_EQ(st.st_uid, getuid());
    EXPECT_EQ(st.st_gid, getgid());
    EXPECT_EQ(Names(), std::vector<std::string>{"test.conf"});
}

TEST_F(KeyValueTest, SetKeyValueRefusesWhatCannotBeOneLine)
{
    std::string path = Write("a=1\n");
    // A newline in the value would write a second line, "admin=yes"; such values, and keys
    // containing a newline, are refused with ERR_BAD_PARAMETERS, and the file and folder are left
    // as they were.
    EXPECT_EQ(TLIBCFileSetKeyValue(path.c_str(), "a", "x\nadmin=yes", nullptr), -1);
    EXPECT_EQ(TLIBCErrGet(), ERR_BAD_PARAMETERS);
    EXPECT_EQ(TLIBCFileSetKeyValue(path.c_str(), "new\nkey", "x", nullptr), -1);
    EXPECT_EQ(TLIBCFileSetKeyValue(nullptr, "a", "x", nullptr), -1);
    EXPECT_EQ(TLIBCFileSetKeyValue(path.c_str(), "a", nullptr, nullptr), -1);
    EXPECT_EQ(Read(), "a=1\n");
    EXPECT_EQ(Names(), std::vector<std::string>{"test.conf"});
}

TEST_F(KeyValueTest, RemoveKey)
{
    // Age moves the file time back so that MTime can show a miss does not rewrite the file.
    std::string path = Write("a=1\n  k = 1\n#k=c\nb=2\nk=2");
    Age();
    EXPECT_EQ(TLIBCFileRemoveKey(path.c_str(), "zz"), 0);
    EXPECT_EQ(TLIBCErrGet(), ERR_KEY_NOT_FOUND);
    EXPECT_EQ(MTime(), 1000000000);  // not rewritten

    // Returns the number of lines removed, 2: the indented "k = 1" and the final "k=2" that has no
    // newline. The comment "#k=c" stays, and the output ends with a newline.
    EXPECT_EQ(TLIBCFileRemoveKey(path.c_str(), "k"), 2);
    EXPECT_EQ(Read(), "a=1\n#k=c\nb=2\n");

    EXPECT_EQ(TLIBCFileRemoveKey(Path("missing").c_str(), "k"), -1);
    EXPECT_EQ(TLIBCErrGet(), ERR_OPEN_FAILED);
    EXPECT_EQ(TLIBCFileRemoveKey(path.c_str(), nullptr), -1);
    EXPECT_EQ(TLIBCErrGet(), ERR_BAD_PARAMETERS);
}

TEST_F(KeyValueTest, GetKeysSplitsAtAnySeparator)
{
    // Any one of the given characters separates key from value. Lines with no separator, comment
    // lines and empty keys ("  =x") are skipped. The result, 3, counts distinct keys, and the
    // quotes around "2 2" are removed.
    std::string path = Write("a = 1\n# c=3\nnosep\n  =x\nb:\"2 2\"\na=last\nd\tfour\n");
    Hash h(TLIBCSzHashAlloc(0));
    EXPECT_EQ(TLIBCFileGetKeys(path.c_str(), nullptr, h.Addr(), "=:\t"), 3);
    EXPECT_STREQ(TLIBCSzHashGetValue(h.Get(), "a"), "last");  // later lines win
    EXPECT_STREQ(TLIBCSzHashGetValue(h.Get(), "b"), "2 2");
    EXPECT_STREQ(TLIBCSzHashGetValue(h.Get(), "d"), "four");

    Hash eq(TLIBCSzHashAlloc(0));
    // With only '=' as separator, the ':' and tab lines have none, so only "a" is read.
    EXPECT_EQ(TLIBCFileGetKeys(path.c_str(), nullptr, eq.Addr(), "="), 1);
    EXPECT_STREQ(TLIBCSzHashGetValue(eq.Get(), "a"), "last");
}

TEST_F(KeyValueTest, GetKeysWithAWantedListTakesFirstLinesOnly)
{
    std::string path = Write("a=1\nb=2\na=again\nc=3\n");
    List wanted(TLIBCSzListAlloc(0));
    TLIBCSzListPush(wanted.Addr(), "a");
    TLIBCSzListPush(wanted.Addr(), "c");
    TLIBCSzListPush(wanted.Addr(), "absent");
    Hash h(TLIBCSzHashAlloc(0));
    // With a wanted list only those keys are read, and the first line for each wins ("a" is "1");
    // "absent" adds nothing, so the result is 2.
    EXPECT_EQ(TLIBCFileGetKeys(path.c_str(), wanted.Get(), h.Addr(), "="), 2);
    EXPECT_STREQ(TLIBCSzHashGetValue(h.Get(), "a"), "1");
    EXPECT_STREQ(TLIBCSzHashGetValue(h.Get(), "c"), "3");
    EXPECT_EQ(TLIBCSzHashGetValue(h.Get(), "b"), nullptr);
    EXPECT_EQ(wanted->nItem, 3);  // the caller's list is left alone

    // An empty wanted list wants everything.
    List none(TLIBCSzListAlloc(0));
    Hash all(TLIBCSzHashAlloc(0));
    // Here later lines overwrite earlier ones, so "a" ends as "again".
    EXPECT_EQ(TLIBCFileGetKeys(path.c_str(), none.Get(), all.Addr(), "="), 3);
    EXPECT_STREQ(TLIBCSzHashGetValue(all.Get(), "a"), "again");

    // A missing file and null separators both give -1.
    EXPECT_EQ(TLIBCFileGetKeys(Path("missing").c_str(), nullptr, all.Addr(), "="), -1);
    EXPECT_EQ(TLIBCFileGetKeys(path.c_str(), nullptr, all.Addr(), nullptr), -1);
}

TEST_F(KeyValueTest, GetPairReadsEveryKeyLine)
{
    // Splits at '=' and unquotes values. An empty value is kept as "", a ';' comment and a blank
    // line are skipped, and a leading '=' is dropped, giving 3.
    std::string path = Write("a = \"1\"\n;x=y\n\nb=\n=c=3\n");
    Hash h(TLIBCSzHashAlloc(0));
    EXPECT_EQ(TLIBCFileGetPair(path.c_str(), h.Addr()), 3);
    EXPECT_STREQ(TLIBCSzHashGetValue(h.Get(), "a"), "1");
    EXPECT_STREQ(TLIBCSzHashGetValue(h.Get(), "b"), "");
    EXPECT_STREQ(TLIBCSzHashGetValue(h.Get(), "c"), "3");
}

TEST_F(KeyValueTest, SetKeysReplacesDeletesAndAppendsInSlotOrder)
{
    std::string path = Write("# head\n  a = 1\nb=2\n  ; c=x\nc=3\nd=4");
    // The result of 5 counts one replaced line ("a"), one deleted line ("c") and three appended
    // keys; the empty key adds nothing to the count.
    Hash set = MakeHash({{"a", "A"}, {"new1", "N1"}, {"new2", "N2"}, {"new3", "N3"}, {"", "empty key"}});
    Hash del = MakeHash({{"c", ""}, {"absent", ""}});
    std::vector<std::string> appended;
    // Appended lines follow the hash's slot order, read through SlotOrder, so the expected text is
    // built in that same order.
    for (auto &k : SlotOrder(set.Get())) {
        if (k.rfind("new", 0) == 0)
            appended.push_back(k);
    }

    EXPECT_EQ(TLIBCFileSetKeys(path.c_str(), set.Get(), del.Get(), nullptr), 5);

    // "  a = 1" is rewritten whole as "a=A", "c=3" goes while the commented "; c=x" stays, and the
    // last line gains a newline.
    std::string want = "# head\na=A\nb=2\n  ; c=x\nd=4\n";
    for (auto &k : appended)
        want += k + "=" + TLIBCSzHashGetValue(set.Get(), k.c_str()) + "\n";
    EXPECT_EQ(Read(), want);
    // Keys used on existing lines are struck off; appended ones stay.
    EXPECT_EQ(TLIBCSzHashGetValue(set.Get(), "a"), nullptr);
    EXPECT_EQ(TLIBCSzHashGetValue(del.Get(), "c"), nullptr);
    // A delete key that matched no line stays in its hash.
    EXPECT_NE(TLIBCSzHashGetValue(del.Get(), "absent"), nullptr);
    EXPECT_STREQ(TLIBCSzHashGetValue(set.Get(), "new1"), "N1");
}

TEST_F(KeyValueTest, SetKeysOnAMissingFileAndWithAFormat)
{
    Hash set = MakeHash({{"k", "v"}});
    mode_t old = umask(077);
    // A missing file is created with one formatted line and mode 0644, despite umask 077.
    EXPECT_EQ(TLIBCFileSetKeys(Path().c_str(), set.Get(), nullptr, TAVO_INFO_FORMAT), 1);
    umask(old);
    EXPECT_EQ(Read(), "k=\"v\"\n");
    struct stat st {};
    ASSERT_EQ(stat(Path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0644u);

    Hash again = MakeHash({{"k", "w"}});
    // The second call rewrites the existing line in the new format, "k: w", instead of adding one.
    EXPECT_EQ(TLIBCFileSetKeys(Path().c_str(), again.Get(), nullptr, "%s: %s\n"), 1);
    EXPECT_EQ(Read(), "k: w\n");
}

TEST_F(KeyValueTest, SetKeysRefusesUnwritableValuesBeforeTouchingAnything)
{
    std::string path = Write("a=1\nb=2\n");
    Hash set = MakeHash({{"a", "x"}, {"b", "y\nroot=1"}});
    // The newline in "b" fails the whole call before any change: the file is unchanged, and "a" is
    // still in the hash.
    EXPECT_EQ(TLIBCFileSetKeys(path.c_str(), set.Get(), nullptr, nullptr), -1);
    EXPECT_EQ(TLIBCErrGet(), ERR_BAD_PARAMETERS);
    EXPECT_EQ(Read(), "a=1\nb=2\n");
    EXPECT_STREQ(TLIBCSzHashGetValue(set.Get(), "a"), "x");
    // A null set hash is refused.
    EXPECT_EQ(TLIBCFileSetKeys(path.c_str(), nullptr, nullptr, nullptr), -1);
    EXPECT_EQ(Names(), std::vector<std::string>{"test.conf"});
}

TEST(LineKeyMove, OneLine)
{
    struct {
        const char *line;
        int result;
        const char *out;
    } cases[] = {
        {"  a  = 1\n", 1, "a=A\n"}, {"gone=1\n", 1, ""},    {"other=1\n", 0, "other=1\n"},
        {"  # a=1\n", 0, "  # a=1\n"}, {"\n", 0, "\n"},      {"no key\n", 0, "no key\n"},
        {"=a=1\n", 1, "a=A\n"},
    };
    // For one line, the call writes the replacement for a key in set, writes nothing for a key in
    // del, or copies any other line unchanged and returns 0; a leading '=' before the key is
    // dropped.
    for (auto &c : cases) {
        Hash set = MakeHash({{"a", "A"}});
        Hash del = MakeHash({{"gone", ""}});
        char *buf = nullptr;
        size_t len = 0;
        // open_memstream collects the output in memory, and buf and len hold it only after fclose.
        FILE *fp = open_memstream(&buf, &len);
        EXPECT_EQ(TLIBILineKeyMoveHash2File(fp, c.line, set.Get(), del.Get(), nullptr), c.result) << c.line;
        std::fclose(fp);
        EXPECT_EQ(std::string(buf, len), c.out) << c.line;
        std::free(buf);
        // After a hit, the key that was used is removed from its hash.
        if (c.result == 1) {
            EXPECT_TRUE(!TLIBCSzHashGetValue(set.Get(), "a") || !TLIBCSzHashGetValue(del.Get(), "gone")) << c.line;
        }
    }
}

// Uses SandboxTest so that syslog output can be captured.
class KeyValueLogTest : public SandboxTest {};

TEST_F(KeyValueLogTest, CheckKeyValueLogsReadErrorsForDebugging)
{
    // A failed read is logged at debug level with the caller's file, the reader's name and the
    // key, followed by the code 0x0900 (ERR_OPEN_FAILED) and the place where it was set.
    InSandbox([] { EXPECT_EQ(TLIBCFileCheckKeyValue("/etc/missing.conf", "enabled", "yes", 5), 0); });
    EXPECT_THAT(SyslogLines(),
                ::testing::Contains(::testing::MatchesRegex(
                    "debug [^ ]+: file_key_value\\.cpp:[0-9]+ TLIBCFileGetKeyValue\\(enabled\\) failed "
                    "\\[0x0900 [a-z_]+\\.(h|cpp):[0-9]+\\]")));
}

}  // namespace
