/*
 * Tests the bookkeeping records kept in a bdb: the config sync time, the deprecated mark and a
 * modification time per source file, each stored under a fixed key as a 4-byte value. Each test
 * checks both the return value and the error left in TLIBCErrGet, which the tests clear with
 * TLIBCErrSet(ERR_SUCCESS) before the call under test. The fixture opens a fresh database in a
 * temporary directory and a source file with a fixed modification time. The last test runs the
 * calls inside a sandbox and checks the syslog lines written by their argument checks.
 */
#include "tavo/bdb.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "bdb_test_util.h"
#include "harness/sandbox_test.h"
#include "tavo/err.h"
#include "harness/host_util.h"

namespace {

using tavo_test::Bdb;
using tavo_test::Get;
using tavo_test::OpenBdb;
using tavo_test::TempDir;
using tavo_test::WriteFile;

// The raw host-order bytes of v, which is how the tests expect the 4-byte record values to be
// stored.
std::string Int32Bytes(int32_t v) { return std::string(reinterpret_cast<const char *>(&v), 4); }

void SetMTime(const std::string &path, time_t t)
{
    // Sets both the access and the modification time to t, so a later stat of the file sees
    // exactly t.
    struct timeval tv[2] = {{t, 0}, {t, 0}};
    ASSERT_EQ(utimes(path.c_str(), tv), 0);
}

class BdbBookkeeping : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The final 1 is the setting that the replacement check below calls duplicates allowed.
        db_ = OpenBdb(dir_ / "cache.db", O_RDWR | O_CREAT, 1);
        ASSERT_TRUE(db_);
        source_ = dir_ / "passwd";
        WriteFile(source_, "root:x:0:0::/root:/bin/sh\n");
        // A fixed modification time makes the stored file time predictable, so it can be compared
        // with kSourceTime.
        SetMTime(source_, kSourceTime);
    }
    PTAVOBDB Db() { return db_.get(); }

    static constexpr time_t kSourceTime = 1700000000;
    TempDir dir_;
    Bdb db_;
    std::string source_;
};

// The records' keys and 4-byte values are a file format: other programs'
// caches are read back with them.
TEST_F(BdbBookkeeping, RecordsUnderTheirFixedKeys)
{
    ASSERT_EQ(TLIBCBdbConfSyncTimeSet(Db(), 123456), 0);
    ASSERT_EQ(TLIBCBdbDeprecatedSet(Db(), 1), 0);
    ASSERT_EQ(TLIBCBdbFileSyncTimeSet(Db(), source_.c_str()), 0);

    // The lengths are explicit because the keys differ: "#TAVO@SYNC@TIME" is 15 characters with no
    // NUL, while "#TAVO@DEPRECATED" is 16 characters and the 17th byte is its terminating NUL.
    EXPECT_EQ(Get(Db(), std::string_view("#TAVO@SYNC@TIME", 15)), Int32Bytes(123456));
    EXPECT_EQ(Get(Db(), std::string_view("#TAVO@DEPRECATED", 17)), Int32Bytes(1));
    // A per-file key is the 16-byte prefix "#TAVO@SYNC@TIME@", then the path, then a NUL.
    EXPECT_EQ(Get(Db(), "#TAVO@SYNC@TIME@" + source_ + '\0'), Int32Bytes(kSourceTime));

    // Setting again replaces, even with duplicates allowed.
    ASSERT_EQ(TLIBCBdbConfSyncTimeSet(Db(), 654321), 0);
    ASSERT_EQ(TLIBCBdbDeprecatedSet(Db(), 0), 0);
    int32_t t = 0;
    EXPECT_EQ(TLIBCBdbConfSyncTimeGet(Db(), &t), 0);
    EXPECT_EQ(t, 654321);
    EXPECT_EQ(TLIBCBdbDeprecatedGet(Db()), 0);
    // Still three records after the second round of sets, which shows that each set replaced its
    // record instead of adding a duplicate.
    EXPECT_EQ(tavo_test::Walk(Db(), TAVOBDB_CURSOR_FIRST, TAVOBDB_CURSOR_NEXT, 0).size(), 3u);
}

TEST_F(BdbBookkeeping, NeedToRebuild)
{
    TLIBCErrSet(ERR_SUCCESS);
    // With no stored config time the answer is -1 and not "rebuild".
    EXPECT_EQ(TLIBCBdbIsNeedToRebuild(Db(), 100), -1);  // nothing stored
    EXPECT_EQ(TLIBCErrGet(), ERR_KEY_NOT_FOUND);
    ASSERT_EQ(TLIBCBdbConfSyncTimeSet(Db(), 100), 0);
    // Only an exact match means no rebuild; a stored time that is lower or higher both give 1.
    EXPECT_EQ(TLIBCBdbIsNeedToRebuild(Db(), 100), 0);
    EXPECT_EQ(TLIBCBdbIsNeedToRebuild(Db(), 101), 1);
    EXPECT_EQ(TLIBCBdbIsNeedToRebuild(Db(), 99), 1);
}

TEST_F(BdbBookkeeping, DeprecatedMark)
{
    TLIBCErrSet(ERR_SUCCESS);
    EXPECT_EQ(TLIBCBdbDeprecatedGet(Db()), -1);
    EXPECT_EQ(TLIBCErrGet(), ERR_KEY_NOT_FOUND);
    ASSERT_EQ(TLIBCBdbDeprecatedSet(Db(), 7), 0);
    EXPECT_EQ(TLIBCBdbDeprecatedGet(Db()), 7);
}

TEST_F(BdbBookkeeping, FileIsChangedAgainstTheStoredTime)
{
    TLIBCErrSet(ERR_SUCCESS);
    // A file with no stored time counts as changed (1), not as an error.
    EXPECT_EQ(TLIBCBdbFileIsChanged(Db(), source_.c_str(), 0), 1);  // nothing stored
    ASSERT_EQ(TLIBCBdbFileSyncTimeSet(Db(), source_.c_str()), 0);
    int32_t stored = 0;
    ASSERT_EQ(TLIBCBdbFileSyncTimeGet(Db(), source_.c_str(), &stored), 0);
    EXPECT_EQ(stored, kSourceTime);

    struct Case {
        int shift;  // of the file's modification time, in seconds
        int tolerance;
        int expected;
    } cases[] = {
        {0, 0, 0}, {5, 5, 0}, {5, 4, 1}, {-5, 5, 0}, {-5, 4, 1}, {3600, 60, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "shift " << c.shift << " tolerance " << c.tolerance);
        SetMTime(source_, kSourceTime + c.shift);
        EXPECT_EQ(TLIBCBdbFileIsChanged(Db(), source_.c_str(), c.tolerance), c.expected);
    }

    // Each file has its own record.
    std::string other = dir_ / "group";
    WriteFile(other, "");
    // Even a huge tolerance gives 1 here, because this file has no record of its own.
    EXPECT_EQ(TLIBCBdbFileIsChanged(Db(), other.c_str(), 1000000), 1);
}

TEST_F(BdbBookkeeping, FileTimeFailures)
{
    std::string missing = dir_ / "missing";
    TLIBCErrSet(ERR_SUCCESS);
    // Setting a file's time needs a stat of the file, so a missing file fails with
    // ERR_STAT_FAILED.
    EXPECT_EQ(TLIBCBdbFileSyncTimeSet(Db(), missing.c_str()), -1);
    EXPECT_EQ(TLIBCErrGet(), ERR_STAT_FAILED);

    // A file with a stored time that is gone now cannot be compared.
    ASSERT_EQ(TLIBCBdbFileSyncTimeSet(Db(), source_.c_str()), 0);
    ASSERT_EQ(unlink(source_.c_str()), 0);
    TLIBCErrSet(ERR_SUCCESS);
    EXPECT_EQ(TLIBCBdbFileIsChanged(Db(), source_.c_str(), 0), -1);
    EXPECT_EQ(TLIBCErrGet(), ERR_STAT_FAILED);

    // Only a 4-byte record is a time.
    std::string odd = "/odd/size";
    // Writes a 3-byte value straight under a file key, bypassing the setter.
    ASSERT_EQ(tavo_test::Set(Db(), "#TAVO@SYNC@TIME@" + odd + '\0', "abc"), 0);
    int32_t t = 0;
    TLIBCErrSet(ERR_SUCCESS);
    EXPECT_EQ(TLIBCBdbFileSyncTimeGet(Db(), odd.c_str(), &t), -1);
    EXPECT_EQ(TLIBCErrGet(), ERR_READ_FAILED);
    // IsChanged reports the bad record as -1 rather than treating it as "changed".
    EXPECT_EQ(TLIBCBdbFileIsChanged(Db(), odd.c_str(), 0), -1);
}

// The whole key (16-byte prefix, path, NUL) must fit in 256 bytes.
TEST_F(BdbBookkeeping, FileKeyLengthLimit)
{
    struct Case {
        size_t pathLen;
        TAVOERR expected;
    } cases[] = {{239, ERR_KEY_NOT_FOUND}, {240, ERR_NOT_ENOUGH_MEMORY}, {4000, ERR_NOT_ENOUGH_MEMORY}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.pathLen);
        // Leading "/" plus pathLen - 1 letters, so the path is exactly pathLen characters long.
        std::string path = "/" + std::string(c.pathLen - 1, 'p');
        int32_t t = 0;
        TLIBCErrSet(ERR_SUCCESS);
        EXPECT_EQ(TLIBCBdbFileSyncTimeGet(Db(), path.c_str(), &t), -1);
        EXPECT_EQ(TLIBCErrGet(), c.expected);
    }
    // Set refuses the long path before looking at the file.
    std::string longPath = "/" + std::string(239, 'p');
    TLIBCErrSet(ERR_SUCCESS);
    EXPECT_EQ(TLIBCBdbFileSyncTimeSet(Db(), longPath.c_str()), -1);
    EXPECT_EQ(TLIBCErrGet(), ERR_NOT_ENOUGH_MEMORY);
}

using BdbBookkeepingLog = SandboxTest;

TEST_F(BdbBookkeepingLog, ArgumentChecksNameTheArgument)
{
    InSandbox([] {
        Bdb db = OpenBdb("/tmp/args.db");
        ASSERT_TRUE(db);
        int32_t t = 0;
        EXPECT_EQ(TLIBCBdbConfSyncTimeSet(nullptr, 1), -1);
        EXPECT_EQ(TLIBCBdbConfSyncTimeGet(db.get(), nullptr), -1);
        EXPECT_EQ(TLIBCBdbFileSyncTimeSet(db.get(), nullptr), -1);
        EXPECT_EQ(TLIBCBdbFileSyncTimeGet(db.get(), nullptr, &t), -1);
        EXPECT_EQ(TLIBCBdbFileIsChanged(nullptr, "/etc/passwd", 0), -1);
        EXPECT_EQ(TLIBCBdbDeprecatedGet(nullptr), -1);
        // Only the last failing call's error is left to check here; the other calls are checked
        // through their log lines.
        EXPECT_EQ(TLIBCErrGet(), ERR_BAD_PARAMETERS);
    });
    using ::testing::Contains;
    using ::testing::MatchesRegex;
    std::vector<std::string> lines = SyslogLines();
    // The conditions appear in two spellings, with NULL either expanded to ((void *)0) or left as
    // written. Each spelling must match at least one syslog line, with its parentheses escaped for
    // the regex.
    for (const char *cond : {"\\(\\(void \\*\\)0\\) != pDb", "NULL != ptimeSync", "NULL != szFileName",
                             "\\(\\(void \\*\\)0\\) != szFileName"}) {
        // The expected line is "err ...: bdb_bookkeeping.cpp:<line> Invaild Argument
        // (<condition>)=[0]", with the text spelled exactly as the log writes it.
        EXPECT_THAT(lines, Contains(MatchesRegex(std::string("err .*: bdb_bookkeeping\\.cpp:[0-9]+ "
                                                             "Invaild Argument \\(") +
                                                 cond + "\\)=\\[0\\]")))
            << cond;
    }
}

}  // namespace
