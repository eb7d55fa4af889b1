/*
 * Checks the file helpers from tavo/fileutil.h one call at a time against real files in a
 * temporary folder or the sandbox. The helpers covered are temp files and temp names, touch,
 * existence and directory checks, folder listing, line reading, rename, unlink and remove, and the
 * syslog lines written on refusal. Each check looks at the return value and, where it matters, the
 * recorded error code. The List wrapper lends the address of its list pointer to the listing and
 * reading helpers, which fill the list that it later reads and frees.
 */
#include "tavo/fileutil.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "harness/sandbox_test.h"
#include "tavo/err.h"
#include "tavo/list.h"
#include "harness/host_util.h"

namespace fs = std::filesystem;

namespace {

using tavo_test::ReadFile;
using tavo_test::TempDir;
using tavo_test::WriteFile;

// Owns one string list for the length of a scope. The helpers under test take PTLIBSZLIST*, so
// Addr hands them the address of p_, and whatever pointer they leave there is what Items reads and
// the destructor frees. Copying is deleted so that no two wrappers free the same list.
class List {
public:
    List() : p_(TLIBCSzListAlloc(512)) {}
    ~List() { TLIBCSzListFree(p_); }
    List(const List &) = delete;
    List &operator=(const List &) = delete;
    PTLIBSZLIST *Addr() { return &p_; }
    // Copies the first nItem entries, in list order, into strings, so the result stays valid after
    // the list is freed.
    std::vector<std::string> Items() const
    {
        std::vector<std::string> out;
        for (int i = 0; i < p_->nItem; ++i)
            out.emplace_back(TLIBCSzListGet(p_, i));
        return out;
    }

private:
    PTLIBSZLIST p_;
};

TEST(FileUtil, TempfileOpenCreatesAUniqueFile)
{
    TempDir dir;
    std::string tmpl = dir / "conf.XXXXXX";
    // data() hands over the string's own writable buffer, and the call rewrites the six X's in
    // place. That is why the checks below find no XXXXXX left and can read the file back under the
    // same string.
    FILE *fp = TLIBCFileTempfileOpen(tmpl.data());
    ASSERT_NE(fp, nullptr);
    EXPECT_EQ(tmpl.find("XXXXXX"), std::string::npos) << tmpl;
    fputs("data\n", fp);
    fclose(fp);
    EXPECT_EQ(ReadFile(tmpl), "data\n");
    // Private until the caller gives it other bits.
    EXPECT_EQ(fs::status(tmpl).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);

    // A template in a missing folder and a template with only four X's both fail as an open
    // failure, not as a bad parameter.
    struct Case {
        const char *what;
        std::string tmpl;
        TAVOERR err;
    } cases[] = {
        {"missing folder", dir / "missing/x.XXXXXX", ERR_OPEN_FAILED},
        {"no XXXXXX", dir / "x.XXXX", ERR_OPEN_FAILED},
    };
    for (Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Clearing the error first means that a code left by an earlier call cannot satisfy the
        // check.
        TLIBCErrSet(ERR_SUCCESS);
        EXPECT_EQ(TLIBCFileTempfileOpen(c.tmpl.data()), nullptr);
        EXPECT_EQ(TLIBCErrGet(), c.err);
    }
    EXPECT_EQ(TLIBCFileTempfileOpen(nullptr), nullptr);
    EXPECT_EQ(TLIBCErrGet(), ERR_BAD_PARAMETERS);
}

TEST(FileUtil, TmpNameCountsPerCall)
{
    // Names take the form prefix, process id, a dash and a counter; for pid 4321 the two calls
    // could give /tmp/upd.4321-7 and then /tmp/upd.4321-8.
    const std::string prefix = "/tmp/upd." + std::to_string(getpid()) + "-";
    char buf[64];
    ASSERT_EQ(TLIBCFileTmpName("/tmp/upd.", buf, sizeof(buf)), 0);
    std::string first = buf;
    ASSERT_EQ(first.rfind(prefix, 0), 0u) << first;
    int n = std::stoi(first.substr(prefix.size()));
    // Rebuilding the name from the parsed counter must give it back exactly, so nothing may follow
    // the digits.
    EXPECT_EQ(first, prefix + std::to_string(n));
    ASSERT_EQ(TLIBCFileTmpName("/tmp/upd.", buf, sizeof(buf)), 0);
    EXPECT_EQ(std::string(buf), prefix + std::to_string(n + 1));

    // The 8-byte buffer is shorter than the 9-character prefix by itself. Like the null and
    // zero-size cases, it is refused with -1 and a bad-parameter code rather than filled with a
    // cut name.
    struct Case {
        const char *prefix;
        char *buf;
        int cb;
    } cases[] = {
        {"/tmp/upd.", buf, 8},  // too small
        {nullptr, buf, 64},
        {"/tmp/upd.", nullptr, 64},
        {"/tmp/upd.", buf, 0},
    };
    for (const Case &c : cases) {
        TLIBCErrSet(ERR_SUCCESS);
        EXPECT_EQ(TLIBCFileTmpName(c.prefix, c.buf, c.cb), -1);
        EXPECT_EQ(TLIBCErrGet(), ERR_BAD_PARAMETERS);
    }
}

// A missing file is created empty, and an existing one keeps its content. A directory, a path
// whose folder is missing and null all give -1, but only the null case has its error code checked.
TEST(FileUtil, TouchCreatesOnlyWhatIsMissing)
{
    TempDir dir;
    std::string fresh = dir / "fresh";
    EXPECT_EQ(TLIBCFileTouch(fresh.c_str()), 0);
    EXPECT_TRUE(fs::is_regular_file(fresh));
    EXPECT_EQ(fs::file_size(fresh), 0u);

    std::string kept = dir / "kept";
    WriteFile(kept, "content");
    EXPECT_EQ(TLIBCFileTouch(kept.c_str()), 0);
    EXPECT_EQ(ReadFile(kept), "content");

    fs::create_directory(dir / "sub");
    EXPECT_EQ(TLIBCFileTouch((dir / "sub").c_str()), -1);
    EXPECT_EQ(TLIBCFileTouch((dir / "missing/file").c_str()), -1);
    EXPECT_EQ(TLIBCFileTouch(nullptr), -1);
    EXPECT_EQ(TLIBCErrGet(), ERR_BAD_PARAMETERS);
}

TEST(FileUtil, ExistAndCheckDir)
{
    TempDir dir;
    WriteFile(dir / "file", "x");
    fs::create_directory(dir / "sub");
    fs::create_symlink(dir / "file", dir / "link-file");
    fs::create_symlink(dir / "sub", dir / "link-dir");
    fs::create_symlink(dir / "gone", dir / "dangling");

    // exist is 1 only for regular files and dir is 1 only for directories, in both cases also
    // through a symlink to one. A dangling link and a missing path count as neither, and none of
    // these lookups records an error.
    struct Case {
        std::string path;
        int exist;
        int dir;
    } cases[] = {
        {dir / "file", 1, 0},      {dir / "sub", 0, 1},      {dir / "link-file", 1, 0},
        {dir / "link-dir", 0, 1},  {dir / "dangling", 0, 0}, {dir / "missing", 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path);
        TLIBCErrSet(ERR_SUCCESS);
        EXPECT_EQ(TLIBCFileExist(c.path.c_str()), c.exist);
        EXPECT_EQ(TLIBCFileCheckDir(c.path.c_str()), c.dir);
        EXPECT_EQ(TLIBCErrGet(), ERR_SUCCESS);
    }
    EXPECT_EQ(TLIBCFileExist(nullptr), 0);

    // "/" itself, relative and null paths are refused.
    const char *refused[] = {"/", "", "sub", "./sub", nullptr};
    for (const char *path : refused) {
        SCOPED_TRACE(path ? path : "(null)");
        TLIBCErrSet(ERR_SUCCESS);
        EXPECT_EQ(TLIBCFileCheckDir(path), 0);
        EXPECT_EQ(TLIBCErrGet(), ERR_BAD_PARAMETERS);
    }
}

TEST(FileUtil, EnumDirSelectsByTypeAndPattern)
{
    TempDir dir;
    WriteFile(dir / "a.txt", "");
    WriteFile(dir / "B.log", "");
    fs::create_directory(dir / "sub");
    fs::create_directory(dir / "dir.txt");
    fs::create_symlink(dir / "a.txt", dir / "link-file");
    fs::create_symlink(dir / "sub", dir / "link-dir");
    fs::create_symlink(dir / "gone", dir / "dangling");
    // A FIFO is neither a file nor a directory, and the dangling link points nowhere, so no case
    // below lists either of them.
    ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);

    using Names = std::set<std::string>;
    // Flags 0 select the same names as TLIB_ENUM_DIR | TLIB_ENUM_FILE, and symlinks are classed by
    // what they point at. The raw bits in the later cases are used as given, and the expected sets
    // show which names each combination keeps.
    struct Case {
        const char *pattern;
        int flags;
        Names expected;
    } cases[] = {
        {nullptr, 0, {"a.txt", "B.log", "sub", "dir.txt", "link-file", "link-dir"}},
        {nullptr, TLIB_ENUM_DIR | TLIB_ENUM_FILE,
         {"a.txt", "B.log", "sub", "dir.txt", "link-file", "link-dir"}},
        {nullptr, TLIB_ENUM_DIR, {"sub", "dir.txt", "link-dir"}},
        {nullptr, TLIB_ENUM_FILE, {"a.txt", "B.log", "link-file"}},
        {".txt", TLIB_ENUM_FILE | 0x004, {"a.txt"}},
        {".txt", 0x004, {"a.txt", "dir.txt"}},
        {"b", TLIB_ENUM_FILE | 0x002, {}},
        {"b", TLIB_ENUM_FILE | 0x402, {"B.log"}},
        {"link", 0, {"link-file", "link-dir"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << (c.pattern ? c.pattern : "(null)") << " 0x"
                                        << std::hex << c.flags);
        List list;
        // Seeding the list with one entry shows that the call appends instead of clearing, and
        // that it returns the list's full count: with TLIB_ENUM_DIR, three names plus the seed
        // give n == 4.
        ASSERT_EQ(TLIBCSzListPush(list.Addr(), "earlier"), 0);
        int n = TLIBCFileEnumDir(dir.Path().c_str(), c.pattern, list.Addr(), c.flags);
        std::vector<std::string> items = list.Items();
        EXPECT_EQ(n, static_cast<int>(items.size()));
        ASSERT_FALSE(items.empty());
        EXPECT_EQ(items.front(), "earlier");
        EXPECT_EQ(Names(items.begin() + 1, items.end()), c.expected);
        // Comparing as a set would hide a duplicate, so the count is checked separately.
        EXPECT_EQ(items.size() - 1, c.expected.size()) << "a name was pushed twice";
    }

    List list;
    // A null folder, a null list pointer and negative flags are bad parameters; only a folder that
    // cannot be opened is an open failure.
    struct Bad {
        const char *dir;
        PTLIBSZLIST *ppList;
        int flags;
        TAVOERR err;
    } bad[] = {
        {nullptr, list.Addr(), 0, ERR_BAD_PARAMETERS},
        {dir.Path().c_str(), nullptr, 0, ERR_BAD_PARAMETERS},
        {dir.Path().c_str(), list.Addr(), -1, ERR_BAD_PARAMETERS},
        {"/nonexistent/tavo-dir", list.Addr(), 0, ERR_OPEN_FAILED},
    };
    for (const Bad &b : bad) {
        TLIBCErrSet(ERR_SUCCESS);
        EXPECT_EQ(TLIBCFileEnumDir(b.dir, nullptr, b.ppList, b.flags), -1);
        EXPECT_EQ(TLIBCErrGet(), b.err);
    }
}

TEST(FileUtil, ReadLinesSplitsLongLines)
{
    TempDir dir;
    const std::string longLine(2500, 'x');
    // The 2500 x's split as 1023 + 1023 + 454, and the newline stays on the last piece, which
    // makes it 455 bytes. Blank lines keep their newline, and a final line without one is kept as
    // it is.
    WriteFile(dir / "f", "one\n\ntwo\n" + longLine + "\nlast");
    List list;
    ASSERT_EQ(TLIBCFileReadLines((dir / "f").c_str(), list.Addr()), 0);
    std::vector<std::string> expected = {
        "one\n", "\n", "two\n", std::string(1023, 'x'), std::string(1023, 'x'),
        std::string(454, 'x') + "\n", "last",
    };
    EXPECT_EQ(list.Items(), expected);

    // A line of exactly 1023 bytes fills one piece; its newline follows alone.
    WriteFile(dir / "g", std::string(1023, 'y') + "\n");
    List exact;
    ASSERT_EQ(TLIBCFileReadLines((dir / "g").c_str(), exact.Addr()), 0);
    EXPECT_EQ(exact.Items(), (std::vector<std::string>{std::string(1023, 'y'), "\n"}));

    List empty;
    WriteFile(dir / "empty", "");
    EXPECT_EQ(TLIBCFileReadLines((dir / "empty").c_str(), empty.Addr()), 0);
    EXPECT_TRUE(empty.Items().empty());

    EXPECT_EQ(TLIBCFileReadLines((dir / "missing").c_str(), list.Addr()), -1);
    EXPECT_EQ(TLIBCErrGet(), ERR_OPEN_FAILED);
    EXPECT_EQ(TLIBCFileReadLines(nullptr, list.Addr()), -1);
    EXPECT_EQ(TLIBCErrGet(), ERR_BAD_PARAMETERS);
    EXPECT_EQ(TLIBCFileReadLines((dir / "f").c_str(), nullptr), -1);
    EXPECT_EQ(TLIBCErrGet(), ERR_BAD_PARAMETERS);
}

TEST(FileUtil, RemoveRenameUnlink)
{
    TempDir dir;
    std::string a = dir / "a", b = dir / "b";
    WriteFile(a, "x");
    EXPECT_EQ(TLIBCFileRename(a.c_str(), b.c_str()), 0);
    EXPECT_FALSE(fs::exists(a));
    EXPECT_EQ(ReadFile(b), "x");
    EXPECT_EQ(TLIBCFileUnlink(b.c_str()), 0);
    EXPECT_FALSE(fs::exists(b));
    EXPECT_EQ(TLIBCFileUnlink(b.c_str()), -1);

    fs::create_directory(dir / "sub");
    EXPECT_EQ(TLIBCFileRemove((dir / "sub").c_str()), 0);
    EXPECT_FALSE(fs::exists(dir / "sub"));

    EXPECT_EQ(TLIBCFileRemove(nullptr), -1);
    EXPECT_EQ(TLIBCFileRename(nullptr, b.c_str()), -1);
    EXPECT_EQ(TLIBCFileRename(a.c_str(), nullptr), -1);
    EXPECT_EQ(TLIBCFileUnlink(nullptr), -1);
}

using FileUtilLog = SandboxTest;

TEST_F(FileUtilLog, DiagnosticLines)
{
    // The directory is made before the sandbox runs, so the last touch hits an existing folder and
    // logs errno.
    MakeDir("/tmp/sub");
    InSandbox([] {
        EXPECT_EQ(TLIBCFileCheckDir("relative"), 0);
        EXPECT_EQ(TLIBCFileTouch(nullptr), -1);
        EXPECT_EQ(TLIBCFileTouch("/tmp/sub"), -1);
    });
    using ::testing::AllOf;
    using ::testing::Contains;
    using ::testing::ContainsRegex;
    using ::testing::EndsWith;
    using ::testing::StartsWith;
    // Builds a matcher for one syslog line that starts with "err " and ends with file_util.cpp, a
    // line number and the given pattern. Contains lets that line sit anywhere, so the order of the
    // three messages is not checked.
    auto line = [](const std::string &regex) {
        return Contains(AllOf(StartsWith("err "), ContainsRegex(": file_util\\.cpp:[0-9]+ " + regex + "$")));
    };
    std::vector<std::string> lines = SyslogLines();
    // The error state is printed as recorded.
    EXPECT_THAT(lines, line("Parameters error\\. \\[0x0D00 file_util\\.cpp:[0-9]+\\]"));
    EXPECT_THAT(lines, line("Bad parameters"));
    // Only this message names the folder, which ties it to the touch on /tmp/sub, and errno is
    // printed as text.
    EXPECT_THAT(lines, line("file exist: /tmp/sub, errno=File exists"));
}

}  // namespace
