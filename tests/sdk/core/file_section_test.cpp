/*
 * Tests reading and editing sections of INI-like configuration files: recognising and matching
 * "[name]" headers, checking key/value format strings, listing sections, reading a section body or
 * a single value, and adding, replacing, renaming and removing sections. Pure helpers are tested
 * directly, file operations through SectionTest's temporary folder, and argument logging through
 * the sandbox's syslog. Several expectations pin details a caller might not guess: header names
 * keep inner spaces and case, comment lines in a body are read as keys yet kept when a section is
 * rewritten, and an edit that changes nothing leaves the modification time alone.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "conf_fixture.h"
#include "harness/sandbox_test.h"
#include "tavo/conf.h"
#include "tavo/err.h"

namespace {

using namespace conftest;

class SectionTest : public ConfFileTest {};

TEST(SectionLine, HeadersAndNames)
{
    // isSection and matches are checked separately. The cases agree with this rule: a line is a
    // header when it starts with "[" and its last non-blank character is "]". Matching compares
    // the bracketed text exactly, case and spaces included.
    struct {
        const char *line, *name;
        int isSection, matches;
    } cases[] = {
        {"[global]\n", "global", 1, 1},
        {"[global]  \t\r\n", "global", 1, 1},
        {"[ my share ]\n", " my share ", 1, 1},
        {"[ my share ]\n", "my share", 1, 0},
        {"[Global]\n", "global", 1, 0},
        {"[global] x]\n", "global", 1, 0},
        {"[global] ; note\n", "global", 0, 0},
        {" [global]\n", "global", 0, 0},
        {"[global\n", "global", 0, 0},
        {"[]\n", "", 1, 1},
        {"[\n", "", 0, 0},
    };
    for (auto &c : cases) {
        int len = static_cast<int>(std::strlen(c.line));
        EXPECT_EQ(TLIBCFileLineIsSection(c.line, len), c.isSection) << c.line;
        EXPECT_EQ(TLIBCFileMatchSection(c.line, len, c.name), c.matches) << c.line;
    }
    // Only the given length counts.
    EXPECT_EQ(TLIBCFileMatchSection("[ab]cd", 4, "ab"), 1);
    // With length 3 the line is "[ab", which has no closing bracket.
    EXPECT_EQ(TLIBCFileLineIsSection("[ab]cd", 3), 0);
}

TEST(SectionFormat, CheckFormat)
{
    struct {
        const char *fmt;
        int ok;
    } cases[] = {
        {nullptr, 1}, {"%s=%s\n", 1}, {"%s = \"%s\"\n", 1}, {"\t%s=%s ;\n", 1},
        {"%s %s\n", 0}, {"%s=%s", 0}, {"=%s%s\n", 0}, {"%s\n=%s", 0}, {"", 0},
    };
    for (auto &c : cases) {
        TLIBCErrSet(ERR_SUCCESS);
        EXPECT_EQ(TLIBCFileCheckFormat(c.fmt), c.ok) << (c.fmt ? c.fmt : "null");
        // Only a rejected format sets an error; an accepted one leaves the ERR_SUCCESS set just
        // before.
        EXPECT_EQ(TLIBCErrGet(), c.ok ? ERR_SUCCESS : ERR_FORMAT_ERROR);
    }
}

// Holds a comment before any header, a quoted value, a commented-out key, a blank line, a header
// with inner spaces, a value containing "=", an indented unclosed "[" and a second [global].
constexpr const char *kSmb =
    "; shares\n"
    "[global]\n"
    "  workgroup = \"WORK GROUP\"\n"
    "#  guest = yes\n"
    "\n"
    "[ my share ]\n"
    "path=/volume1/a=b\n"
    "  [not a header\n"
    "hidden=1\n"
    "[home]\n"
    "path = /home\n"
    "[global]\n"
    "second = copy\n";

TEST_F(SectionTest, EnumSectionListsHeadersInOrder)
{
    std::string path = Write(kSmb);
    List l(TLIBCSzListAlloc(0));
    // Returns the count, 4, and lists the duplicate [global] once for each header.
    EXPECT_EQ(TLIBCFileEnumSection(path.c_str(), l.Addr()), 4);
    const char *want[] = {"global", " my share ", "home", "global"};
    for (int i = 0; i < 4; ++i)
        EXPECT_STREQ(TLIBCSzListGet(l.Get(), i), want[i]);

    Write("[" + std::string(1100, 's') + "]\n", "long.conf");
    List l2(TLIBCSzListAlloc(0));
    // A header of 1100 characters fails the whole call instead of being truncated.
    EXPECT_EQ(TLIBCFileEnumSection(Path("long.conf").c_str(), l2.Addr()), -1);
}

TEST_F(SectionTest, GetSectionReadsTheFirstBody)
{
    std::string path = Write(kSmb);
    Hash g(TLIBCSzHashAlloc(0));
    // 2 is the number of keys in the first [global]: workgroup, with its quotes stripped, and the
    // commented line; "second" is in the second copy and is not read.
    EXPECT_EQ(TLIBCFileGetSection(path.c_str(), "global", g.Addr()), 2);
    EXPECT_STREQ(TLIBCSzHashGetValue(g.Get(), "workgroup"), "WORK GROUP");
    EXPECT_STREQ(TLIBCSzHashGetValue(g.Get(), "#  guest"), "yes");  // comments read as keys
    EXPECT_EQ(TLIBCSzHashGetValue(g.Get(), "second"), nullptr);

    // "  [not a header" does not end the body; only a leading "[" does.
    Hash s(TLIBCSzHashAlloc(0));
    EXPECT_EQ(TLIBCFileGetSection(path.c_str(), " my share ", s.Addr()), 2);
    // The value is everything after the first "=", so "/volume1/a=b" keeps its own "=".
    EXPECT_STREQ(TLIBCSzHashGetValue(s.Get(), "path"), "/volume1/a=b");
    EXPECT_STREQ(TLIBCSzHashGetValue(s.Get(), "hidden"), "1");

    Hash none(TLIBCSzHashAlloc(0));
    // An absent section gives 0, while a missing file gives -1.
    EXPECT_EQ(TLIBCFileGetSection(path.c_str(), "absent", none.Addr()), 0);
    EXPECT_EQ(TLIBCFileGetSection(Path("missing").c_str(), "global", none.Addr()), -1);
}

TEST_F(SectionTest, GetSectionValue)
{
    std::string path = Write("[s]\nsix=abcdef\n[empty]\n[t]\nk=v\n");
    struct {
        const char *section, *key;
        // cb is the buffer size: "abcdef" with cb 4 gives "abc" plus the terminator, and the call
        // still returns 0.
        int cb;
        int result;
        const char *value;
        TAVOERR err;
    } cases[] = {
        {"s", "six", 4, 0, "abc", ERR_SUCCESS},
        {"s", "six", 7, 0, "abcdef", ERR_SUCCESS},
        {"empty", "k", 8, -1, nullptr, ERR_SECTION_NOT_FOUND},
        {"absent", "k", 8, -1, nullptr, ERR_SECTION_NOT_FOUND},
        {"t", "zz", 8, -1, nullptr, ERR_KEY_NOT_FOUND},
        {"t", "k", 0, -1, nullptr, ERR_BAD_PARAMETERS},
    };
    for (auto &c : cases) {
        char buf[16] = "";
        TLIBCErrSet(ERR_SUCCESS);
        EXPECT_EQ(TLIBCFileGetSectionValue(path.c_str(), c.section, c.key, buf, c.cb), c.result) << c.section;
        EXPECT_EQ(TLIBCErrGet(), c.err) << c.section;
        if (c.value) {
            EXPECT_STREQ(buf, c.value);
        }
    }
}

TEST_F(SectionTest, AddSectionAppendsOnALineOfItsOwn)
{
    Hash h = MakeHash({{"path", "/volume1/b"}, {"comment", "B share"}});
    std::string body = "[b]\n";
    // The expected body follows the hash's slot order, not the order given to MakeHash, because
    // that is the order AddSection writes in.
    for (auto &k : SlotOrder(h.Get()))
        body += k + " = " + TLIBCSzHashGetValue(h.Get(), k.c_str()) + "\n";
    struct {
        const char *before, *after;
    } cases[] = {
        {"[a]\nx=1\n", "[a]\nx=1\n"},
        {"[a]\nx=1", "[a]\nx=1\n"},
        {"", "\n"},
    };
    for (auto &c : cases) {
        std::string path = Write(c.before);
        EXPECT_EQ(TLIBCFileAddSection(path.c_str(), "b", h.Get(), "%s = %s\n"), 1);
        EXPECT_EQ(Read(), c.after + body) << c.before;
    }
    EXPECT_EQ(TLIBCFileAddSection(Path("fresh").c_str(), "b", h.Get(), "%s = %s\n"), 1);
    EXPECT_EQ(Read("fresh"), "\n" + body);
}

TEST_F(SectionTest, AddSectionLeavesAnExistingSectionAlone)
{
    // The trailing spaces after "[b]" still match "b", so the section counts as existing.
    std::string path = Write("[a]\nx=1\n[b]  \ny=2\n");
    Age();
    Hash h = MakeHash({{"y", "3"}});
    // Returns 0 for an existing section and does not rewrite the file, as the unchanged time set
    // by Age() shows.
    EXPECT_EQ(TLIBCFileAddSection(path.c_str(), "b", h.Get(), nullptr), 0);
    EXPECT_EQ(Read(), "[a]\nx=1\n[b]  \ny=2\n");
    EXPECT_EQ(MTime(), 1000000000);

    EXPECT_EQ(TLIBCFileAddSection(path.c_str(), "c", h.Get(), "%s %s\n"), -1);
    EXPECT_EQ(TLIBCErrGet(), ERR_FORMAT_ERROR);
    // A value or name containing a newline is refused, so no line such as "[evil]" can be added.
    Hash bad = MakeHash({{"y", "3\n[evil]"}});
    EXPECT_EQ(TLIBCFileAddSection(path.c_str(), "c", bad.Get(), nullptr), -1);
    EXPECT_EQ(TLIBCFileAddSection(path.c_str(), "c\n[evil]", h.Get(), nullptr), -1);
    // The time is still the aged value, so none of the refused calls rewrote the file.
    EXPECT_EQ(MTime(), 1000000000);
}

TEST_F(SectionTest, SetSectionReplacesEveryCopyKeepingComments)
{
    // Two copies of [s], comments, a blank line and no final newline.
    std::string path = Write(
        "top=1\n[s]\na=1\n# keep me\n\nb=2\n[t]\nc=3\n[s]\n; and me\nd=4");
    Hash h = MakeHash({{"n", "N"}});
    EXPECT_EQ(TLIBCFileSetSection(path.c_str(), "s", nullptr, h.Get(), nullptr), 1);
    // Each copy of [s] gets the new keys right after its header, followed by its comments; the old
    // keys and the blank line go, and a final newline is added.
    EXPECT_EQ(Read(), "top=1\n[s]\nn=N\n# keep me\n[t]\nc=3\n[s]\nn=N\n; and me\n");

    // Renames [t] to [u] and writes its body with the given format.
    EXPECT_EQ(TLIBCFileSetSection(path.c_str(), "t", "u", h.Get(), "%s = %s\n"), 1);
    EXPECT_EQ(Read(), "top=1\n[s]\nn=N\n# keep me\n[u]\nn = N\n[s]\nn=N\n; and me\n");

    // An absent section is not an error result: 0, but with ERR_KEY_NOT_FOUND set.
    EXPECT_EQ(TLIBCFileSetSection(path.c_str(), "absent", nullptr, h.Get(), nullptr), 0);
    EXPECT_EQ(TLIBCErrGet(), ERR_KEY_NOT_FOUND);
    EXPECT_EQ(TLIBCFileSetSection(path.c_str(), "s", nullptr, nullptr, nullptr), -1);
    EXPECT_EQ(TLIBCErrGet(), ERR_BAD_PARAMETERS);
    EXPECT_EQ(TLIBCFileSetSection(Path("missing").c_str(), "s", nullptr, h.Get(), nullptr), -1);
    EXPECT_EQ(TLIBCErrGet(), ERR_OPEN_FAILED);
    // The failed calls created no file, not even for the missing path.
    EXPECT_EQ(Names(), std::vector<std::string>{"test.conf"});
}

TEST_F(SectionTest, RemoveSectionKeepsBodyComments)
{
    std::string path = Write("[a]\nx=1\n[b]\n#note\ny=2\n[c]\nz=3\n");
    // The header and keys of [b] go, while #note stays and now ends the body of [a].
    EXPECT_EQ(TLIBCFileRemoveSection(path.c_str(), "b"), 1);
    EXPECT_EQ(Read(), "[a]\nx=1\n#note\n[c]\nz=3\n");
    // Removing it again finds nothing and returns 0, leaving the text as it was.
    EXPECT_EQ(TLIBCFileRemoveSection(path.c_str(), "b"), 0);
    EXPECT_EQ(Read(), "[a]\nx=1\n#note\n[c]\nz=3\n");
}

TEST_F(SectionTest, SetSectionValue)
{
    std::string path = Write("[s]\n#old=commented\na = 1\n[t]\nb=2\n");
    // Success here is 0, not the 1 that the other editing calls return.
    EXPECT_EQ(TLIBCFileSetSectionValue(path.c_str(), "s", "a", "9", "%s=%s\n"), 0);
    EXPECT_EQ(TLIBCFileSetSectionValue(path.c_str(), "s", "new", "x", "%s=%s\n"), 0);
    // Repeated writes keep exactly one copy of the commented-out setting.
    EXPECT_EQ(TLIBCFileSetSectionValue(path.c_str(), "s", "a", "10", "%s=%s\n"), 0);
    std::string text = Read();
    size_t first = text.find("#old=commented");
    EXPECT_NE(first, std::string::npos);
    EXPECT_EQ(text.find("#old=commented", first + 1), std::string::npos) << text;
    char buf[8];
    EXPECT_EQ(TLIBCFileGetSectionValue(path.c_str(), "s", "a", buf, sizeof(buf)), 0);
    EXPECT_STREQ(buf, "10");
    EXPECT_EQ(TLIBCFileGetSectionValue(path.c_str(), "s", "new", buf, sizeof(buf)), 0);
    EXPECT_STREQ(buf, "x");
    // The other section is untouched.
    EXPECT_NE(text.find("[t]\nb=2\n"), std::string::npos);

    EXPECT_EQ(TLIBCFileSetSectionValue(path.c_str(), "absent", "a", "1", "%s=%s\n"), -1);
    // A null format is refused, although other calls accept null for their default format.
    EXPECT_EQ(TLIBCFileSetSectionValue(path.c_str(), "s", "a", "1", nullptr), -1);
    EXPECT_EQ(TLIBCErrGet(), ERR_BAD_PARAMETERS);
}

TEST(Hash2File, WritesHeaderAndKeysInSlotOrder)
{
    Hash h = MakeHash({{"one", "1"}, {"two", "2"}, {"three", "3"}});
    std::string want = "[sec]\n";
    for (auto &k : SlotOrder(h.Get()))
        want += k + ": " + TLIBCSzHashGetValue(h.Get(), k.c_str()) + "\n";
    // With a null section no header is written: want.substr(6) drops the six characters of
    // "[sec]\n".
    for (const char *section : {"sec", static_cast<const char *>(nullptr)}) {
        char *buf = nullptr;
        size_t len = 0;
        FILE *fp = open_memstream(&buf, &len);
        EXPECT_EQ(TLIBIHash2File(fp, section, h.Get(), "%s: %s\n"), 0);
        // The memstream sets buf and len on close, so it is closed before they are read.
        std::fclose(fp);
        EXPECT_EQ(std::string(buf, len), section ? want : want.substr(6));
        std::free(buf);
    }
}

class SectionLogTest : public SandboxTest {};

TEST_F(SectionLogTest, ArgumentErrorsNameTheFailedCondition)
{
    WriteFile("/etc/s.conf", "[s]\nk=v\n");
    InSandbox([] {
        char buf[8];
        const char *p = "/etc/s.conf";
        // Each call has exactly one bad argument, so each should log exactly one condition.
        EXPECT_EQ(TLIBCFileGetSectionValue(nullptr, "s", "k", buf, 8), -1);
        EXPECT_EQ(TLIBCFileGetSectionValue(p, nullptr, "k", buf, 8), -1);
        EXPECT_EQ(TLIBCFileGetSectionValue(p, "s", nullptr, buf, 8), -1);
        EXPECT_EQ(TLIBCFileGetSectionValue(p, "s", "k", nullptr, 8), -1);
        EXPECT_EQ(TLIBCFileGetSectionValue(p, "s", "k", buf, 0), -1);
        EXPECT_EQ(TLIBCFileSetSectionValue(p, "s", "k", nullptr, "%s=%s\n"), -1);
        EXPECT_EQ(TLIBCFileSetSectionValue(p, "s", "k", "v", nullptr), -1);
        EXPECT_EQ(TLIBCErrGet(), ERR_BAD_PARAMETERS);
    });
    std::vector<std::string> conditions;
    for (auto &line : SyslogLines()) {
        // The condition text starts one character after the found position, skipping the leading
        // space.
        auto at = line.find(" Invaild Argument (");
        if (line.rfind("err ", 0) == 0 && line.find(": file_section.cpp:") != std::string::npos &&
            at != std::string::npos)
            conditions.push_back(line.substr(at + 1));
    }
    // One entry per call, in call order; the two szValue entries come from GetSectionValue and
    // SetSectionValue.
    EXPECT_EQ(conditions, (std::vector<std::string>{
                              "Invaild Argument (((void *)0) != szFile)=[0]",
                              "Invaild Argument (((void *)0) != szSection)=[0]",
                              "Invaild Argument (((void *)0) != szKey)=[0]",
                              "Invaild Argument (((void *)0) != szValue)=[0]",
                              "Invaild Argument (0 < cbValue)=[0]",
                              "Invaild Argument (((void *)0) != szValue)=[0]",
                              "Invaild Argument (NULL != szFormat)=[0]",
                          }));
}

}  // namespace
