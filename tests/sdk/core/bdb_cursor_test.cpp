/*
 * Tests walking a bdb with its cursor. TLIBCBdbCursorSetType picks how the next TLIBCBdbCursorGet
 * moves (first, last, next, previous or partial match), and the skip flag passes over keys
 * starting with "#". The fixture writes two such bookkeeping keys and three ordinary ones. Every
 * walk ends when a get fails with ERR_BDB_CURSOR_FINISH. The tests also cover how a skip changes
 * the stored cursor type, where a partial key lands, and which types and arguments are refused.
 */
#include "tavo/bdb.h"

#include <gtest/gtest.h>

#include <fcntl.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bdb_test_util.h"
#include "tavo/err.h"
#include "harness/host_util.h"

namespace {

using tavo_test::Bdb;
using tavo_test::Buffer;
using tavo_test::OpenBdb;
using tavo_test::Records;
using tavo_test::Set;
using tavo_test::TempDir;
using tavo_test::Walk;

// Bookkeeping keys sort before ordinary ones ("#" is below letters and
// digits) and, in a walk backwards, come last.
class BdbCursor : public ::testing::Test {
protected:
    void SetUp() override
    {
        db_ = OpenBdb(dir_ / "walk.db");
        ASSERT_TRUE(db_);
        for (const auto &[k, v] : kAll)
            ASSERT_EQ(Set(db_.get(), k, v), 0);
    }

    PTAVOBDB Db() { return db_.get(); }

    static inline const Records kAll = {
        {"#APPS", "list"}, {"#TAVO@SYNC@TIME", "time"}, {"bob", "b-value"},
        {"carol", "c-value"}, {"dave", "d-value"},
    };
    static inline const Records kOrdinary = {
        {"bob", "b-value"}, {"carol", "c-value"}, {"dave", "d-value"},
    };

    TempDir dir_;
    Bdb db_;
};

// Takes a copy, so the expected order of a backward walk is built without touching the shared
// lists.
Records Reversed(Records r) { return Records(r.rbegin(), r.rend()); }

TEST_F(BdbCursor, WalksInKeyOrderWithOrWithoutBookkeepingKeys)
{
    struct Case {
        const char *what;
        TAVOBDB_CURSOR_TYPE start, step;
        int fSkip;
        Records expected;
    } cases[] = {
        {"forward, skipping", TAVOBDB_CURSOR_FIRST, TAVOBDB_CURSOR_NEXT, 1, kOrdinary},
        {"forward, everything", TAVOBDB_CURSOR_FIRST, TAVOBDB_CURSOR_NEXT, 0, kAll},
        {"backward, skipping", TAVOBDB_CURSOR_LAST, TAVOBDB_CURSOR_PREV, 1, Reversed(kOrdinary)},
        {"backward, everything", TAVOBDB_CURSOR_LAST, TAVOBDB_CURSOR_PREV, 0, Reversed(kAll)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(Walk(Db(), c.start, c.step, c.fSkip), c.expected);
        // A finished walk leaves ERR_BDB_CURSOR_FINISH as the error, not success.
        EXPECT_EQ(TLIBCErrGet(), ERR_BDB_CURSOR_FINISH);
    }
}

TEST_F(BdbCursor, FreshHandleReadsFromTheStart)
{
    // Closing the handle writes the records out before the file is opened again read-only.
    db_.reset();  // written out
    Bdb db = OpenBdb(dir_ / "walk.db", O_RDONLY);
    ASSERT_TRUE(db);
    // Starting with NEXT on a fresh handle still yields the first record, so a new cursor sits
    // before the start.
    EXPECT_EQ(Walk(db.get(), TAVOBDB_CURSOR_NEXT, TAVOBDB_CURSOR_NEXT, 1), kOrdinary);
}

// A skipped first record turns FIRST into NEXT, so the walk goes on
// rather than reading the first record again.
TEST_F(BdbCursor, SkippingMovesTheCursorTypeOn)
{
    Buffer key, value;
    ASSERT_EQ(TLIBCBdbCursorSetType(Db(), TAVOBDB_CURSOR_FIRST), 0);
    ASSERT_EQ(TLIBCBdbCursorGet(Db(), 1, &key.p, &key.cb, &value.p, &value.cb), 0);
    EXPECT_EQ(key.Text(), "bob");
    // Skipping "#APPS" and "#TAVO@SYNC@TIME" moved the type from FIRST to NEXT, so the next get
    // continues the walk.
    EXPECT_EQ(Db()->dbCursor, TAVOBDB_CURSOR_NEXT);
    ASSERT_EQ(TLIBCBdbCursorGet(Db(), 1, &key.p, &key.cb, &value.p, &value.cb), 0);
    EXPECT_EQ(key.Text(), "carol");

    // Without anything to skip the type stays: FIRST reads the first again.
    ASSERT_EQ(TLIBCBdbCursorSetType(Db(), TAVOBDB_CURSOR_FIRST), 0);
    ASSERT_EQ(TLIBCBdbCursorGet(Db(), 0, &key.p, &key.cb, &value.p, &value.cb), 0);
    // With no skip, the second FIRST get lands on "#APPS" again.
    ASSERT_EQ(TLIBCBdbCursorGet(Db(), 0, &key.p, &key.cb, &value.p, &value.cb), 0);
    EXPECT_EQ(key.Text(), "#APPS");
    EXPECT_EQ(Db()->dbCursor, TAVOBDB_CURSOR_FIRST);
}

TEST_F(BdbCursor, PartialKeyPositionsAtTheFirstKeyNotBelow)
{
    struct Case {
        const char *what;
        std::string search;
        int fSkip;
        const char *expected;  // null: end of records
    } cases[] = {
        {"exact key", "carol", 1, "carol"},
        {"between keys", "c", 1, "carol"},
        {"below everything, skipping", "!", 1, "bob"},
        {"below everything", "!", 0, "#APPS"},
        {"inside the bookkeeping keys, skipping", "#B", 1, "bob"},
        {"above everything", "zz", 1, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Buffer key, value;
        key.cb = c.search.size();
        // A heap copy, because the get takes the search key and writes the found key back through
        // the same pointer and size.
        key.p = malloc(key.cb);
        memcpy(key.p, c.search.data(), key.cb);
        ASSERT_EQ(TLIBCBdbCursorSetType(Db(), TAVOBDB_CURSOR_PARTIAL), 0);
        int r = TLIBCBdbCursorGet(Db(), c.fSkip, &key.p, &key.cb, &value.p, &value.cb);
        if (!c.expected) {
            EXPECT_EQ(r, -1);
            EXPECT_EQ(TLIBCErrGet(), ERR_BDB_CURSOR_FINISH);
            continue;
        }
        ASSERT_EQ(r, 0);
        EXPECT_EQ(key.Text(), c.expected);
    }
}

TEST_F(BdbCursor, OnlyBookkeepingRecordsLeaveNothingToRead)
{
    Bdb db = OpenBdb(dir_ / "marks.db");
    ASSERT_TRUE(db);
    ASSERT_EQ(TLIBCBdbDeprecatedSet(db.get(), 1), 0);
    ASSERT_EQ(TLIBCBdbConfSyncTimeSet(db.get(), 42), 0);
    // With only bookkeeping records and skipping on, a walk in either direction finds nothing and
    // still ends with ERR_BDB_CURSOR_FINISH.
    for (TAVOBDB_CURSOR_TYPE start : {TAVOBDB_CURSOR_FIRST, TAVOBDB_CURSOR_LAST}) {
        TLIBCErrSet(ERR_SUCCESS);
        EXPECT_TRUE(Walk(db.get(), start, start == TAVOBDB_CURSOR_FIRST ? TAVOBDB_CURSOR_NEXT
                                                                         : TAVOBDB_CURSOR_PREV,
                         1)
                        .empty());
        EXPECT_EQ(TLIBCErrGet(), ERR_BDB_CURSOR_FINISH);
    }
}

TEST_F(BdbCursor, CursorTypeOutOfRangeIsRefused)
{
    // 0 and 6 lie just outside the accepted types. A refused set leaves the handle's type
    // unchanged at its initial NEXT.
    for (int type : {0, 6, -1, 99}) {
        SCOPED_TRACE(type);
        TLIBCErrSet(ERR_SUCCESS);
        EXPECT_EQ(TLIBCBdbCursorSetType(Db(), static_cast<TAVOBDB_CURSOR_TYPE>(type)), -1);
        EXPECT_EQ(TLIBCErrGet(), ERR_BAD_PARAMETERS);
        EXPECT_EQ(Db()->dbCursor, TAVOBDB_CURSOR_NEXT);
    }
    EXPECT_EQ(TLIBCBdbCursorSetType(nullptr, TAVOBDB_CURSOR_NEXT), -1);

    Buffer key, value;
    EXPECT_EQ(TLIBCBdbCursorGet(nullptr, 1, &key.p, &key.cb, &value.p, &value.cb), -1);
    // A null key pointer or a null value size is refused just like a null handle.
    EXPECT_EQ(TLIBCBdbCursorGet(Db(), 1, nullptr, &key.cb, &value.p, &value.cb), -1);
    EXPECT_EQ(TLIBCBdbCursorGet(Db(), 1, &key.p, &key.cb, &value.p, nullptr), -1);
    // A partial search needs a key.
    ASSERT_EQ(TLIBCBdbCursorSetType(Db(), TAVOBDB_CURSOR_PARTIAL), 0);
    TLIBCErrSet(ERR_SUCCESS);
    // The Buffer holds no key yet, so the partial search has nothing to match and fails with
    // ERR_BAD_PARAMETERS.
    EXPECT_EQ(TLIBCBdbCursorGet(Db(), 1, &key.p, &key.cb, &value.p, &value.cb), -1);
    EXPECT_EQ(TLIBCErrGet(), ERR_BAD_PARAMETERS);
}

}  // namespace
