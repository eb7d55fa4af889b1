/*
 * Tests MailLog, a store of mail delivery records kept in a SQLite file under the package's var
 * folder. It covers paging, walking by cursor, search, counting, clearing, statistics and
 * collector state. Record derives ids, senders and recipients from an index, so the expected
 * counts follow from modular arithmetic. A MailLog opens the store when constructed and reports
 * failure through error(), and separate objects see the same store. The deep-paging test compares
 * pages against a stable sort of all records, both before and after updatePositions and after
 * clear. The statistics test checks the edges of the buckets for each time scale.
 */
#include "libpostvane/mail_log.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>

#include "package_fixture.h"

namespace {

constexpr time_t kHour = 3600;
constexpr time_t kDay = 24 * kHour;
// 2024-03-01 10:00:00 UTC, an hour boundary.
constexpr time_t kNow = 1709287200;

// Recipients cycle over 7 addresses and senders over 5, so among 3000 records from3 appears 600
// times and to6 appears 428 times (i = 6, 13, … 2995). Message ids and queue ids are unique for
// each index.
MailLogInfo Record(int i, time_t when, MailStatus status, int32_t size)
{
    MailLogInfo m;
    m.strMessageID = "<id" + std::to_string(i) + "@example.com>";
    m.strQueueID = "Q" + std::to_string(i);
    m.log_time = when;
    m.mailSize = size;
    m.status = status;
    m.strMailTo = "to" + std::to_string(i % 7) + "@example.org";
    m.strMailFrom = "from" + std::to_string(i % 5) + "@example.net";
    return m;
}

class MailLogTest : public pvtest::PackageTest {};

// With the root pointing nowhere the store cannot open: error() is non-zero and every call returns
// -1.
TEST_F(MailLogTest, WithoutThePackageTheStoreIsNotOpened)
{
    PostvanePackage::SetRoot(Path("nowhere"));
    MailLog log;
    EXPECT_NE(log.error(), 0);
    std::vector<MailLogInfo> rows;
    EXPECT_EQ(log.load(10, 0, "date", "DESC", rows), -1);
    EXPECT_EQ(log.getLogNum(), -1);
    EXPECT_EQ(log.clear(), -1);
}

TEST_F(MailLogTest, PagingSortingSearchingCountingAndClearing)
{
    constexpr int kRows = 3000;
    {
        MailLog log;
        ASSERT_EQ(log.error(), 0);
        for (int i = 0; i < kRows; ++i)
            ASSERT_EQ(log.add(Record(i, kNow - i * 60, static_cast<MailStatus>(i % 4), (i * 37) % 5000)), 0);
    }
    MailLog log;  // a second opening sees the same store
    ASSERT_EQ(log.error(), 0);
    EXPECT_EQ(log.getLogNum(), kRows);

    std::vector<MailLogInfo> rows;
    ASSERT_EQ(log.load(25, 0, "date", "DESC", rows), 25);
    EXPECT_EQ(rows.front().strMessageID, "<id0@example.com>");  // newest first
    EXPECT_EQ(rows.front().strQueueID, "Q0");
    EXPECT_EQ(rows.front().log_time, kNow);
    // date is filled from log_time as a broken-down time; tm_year counts years from 1900.
    EXPECT_EQ(rows.front().date.tm_year, 124);
    // In ascending order, offset 25 is the 26th oldest record: index 2999 − 25 = 2974 = kRows −
    // 26.
    ASSERT_EQ(log.load(25, 25, "date", "asc", rows), 25);  // direction in any case
    EXPECT_EQ(rows.front().strMessageID, "<id" + std::to_string(kRows - 26) + "@example.com>");
    // A count of 0 gives 0 rows, offset kRows − 10 gives the last 10, an offset at the end gives
    // 0, and a negative count or offset gives -1.
    EXPECT_EQ(log.load(0, 0, "date", "DESC", rows), 0);
    EXPECT_EQ(log.load(100, kRows - 10, "date", "DESC", rows), 10);
    EXPECT_EQ(log.load(10, kRows, "date", "DESC", rows), 0);
    EXPECT_EQ(log.load(-1, 0, "date", "DESC", rows), -1);
    EXPECT_EQ(log.load(10, -1, "date", "DESC", rows), -1);

    // Every key sorts by its column; pages join up without gaps or repeats.
    struct Key {
        const char *sort;
        std::function<bool(const MailLogInfo &, const MailLogInfo &)> le;  // a <= b
    };
    // The last key is unknown and carries SQL text. It is checked against date order, and the
    // unchanged record count afterwards shows the table is intact.
    const Key keys[] = {
        {"date", [](auto &a, auto &b) { return a.log_time <= b.log_time; }},
        {"message_id", [](auto &a, auto &b) { return a.strMessageID <= b.strMessageID; }},
        {"mail_from", [](auto &a, auto &b) { return a.strMailFrom <= b.strMailFrom; }},
        {"mail_to", [](auto &a, auto &b) { return a.strMailTo <= b.strMailTo; }},
        {"size", [](auto &a, auto &b) { return a.mailSize <= b.mailSize; }},
        {"status", [](auto &a, auto &b) { return a.status <= b.status; }},
        {"size; DROP TABLE mail_log", [](auto &a, auto &b) { return a.log_time <= b.log_time; }},
    };
    for (const Key &k : keys) {
        // An unknown direction such as sideways is checked as descending.
        for (const char *dir : {"ASC", "DESC", "sideways"}) {
            SCOPED_TRACE(std::string(k.sort) + " " + dir);
            std::vector<MailLogInfo> all, page;
            // Pages of 700 are read at offsets 0, 700, … 2800, and the last holds 200. Joined, the
            // pages must keep the key order and contain each message id once, which needs a fixed
            // order among equal keys across page edges.
            for (int start = 0; start < kRows; start += 700) {
                ASSERT_GE(log.load(700, start, k.sort, dir, page), 0);
                all.insert(all.end(), page.begin(), page.end());
            }
            ASSERT_EQ(all.size(), static_cast<size_t>(kRows));
            bool asc = std::string(dir) == "ASC";
            for (size_t i = 1; i < all.size(); ++i)
                ASSERT_TRUE(asc ? k.le(all[i - 1], all[i]) : k.le(all[i], all[i - 1])) << i;
            std::vector<std::string> ids;
            for (const auto &m : all)
                ids.push_back(m.strMessageID);
            std::sort(ids.begin(), ids.end());
            EXPECT_EQ(std::unique(ids.begin(), ids.end()), ids.end());
        }
    }
    EXPECT_EQ(log.getLogNum(), kRows);  // the odd sort key did no harm

    // A walk by key meets every record once, in the order of the pages,
    // also across runs of equal keys longer than a batch.
    for (const Key &k : keys) {
        for (const char *dir : {"ASC", "DESC"}) {
            SCOPED_TRACE(std::string("walk ") + k.sort + " " + dir);
            std::vector<MailLogInfo> paged, walked, batch;
            ASSERT_EQ(log.load(kRows, 0, k.sort, dir, paged), kRows);
            MailLog::Cursor cursor;
            int got;
            // loadAfter resumes from the cursor, advances it, and returns 0 once the records run
            // out. 333 does not divide 3000, and each status value covers 750 records, so a walk
            // resumes in the middle of a run of equal keys. The walk must match the single full
            // load record for record, including the order of ties.
            while ((got = log.loadAfter(333, k.sort, dir, cursor, batch)) > 0)
                walked.insert(walked.end(), batch.begin(), batch.end());
            ASSERT_EQ(got, 0);
            ASSERT_EQ(walked.size(), paged.size());
            for (size_t i = 0; i < paged.size(); ++i)
                ASSERT_EQ(walked[i].strMessageID, paged[i].strMessageID) << i;
        }
    }

    // Search: substring of id, sender or recipient, ASCII case ignored;
    // LIKE's own characters are plain text.
    EXPECT_EQ(log.getLogNum("FROM3@"), kRows / 5);
    // The records with i % 7 == 6 among 0 to 2999.
    EXPECT_EQ(log.getLogNum("to6@example.org"), 428);
    EXPECT_EQ(log.getLogNum("<id2999@"), 1);
    EXPECT_EQ(log.getLogNum(""), kRows);
    // % and _ are matched as plain characters: no record contains %, and none has a single
    // character between from and @.
    EXPECT_EQ(log.getLogNum("%"), 0);
    EXPECT_EQ(log.getLogNum("from_@"), 0);
    EXPECT_EQ(log.getLogNum("' OR 1=1 --"), 0);
    // There are 600 from3 records: offset 550 leaves the last 50, and offset 600 leaves none.
    ASSERT_EQ(log.search(50, 550, "date", "DESC", "from3@", rows), 50);
    for (const auto &m : rows)
        EXPECT_EQ(m.strMailFrom, "from3@example.net");
    EXPECT_EQ(log.search(50, 600, "date", "DESC", "from3@", rows), 0);

    ASSERT_EQ(log.clear(), 0);
    EXPECT_EQ(log.getLogNum(), 0);
    EXPECT_EQ(log.load(10, 0, "date", "DESC", rows), 0);
    Statistic stat;  // the statistics outlive the records
    ASSERT_EQ(log.getQuantityStatistic(stat, kNow, DAY), 0);
    // kNow is on an hour boundary and the last bucket is the hour that starts there, which among
    // these records holds only record 0.
    EXPECT_EQ(stat.outbound.back(), 1u);  // record 0, sent at kNow
}

// Pages at any depth, from the kept positions of the sort orders, also
// when records came in after the positions were taken: the same records
// as sorting everything would give.
TEST_F(MailLogTest, DeepPagesFromKeptPositionsMatchTheWholeOrder)
{
    MailLog log;
    ASSERT_EQ(log.error(), 0);
    std::vector<MailLogInfo> all;
    auto addRecords = [&](int from, int to) {
        for (int i = from; i < to; ++i) {
            // Long runs of equal keys (status, size) and keys that come
            // in out of order.
            MailLogInfo m = Record(i, kNow - (i * 7919 % 1500) * 60, static_cast<MailStatus>(i % 4), (i % 9) * 1000);
            m.strMailFrom = "from" + std::to_string(i * 31 % 997) + "@example.net";
            ASSERT_EQ(log.add(m), 0);
            all.push_back(m);
        }
    };
    addRecords(0, 3000);
    // true makes updatePositions take the positions now, whatever number of records came in since
    // the last time.
    ASSERT_EQ(log.updatePositions(true), 0);
    struct Key {
        const char *sort;
        std::function<bool(const MailLogInfo &, const MailLogInfo &)> less;  // keys only
    };
    const Key keys[] = {
        {"date", [](auto &a, auto &b) { return a.log_time < b.log_time; }},
        {"message_id", [](auto &a, auto &b) { return a.strMessageID < b.strMessageID; }},
        {"mail_from", [](auto &a, auto &b) { return a.strMailFrom < b.strMailFrom; }},
        {"mail_to", [](auto &a, auto &b) { return a.strMailTo < b.strMailTo; }},
        {"size", [](auto &a, auto &b) { return a.mailSize < b.mailSize; }},
        {"status", [](auto &a, auto &b) { return a.status < b.status; }},
    };
    // The expected order is a stable sort of the records in insertion order, so ties fall in row
    // order. DESC must be the exact reverse, ties included, which gives the index n − 1 − start −
    // i.
    auto check = [&](const char *stage) {
        for (const Key &k : keys) {
            // Equal keys in the order the records came (their rows).
            std::vector<MailLogInfo> sorted = all;
            std::stable_sort(sorted.begin(), sorted.end(), k.less);
            const long long n = static_cast<long long>(sorted.size());
            for (const char *dir : {"ASC", "DESC"}) {
                const bool asc = std::string(dir) == "ASC";
                // Offsets at 0, on both sides of 512, at 1024 and 2047, and near and at the end. A
                // start beyond n only occurs after clear, with 600 records, and is skipped.
                for (long long start : {0LL, 1LL, 511LL, 512LL, 513LL, 1024LL, 2047LL, 2999LL, n - 40, n - 1, n}) {
                    if (start > n)
                        continue;
                    SCOPED_TRACE(std::string(stage) + " " + k.sort + " " + dir + " " + std::to_string(start));
                    std::vector<MailLogInfo> page;
                    const int got = log.load(37, static_cast<int>(start), k.sort, dir, page);
                    // The last page is short, and a start of n gives 0.
                    ASSERT_EQ(got, static_cast<int>(std::min<long long>(37, n - start)));
                    for (int i = 0; i < got; ++i) {
                        const long long at = asc ? start + i : n - 1 - start - i;
                        ASSERT_EQ(page[i].strMessageID, sorted[at].strMessageID) << i;
                    }
                }
            }
        }
    };
    check("positions just taken");
    // 1100 more records, with keys spread across ranges already positioned, must page correctly
    // before the positions are taken again.
    addRecords(3000, 4100);
    check("records added since");
    ASSERT_EQ(log.updatePositions(), 0);  // not enough added to take them anew
    ASSERT_EQ(log.updatePositions(true), 0);
    check("positions taken anew");
    // The positions still describe the cleared records; pages over the new records alone must
    // match.
    ASSERT_EQ(log.clear(), 0);
    all.clear();
    addRecords(5000, 5600);
    check("after clearing");
}

// Message id, sender and recipient are searched separately, and getLogNum and search must agree on
// every count.
TEST_F(MailLogTest, SearchFindsPiecesOfIdsAndAddressesInAnyLetterCase)
{
    MailLog log;
    ASSERT_EQ(log.error(), 0);
    const struct {
        const char *id, *from, *to;
    } records[] = {
        {"<a1@mail.example.com>", "\"Eve Q\" <eve@example.net>", "bob@example.org"},
        {"<b2@mail.example.com>", "j\xC3\xB6rg@example.net", "carol@Example.ORG"},
        {"<c3@mail.example.com>", "x_y%z@example.net", "dave@other.test"},
    };
    // n gives each record a distinct queue id.
    int n = 0;
    for (const auto &r : records) {
        MailLogInfo m = Record(n++, kNow, STATUS_SENT, 1);
        m.strMessageID = r.id;
        m.strMailFrom = r.from;
        m.strMailTo = r.to;
        ASSERT_EQ(log.add(m), 0);
    }
    const struct {
        const char *query;
        int count;
    } cases[] = {
        {"example.org", 2},          // recipients, either case
        {"EXAMPLE", 3},
        {"\"Eve Q\"", 1},            // quotes are plain text
        {"j\xC3\xB6rg", 1},
        {"J\xC3\xB6RG", 1},          // ASCII letters in any case
        {"j\xC3\x96rg", 0},          // other letters as written
        {"x_y%z", 1},
        {"x%y", 0},
        {"b2", 1},                   // too short for the index
        {"@", 3},
        {"mail.example.com>", 3},
        {"<a1@mail.example.com>bob", 0},  // never across fields
        {"ample.netample.net", 0},
        {"\xC3", 0},                 // no whole character
        {"dave@other.test, and a long tail of words", 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.query);
        EXPECT_EQ(log.getLogNum(c.query), c.count);
        std::vector<MailLogInfo> rows;
        // Every count is below 10, so one page of 10 returns all matches.
        EXPECT_EQ(log.search(10, 0, "date", "ASC", c.query, rows), c.count);
    }
}

// lockCollector is taken before the collector calls. A new store has empty state, and addCollected
// stores the records and the state string together. The state may contain a NUL byte (length 9)
// and must come back whole; an empty batch still replaces it. A second object reads the latest
// state and sees both records.
TEST_F(MailLogTest, CollectorStateIsStoredWithItsRecords)
{
    MailLog log;
    ASSERT_EQ(log.error(), 0);
    ASSERT_EQ(log.lockCollector(), 0);
    std::string state = "x";
    ASSERT_EQ(log.getCollectorState(state), 0);
    EXPECT_EQ(state, "");
    ASSERT_EQ(log.addCollected({Record(1, kNow, STATUS_SENT, 10), Record(2, kNow, STATUS_BOUNCE, 20)}, "one"), 0);
    ASSERT_EQ(log.addCollected({}, std::string("two\0three", 9)), 0);
    MailLog again;
    ASSERT_EQ(again.getCollectorState(state), 0);
    EXPECT_EQ(state, std::string("two\0three", 9));
    EXPECT_EQ(again.getLogNum(), 2);
    EXPECT_EQ(again.getLogNum("id2@"), 1);
}

// A store of the first form (a trigger counted each record) is taken over
// with its records: found by search, counted once, new records counted
// once.
TEST_F(MailLogTest, StoreOfTheFirstFormIsTakenOver)
{
    std::filesystem::create_directories(Path("var"));
    // Builds the older layout by hand: a count table and hourly totals per status kept by a
    // trigger, with two records already counted at kNow.
    const std::string sql =
        "CREATE TABLE mail_log(id INTEGER PRIMARY KEY, message_id TEXT NOT NULL, queue_id TEXT NOT NULL,"
        " log_time INTEGER NOT NULL, size INTEGER NOT NULL, status INTEGER NOT NULL, mail_to TEXT NOT NULL,"
        " mail_from TEXT NOT NULL);"
        "CREATE INDEX mail_log_by_time ON mail_log(log_time);"
        "CREATE TABLE mail_log_count(n INTEGER NOT NULL); INSERT INTO mail_log_count VALUES(0);"
        "CREATE TABLE mail_hourly(hour INTEGER NOT NULL, status INTEGER NOT NULL, mails INTEGER NOT NULL,"
        " bytes INTEGER NOT NULL, PRIMARY KEY(hour, status));"
        "CREATE TRIGGER mail_log_added AFTER INSERT ON mail_log BEGIN UPDATE mail_log_count SET n = n + 1;"
        " INSERT INTO mail_hourly(hour, status, mails, bytes) VALUES (NEW.log_time - NEW.log_time % 3600,"
        " NEW.status, 1, max(NEW.size, 0)) ON CONFLICT(hour, status) DO UPDATE SET mails = mails + 1,"
        " bytes = bytes + excluded.bytes; END;"
        "INSERT INTO mail_log(message_id, queue_id, log_time, size, status, mail_to, mail_from) VALUES"
        " ('<old1@example.com>', 'Q1', " + std::to_string(kNow) + ", 10, 0, 'a@example.org', 'b@example.net'),"
        " ('<old2@example.com>', 'Q2', " + std::to_string(kNow) + ", 10, 0, 'c@example.org', 'd@example.net');";
    // 2>&1 puts sqlite3's errors in the output and echo appends its exit status, so a failure
    // shows in the message.
    ASSERT_EQ(pvtest::Capture("sqlite3 " + pvtest::Quote(Path("var/maillog.sqlite")) + " " + pvtest::Quote(sql) +
                              " 2>&1; echo $?"),
              "0");
    MailLog log;
    ASSERT_EQ(log.error(), 0);
    EXPECT_EQ(log.getLogNum(), 2);
    EXPECT_EQ(log.getLogNum("old2@exa"), 1);
    ASSERT_EQ(log.add(Record(3, kNow, STATUS_SENT, 10)), 0);
    EXPECT_EQ(log.getLogNum(), 3);
    Statistic s;
    ASSERT_EQ(log.getQuantityStatistic(s, kNow, DAY), 0);
    // The two old records of status 0 and the new sent one fall in the hour starting at kNow.
    EXPECT_EQ(s.outbound.back(), 3u);
    MailLog again;  // opened twice: taken over once
    // Both old ids and Record 3's id end in @example.com; 3 shows that no records were duplicated.
    EXPECT_EQ(again.getLogNum("@example.com"), 3);
}

TEST_F(MailLogTest, StatisticsFillEveryBucketOfThePeriod)
{
    MailLog log;
    ASSERT_EQ(log.error(), 0);
    // Now's hour: 2 received (100 + 200 bytes), 1 sent, 1 re-sent, 1 bounce.
    ASSERT_EQ(log.add(Record(1, kNow + 10, STATUS_RECEIVE, 100)), 0);
    ASSERT_EQ(log.add(Record(2, kNow + 3599, STATUS_RECEIVE, 200)), 0);
    ASSERT_EQ(log.add(Record(3, kNow + 5, STATUS_SENT, 1000)), 0);
    ASSERT_EQ(log.add(Record(4, kNow + 6, STATUS_RESENT, 24)), 0);
    ASSERT_EQ(log.add(Record(5, kNow + 7, STATUS_BOUNCE, 50)), 0);
    // 23 hours earlier: first bucket of the day; 24 hours earlier: outside.
    ASSERT_EQ(log.add(Record(6, kNow - 23 * kHour, STATUS_SENT, 7)), 0);
    ASSERT_EQ(log.add(Record(7, kNow - 24 * kHour, STATUS_SENT, 9)), 0);
    // Six days back: first day of the week; 170 days back: first of the half year.
    ASSERT_EQ(log.add(Record(8, kNow - 6 * kDay, STATUS_RECEIVE, 5)), 0);
    ASSERT_EQ(log.add(Record(9, kNow - 170 * kDay, STATUS_BOUNCE, 5)), 0);

    Statistic s;
    // Asked at kNow + 1800, the last bucket is the hour from kNow and bucket 0 starts 23 hours
    // earlier. Inbound has 2 receives, outbound has sent plus re-sent = 2, and bounce has 1.
    ASSERT_EQ(log.getQuantityStatistic(s, kNow + 1800, DAY), 0);
    ASSERT_EQ(s.inbound.size(), 24u);
    ASSERT_EQ(s.outbound.size(), 24u);
    ASSERT_EQ(s.bounce.size(), 24u);
    EXPECT_EQ(s.inbound[23], 2u);
    EXPECT_EQ(s.outbound[23], 2u);
    EXPECT_EQ(s.bounce[23], 1u);
    EXPECT_EQ(s.outbound[0], 1u);
    uint64_t total = 0;
    for (size_t i = 0; i < 24; ++i)
        total += s.inbound[i] + s.outbound[i] + s.bounce[i];
    // 6 = the five records in now's hour plus record 6; record 7 lies a full day back, outside the
    // period.
    EXPECT_EQ(total, 6u);

    ASSERT_EQ(log.getBandwidthStatistic(s, kNow, DAY), 0);
    // Bytes: 100 + 200 inbound, and 1000 + 24 outbound.
    EXPECT_EQ(s.inbound[23], 300u);
    EXPECT_EQ(s.outbound[23], 1024u);
    EXPECT_EQ(s.outbound[0], 7u);

    ASSERT_EQ(log.getQuantityStatistic(s, kNow, WEEK), 0);
    ASSERT_EQ(s.inbound.size(), 7u);
    // Day buckets: record 8, six days back, falls in day 0, and today's two receives fall in day
    // 6.
    EXPECT_EQ(s.inbound[0], 1u);
    EXPECT_EQ(s.inbound[6], 2u);
    // Records 6 and 7 lie 23 and 24 hours back and may fall in either of the last two days, so the
    // sum is checked: sent, re-sent and both of them make 4.
    EXPECT_EQ(s.outbound[6] + s.outbound[5], 4u);
    ASSERT_EQ(log.getQuantityStatistic(s, kNow, MONTH), 0);
    EXPECT_EQ(s.inbound.size(), 30u);
    // Six monthly buckets: record 9, 170 days back, falls in the first and record 5 in the last.
    ASSERT_EQ(log.getQuantityStatistic(s, kNow, HALF_YEAR), 0);
    ASSERT_EQ(s.bounce.size(), 6u);
    EXPECT_EQ(s.bounce[0], 1u);
    EXPECT_EQ(s.bounce[5], 1u);

    // A TimeScale outside the known values is refused.
    EXPECT_EQ(log.getQuantityStatistic(s, kNow, static_cast<TimeScale>(12)), -1);
}

}  // namespace
