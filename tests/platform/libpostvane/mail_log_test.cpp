#include "libpostvane/mail_log.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "package_fixture.h"

namespace {

constexpr time_t kHour = 3600;
constexpr time_t kDay = 24 * kHour;
// 2024-03-01 10:00:00 UTC, an hour boundary.
constexpr time_t kNow = 1709287200;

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
    EXPECT_EQ(rows.front().date.tm_year, 124);
    ASSERT_EQ(log.load(25, 25, "date", "asc", rows), 25);  // direction in any case
    EXPECT_EQ(rows.front().strMessageID, "<id" + std::to_string(kRows - 26) + "@example.com>");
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
        for (const char *dir : {"ASC", "DESC", "sideways"}) {
            SCOPED_TRACE(std::string(k.sort) + " " + dir);
            std::vector<MailLogInfo> all, page;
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
    EXPECT_EQ(log.getLogNum("to6@example.org"), 428);
    EXPECT_EQ(log.getLogNum("<id2999@"), 1);
    EXPECT_EQ(log.getLogNum(""), kRows);
    EXPECT_EQ(log.getLogNum("%"), 0);
    EXPECT_EQ(log.getLogNum("from_@"), 0);
    EXPECT_EQ(log.getLogNum("' OR 1=1 --"), 0);
    ASSERT_EQ(log.search(50, 550, "date", "DESC", "from3@", rows), 50);
    for (const auto &m : rows)
        EXPECT_EQ(m.strMailFrom, "from3@example.net");
    EXPECT_EQ(log.search(50, 600, "date", "DESC", "from3@", rows), 0);

    ASSERT_EQ(log.clear(), 0);
    EXPECT_EQ(log.getLogNum(), 0);
    EXPECT_EQ(log.load(10, 0, "date", "DESC", rows), 0);
    Statistic stat;  // the statistics outlive the records
    ASSERT_EQ(log.getQuantityStatistic(stat, kNow, DAY), 0);
    EXPECT_EQ(stat.outbound.back(), 1u);  // record 0, sent at kNow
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
    EXPECT_EQ(total, 6u);

    ASSERT_EQ(log.getBandwidthStatistic(s, kNow, DAY), 0);
    EXPECT_EQ(s.inbound[23], 300u);
    EXPECT_EQ(s.outbound[23], 1024u);
    EXPECT_EQ(s.outbound[0], 7u);

    ASSERT_EQ(log.getQuantityStatistic(s, kNow, WEEK), 0);
    ASSERT_EQ(s.inbound.size(), 7u);
    EXPECT_EQ(s.inbound[0], 1u);
    EXPECT_EQ(s.inbound[6], 2u);
    EXPECT_EQ(s.outbound[6] + s.outbound[5], 4u);
    ASSERT_EQ(log.getQuantityStatistic(s, kNow, MONTH), 0);
    EXPECT_EQ(s.inbound.size(), 30u);
    ASSERT_EQ(log.getQuantityStatistic(s, kNow, HALF_YEAR), 0);
    ASSERT_EQ(s.bounce.size(), 6u);
    EXPECT_EQ(s.bounce[0], 1u);
    EXPECT_EQ(s.bounce[5], 1u);

    EXPECT_EQ(log.getQuantityStatistic(s, kNow, static_cast<TimeScale>(12)), -1);
}

}  // namespace
