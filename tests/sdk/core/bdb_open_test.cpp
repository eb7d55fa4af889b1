/*
 * Checks how TLIBCBdbOpen and TLIBCBdbClose fail and which code each failure leaves for
 * TLIBCErrGet. Every call is preceded by TLIBCErrSet(ERR_SUCCESS), so a code left by an earlier
 * call cannot make a check pass. Plain tests work in a TempDir. Tests on the BdbOpenLog fixture
 * make their calls through InSandbox on sandbox paths and then read the syslog lines those calls
 * produced. A file that is not a database is removed on open, but nothing is removed through a
 * symlink, and a real database is kept even when opened with the wrong duplicate flag.
 */
#include "tavo/bdb.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>

#include "bdb_test_util.h"
#include "harness/sandbox_test.h"
#include "tavo/err.h"
#include "harness/host_util.h"

namespace {

namespace fs = std::filesystem;
using tavo_test::Bdb;
using tavo_test::OpenBdb;
using tavo_test::ReadFile;
using tavo_test::TempDir;
using tavo_test::WriteFile;

// Runs fn in a child that has given up root; its result is the exit status.
int AsNobody(const std::function<int()> &fn)
{
    return tavo_test::ExitStatusInChild([&fn] {
        // setgid must come first: once setuid has dropped root, the process may no longer change
        // its group. Exit 100 keeps a failed privilege drop apart from the check's own failure
        // result of 1.
        if (setgid(65534) != 0 || setuid(65534) != 0)
            return 100;
        return fn();
    });
}

TEST(BdbOpen, FailuresRecordTheirCodes)
{
    TempDir dir;
    fs::create_directory(dir / "folder");
    struct Case {
        const char *what;
        std::string path;
        int flags;
        TAVOERR expected;
    } cases[] = {
        {"missing file, no create", dir / "missing.db", O_RDWR, ERR_FILE_NOT_FOUND},
        {"missing folder", dir / "no/such.db", O_RDWR | O_CREAT, ERR_FILE_NOT_FOUND},
        {"a directory", dir / "folder", O_RDWR, ERR_OPEN_FAILED},
        {"empty path", "", O_RDWR | O_CREAT, ERR_BAD_PARAMETERS},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Resets the code so that each expectation sees only what this call recorded.
        TLIBCErrSet(ERR_SUCCESS);
        EXPECT_EQ(TLIBCBdbOpen(c.path.c_str(), c.flags, 0), nullptr);
        EXPECT_EQ(TLIBCErrGet(), c.expected);
    }
    TLIBCErrSet(ERR_SUCCESS);
    // The null path is checked outside the table because a std::string member cannot hold a null
    // pointer.
    EXPECT_EQ(TLIBCBdbOpen(nullptr, O_RDWR, 0), nullptr);
    EXPECT_EQ(TLIBCErrGet(), ERR_BAD_PARAMETERS);
    // The first case had no O_CREAT, so its failed open must not have created the file.
    EXPECT_FALSE(fs::exists(dir / "missing.db"));
}

TEST(BdbOpen, UnreadableFileIsAccessDenied)
{
    TempDir dir;
    std::string path = dir / "private.db";
    ASSERT_TRUE(OpenBdb(path));
    // The file is owner-only while the folder stays searchable, so the child reaches the file and
    // only the file's own bits refuse it.
    chmod(path.c_str(), 0600);
    chmod(dir.Path().c_str(), 0755);
    int status = AsNobody([&] {
        PTAVOBDB db = TLIBCBdbOpen(path.c_str(), O_RDONLY, 0);
        // The child exits 0 only if the open failed and the recorded code was access denied.
        return db == nullptr && TLIBCErrGet() == ERR_ACCESS_DENIED ? 0 : 1;
    });
    EXPECT_EQ(status, 0);
    // Unlike a bad format, a refused open leaves the file in place.
    EXPECT_TRUE(fs::exists(path));
}

TEST(BdbOpen, NewDatabaseFollowsTheUmaskAndWalksForward)
{
    TempDir dir;
    std::string path = dir / "new.db";
    // Umask 027 removes group write and every other bit, so the expected 0640 shows that the
    // file's mode passes through the umask.
    mode_t old = umask(027);
    Bdb db = OpenBdb(path);
    // The umask is restored right after the open so that later files in the process are
    // unaffected.
    umask(old);
    ASSERT_TRUE(db);
    // A freshly opened handle moves its cursor forward by default.
    EXPECT_EQ(db->dbCursor, TAVOBDB_CURSOR_NEXT);
    EXPECT_EQ(fs::status(path).permissions(),
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
}

// A cache file that is no database is removed so that its owner rebuilds
// it, however it is opened.
TEST(BdbOpen, UnrecognisedFileIsRemoved)
{
    // Each case gets its own TempDir, so each removal and rebuild starts from nothing. The
    // read-only case shows that removal happens whatever the open mode.
    struct Case {
        const char *what;
        std::string content;
        int flags;
    } cases[] = {
        {"text, read-write", "root:x:0:0:root:/root:/bin/sh\n", O_RDWR},
        {"text, read-only", "root:x:0:0:root:/root:/bin/sh\n", O_RDONLY},
        {"empty file", "", O_RDWR},
        {"bytes of another format", std::string(4096, '\x5a'), O_RDWR},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        std::string path = dir / "cache.db";
        WriteFile(path, c.content);
        TLIBCErrSet(ERR_SUCCESS);
        EXPECT_EQ(TLIBCBdbOpen(path.c_str(), c.flags, 0), nullptr);
        EXPECT_EQ(TLIBCErrGet(), ERR_BDB_FILE_BAD_FORMAT);
        // The file is removed even though the open failed.
        EXPECT_FALSE(fs::exists(path));
        // The owner rebuilds it in the same place.
        EXPECT_TRUE(OpenBdb(path));
    }
}

TEST(BdbOpen, SymlinkedFileIsNeverRemovedThroughTheLink)
{
    TempDir dir;
    std::string victim = dir / "passwd";
    std::string link = dir / "cache.db";
    WriteFile(victim, "root:x:0:0:root:/root:/bin/sh\n");
    // The link points at an ordinary text file, which is not a database.
    fs::create_symlink(victim, link);

    TLIBCErrSet(ERR_SUCCESS);
    EXPECT_EQ(TLIBCBdbOpen(link.c_str(), O_RDWR, 0), nullptr);
    EXPECT_EQ(TLIBCErrGet(), ERR_BDB_FILE_BAD_FORMAT);
    // The target keeps its content and the link itself remains, so neither is removed, yet the
    // format error is still reported.
    EXPECT_EQ(ReadFile(victim), "root:x:0:0:root:/root:/bin/sh\n");
    EXPECT_TRUE(fs::is_symlink(link));
}

TEST(BdbOpen, DatabaseWithoutDuplicatesIsKeptWhenOpenedWithThem)
{
    TempDir dir;
    std::string path = dir / "plain.db";
    {
        Bdb db = OpenBdb(path);
        ASSERT_TRUE(db);
        // The inner scope closes the handle, so the record is on disk before the reopen.
        ASSERT_EQ(tavo_test::Set(db.get(), "key", "value"), 0);
    }
    TLIBCErrSet(ERR_SUCCESS);
    // Asking for duplicates on a database created without them fails as a bad format.
    EXPECT_EQ(TLIBCBdbOpen(path.c_str(), O_RDWR, 1), nullptr);
    EXPECT_EQ(TLIBCErrGet(), ERR_BDB_FILE_BAD_FORMAT);

    // Unlike an unrecognised file, this database survives the failed open with its record intact.
    Bdb db = OpenBdb(path, O_RDONLY);
    ASSERT_TRUE(db);
    EXPECT_EQ(tavo_test::Get(db.get(), "key"), "value");
}

TEST(BdbOpen, CloseOfNothingIsNoFailure)
{
    EXPECT_EQ(TLIBCBdbClose(nullptr), 0);
}

using BdbOpenLog = SandboxTest;

TEST_F(BdbOpenLog, FailureLines)
{
    WriteFile("/tmp/cache.db", "not a database\n");
    MakeDir("/tmp/folder.db");
    InSandbox([] {
        // The first open removes cache.db. Only the last call's code is checked, so it belongs to
        // the directory open.
        EXPECT_EQ(TLIBCBdbOpen("/tmp/cache.db", O_RDWR, 0), nullptr);
        EXPECT_EQ(TLIBCBdbOpen("/tmp/folder.db", O_RDWR, 0), nullptr);
        EXPECT_EQ(TLIBCErrGet(), ERR_OPEN_FAILED);
    });
    EXPECT_FALSE(Exists("/tmp/cache.db"));
    using ::testing::Contains;
    using ::testing::MatchesRegex;
    std::vector<std::string> lines = SyslogLines();
    // The format error is logged at err level with the file name and line, and the path in
    // brackets.
    EXPECT_THAT(lines, Contains(MatchesRegex(
                           "err .*: bdb_open\\.cpp:[0-9]+ \\[/tmp/cache\\.db\\] format error, remove it\\.")));
    // The directory case logs at notice level with errno 21 and its text.
    EXPECT_THAT(lines, Contains(MatchesRegex(
                           "notice .*: bdb_open\\.cpp:[0-9]+ errno=21/Is a directory, dbopen failed\\.")));
}

// A full volume: no new database, and a database whose pages cannot be
// written out does not close as a success.
TEST_F(BdbOpenLog, FullVolume)
{
    // The volume holds 64 << 10 = 65536 bytes.
    Box().AddVolume("/volume1", {.kind = tavo::harness::VolumeOptions::Kind::Tmpfs, .sizeBytes = 64 << 10});
    InSandbox([] {
        // The library reports every page it cannot write on standard error.
        int savedErr = dup(STDERR_FILENO);
        int devNull = open("/dev/null", O_WRONLY);
        dup2(devNull, STDERR_FILENO);
        close(devNull);

        PTAVOBDB db = TLIBCBdbOpen("/volume1/cache.db", O_RDWR | O_CREAT, 0);
        // More than the volume holds, less than the library caches: every
        // put succeeds and the pages fail only when written out.
        std::string value(3000, 'v');
        int failedSets = 0;
        // The `db &&` check skips the loop when the open failed; the ASSERT further down then
        // reports it.
        for (int i = 0; db && i < 40; i++)
            failedSets += tavo_test::Set(db, "key" + std::to_string(i), value) != 0;
        TLIBCErrSet(ERR_SUCCESS);
        int closed = TLIBCBdbClose(db);
        TAVOERR closeErr = TLIBCErrGet();

        // Writes 4096-byte blocks until write stops returning a positive count, which leaves the
        // volume full for the next open.
        int fd = open("/volume1/filler", O_WRONLY | O_CREAT, 0644);
        std::string block(4096, 'f');
        while (write(fd, block.data(), block.size()) > 0) {
        }
        close(fd);
        TLIBCErrSet(ERR_SUCCESS);
        PTAVOBDB full = TLIBCBdbOpen("/volume1/new.db", O_RDWR | O_CREAT, 0);
        TAVOERR openErr = TLIBCErrGet();

        // Standard error is restored before any ASSERT, because a failing ASSERT returns from the
        // lambda and would leave it pointing at /dev/null.
        dup2(savedErr, STDERR_FILENO);
        close(savedErr);
        ASSERT_NE(db, nullptr);
        EXPECT_EQ(failedSets, 0);
        // Close returns -1 because the cached pages could not be written out.
        EXPECT_EQ(closed, -1);
        EXPECT_EQ(closeErr, ERR_NOT_ENOUGH_SPACE);
        EXPECT_EQ(full, nullptr);
        EXPECT_EQ(openErr, ERR_NOT_ENOUGH_SPACE);
    });
    // The close failure is logged with errno 28.
    EXPECT_THAT(SyslogLines(),
                ::testing::Contains(::testing::MatchesRegex(
                    "err .*: bdb_open\\.cpp:[0-9]+ errno=28/No space left on device, db->close failed\\.")));
}

}  // namespace
