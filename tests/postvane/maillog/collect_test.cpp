/*
 * Tests CollectMailLog, which reads a Postfix log into the MailLog store, over several runs. Each
 * run builds fresh MailLog and stats objects, so anything a later run remembers has to come from
 * the store itself. The helpers write synthetic Postfix lines into a temporary log folder, run the
 * collector at the fixed clock kNow, and read the stored records back as short strings. The cases
 * cover partial lines, rotation, truncation, first runs, a large log and a broken saved state.
 */
#include "collect.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "libpostvane/mail_log.h"
#include "platform/libpostvane/package_fixture.h"

namespace maillog {
namespace {

namespace fs = std::filesystem;

// 2026-12-14 19:50:00 UTC; the log's stamps are of that day.
constexpr time_t kNow = 1797277800;

// The queue id of a mail the tests call name.
std::string Q(const std::string &name)
{
    // Every queue id shares this prefix, so Records can cut it off with Q("").size() and show only
    // the name.
    return "4F2C3" + name;
}

// The lines of one mail: received and delivered (service, status) to one
// recipient, then removed unless deferred.
std::string Mail(const std::string &name, const std::string &to, const char *service = "local",
                 const char *status = "sent", const char *stamp = "Dec 14 10:00:00")
{
    const std::string qid = Q(name);
    const std::string pre = std::string(stamp) + " nas postfix/";
    std::string text = pre + "smtpd[10]: " + qid + ": client=mx.example.net[192.0.2.7]\n" + pre + "cleanup[11]: " +
                       qid + ": message-id=<" + qid + "@example.net>\n" + pre + "qmgr[12]: " + qid +
                       ": from=<ann@example.net>, size=1000, nrcpt=1 (queue active)\n" + pre + service + "[13]: " +
                       qid + ": to=<" + to + ">, relay=x, delay=1, dsn=2.0.0, status=" + status + " (ok)\n";
    // A deferred mail stays queued: it gets no removed line and stays pending until a later line
    // finishes it.
    if (std::string(status) != "deferred")
        text += pre + "qmgr[12]: " + qid + ": removed\n";
    return text;
}

class CollectTest : public pvtest::PackageTest {
protected:
    void SetUp() override
    {
        pvtest::PackageTest::SetUp();
        // Syslog stamps carry no zone, and pinning TZ to UTC puts them on the hours the tests
        // expect.
        setenv("TZ", "UTC", 1);
        tzset();
        logDir_ = tmp_.Path() / "log";
        fs::create_directories(logDir_);
        log_ = (logDir_ / "mail.log").string();
    }
    void TearDown() override
    {
        unsetenv("TZ");
        tzset();
        pvtest::PackageTest::TearDown();
    }
    void Append(const std::string &path, const std::string &text)
    {
        std::ofstream(path, std::ios::app) << text;
    }
    // A run of the collector; its result.
    int Collect(const std::string &path = {})
    {
        MailLog log;
        CollectStats stats;
        return CollectMailLog(log, path.empty() ? log_ : path, kNow, stats);
    }
    // "QUEUEID STATUS RECIPIENT" of every record, in the order stored.
    std::vector<std::string> Records()
    {
        MailLog log;
        std::vector<MailLogInfo> rows;
        // This reads up to 100000 rows from offset 0 by date. The number in each string is the
        // stored status value.
        EXPECT_GE(log.load(100000, 0, "date", "ASC", rows), 0);
        std::vector<std::string> out;
        for (const MailLogInfo &m : rows)
            out.push_back(m.strQueueID.substr(Q("").size()) + " " + std::to_string(m.status) + " " + m.strMailTo);
        return out;
    }
    fs::path logDir_;
    std::string log_;
};

TEST_F(CollectTest, PartialLastLineWaitsForItsEnd)
{
    const std::string b = Mail("B2", "bob@nas.local");
    // Cutting the last 100 characters leaves B2's delivery line unfinished, so the first run
    // stores only A1.
    Append(log_, Mail("A1", "alice@nas.local") + b.substr(0, b.size() - 100));
    ASSERT_EQ(Collect(), 0);
    EXPECT_EQ(Records(), (std::vector<std::string>{"A1 1 alice@nas.local"}));
    Append(log_, b.substr(b.size() - 100));
    ASSERT_EQ(Collect(), 0);
    // A run with nothing new must not store B2 a second time.
    ASSERT_EQ(Collect(), 0);  // nothing new: nothing added
    EXPECT_EQ(Records(), (std::vector<std::string>{"A1 1 alice@nas.local", "B2 1 bob@nas.local"}));
    {
        MailLog log;
        Statistic s;
        ASSERT_EQ(log.getQuantityStatistic(s, kNow, DAY), 0);
        // The buckets end with 19:00, the hour of kNow, at index 23. Both mails are stamped 10:00,
        // nine hours earlier: 23 minus 9 is 14.
        EXPECT_EQ(s.inbound[14], 2u);  // the hour of 10:00, 24 buckets ending 19:00
    }
}

TEST_F(CollectTest, RotationLosesAndDoublesNothing)
{
    // A1 is only deferred so far: nothing is stored, but the mail must carry over to the next run.
    Append(log_, Mail("A1", "x@example.org", "smtp", "deferred"));
    ASSERT_EQ(Collect(), 0);
    EXPECT_TRUE(Records().empty());

    // Rotated; the old file still gets a late line before the writer
    // moves on, the new one the rest.
    fs::rename(log_, log_ + ".1");
    Append(log_ + ".1", Mail("B2", "bob@nas.local"));
    Append(log_, "Dec 14 11:00:00 nas postfix/smtp[13]: " + Q("A1") + ": to=<x@example.org>, relay=x, status=sent (ok)\n"
                 "Dec 14 11:00:00 nas postfix/qmgr[12]: " + Q("A1") + ": removed\n" +
                     Mail("C3", "carol@nas.local", "local", "sent", "Dec 14 11:00:01"));
    ASSERT_EQ(Collect(), 0);
    // The rotated file's tail is read before the new file, so B2 comes before A1. A1's late result
    // is stored with status 3 rather than 1, because it was deferred first.
    EXPECT_EQ(Records(), (std::vector<std::string>{"B2 1 bob@nas.local", "A1 3 x@example.org", "C3 1 carol@nas.local"}));

    // Rotated twice before the next run, the oldest compressed away.
    fs::rename(log_ + ".1", log_ + ".2.gz");
    fs::rename(log_, log_ + ".1");
    Append(log_ + ".1", Mail("D4", "dave@nas.local", "local", "sent", "Dec 14 12:00:00"));
    fs::rename(log_ + ".1", log_ + ".2");
    Append(log_ + ".1", Mail("E5", "eve@nas.local", "local", "bounced", "Dec 14 13:00:00"));
    Append(log_, Mail("F6", "fay@nas.local", "local", "sent", "Dec 14 14:00:00"));
    ASSERT_EQ(Collect(), 0);
    ASSERT_EQ(Collect(), 0);
    EXPECT_EQ(Records(), (std::vector<std::string>{"B2 1 bob@nas.local", "A1 3 x@example.org", "C3 1 carol@nas.local",
                                                   "D4 1 dave@nas.local", "E5 2 eve@nas.local",
                                                   "F6 1 fay@nas.local"}));
}

TEST_F(CollectTest, TruncatedOrReplacedFileIsReadFromItsStart)
{
    Append(log_, Mail("A1", "alice@nas.local") + Mail("B2", "bob@nas.local"));
    ASSERT_EQ(Collect(), 0);
    // Copied away and emptied in place, then written again (longer than
    // before the next run).
    fs::resize_file(log_, 0);
    Append(log_, Mail("C3", "carol@nas.local", "local", "sent", "Dec 14 11:00:00") +
                     Mail("D4", "dave@nas.local", "local", "sent", "Dec 14 11:00:00") +
                     Mail("E5", "eve@nas.local", "local", "sent", "Dec 14 11:00:00"));
    ASSERT_EQ(Collect(), 0);
    EXPECT_EQ(Records().size(), 5u);
}

TEST_F(CollectTest, FirstRunLeavesOlderRotatedFilesAlone)
{
    Append(log_ + ".1", Mail("A1", "alice@nas.local"));
    Append(log_ + "-20261213", Mail("B2", "bob@nas.local"));
    Append(log_, Mail("C3", "carol@nas.local"));
    // A first run reads only the current file, so A1 and B2 in the older rotated files are
    // skipped.
    ASSERT_EQ(Collect(), 0);
    EXPECT_EQ(Records(), (std::vector<std::string>{"C3 1 carol@nas.local"}));
    // Another log file starts from its beginning.
    const std::string other = (logDir_ / "other.log").string();
    Append(other, Mail("D4", "dave@nas.local"));
    ASSERT_EQ(Collect(other), 0);
    EXPECT_EQ(Records().size(), 2u);
}

TEST_F(CollectTest, ManyBatchesAndAMissingLog)
{
    // A missing log is not an error.
    EXPECT_EQ(Collect(), 0);  // no log yet: nothing to read
    std::string text;
    constexpr int kMails = 45000;
    for (int i = 0; i < kMails; ++i)
        text += Mail("Q" + std::to_string(i), "u" + std::to_string(i) + "@nas.local", "smtp");
    Append(log_, text);
    ASSERT_EQ(Collect(), 0);
    MailLog log;
    EXPECT_EQ(log.getLogNum(), kMails);
    EXPECT_EQ(log.getLogNum("u44999@"), 1);
    std::vector<MailLogInfo> rows;
    ASSERT_EQ(log.load(3, kMails - 3, "mail_to", "DESC", rows), 3);
    EXPECT_EQ(rows[2].strMailTo, "u0@nas.local");
}

TEST_F(CollectTest, BrokenStateStopsTheCollector)
{
    Append(log_, Mail("A1", "alice@nas.local"));
    ASSERT_EQ(Collect(), 0);
    {
        MailLog log;
        // This stores a saved state whose log entry is a number instead of what the collector
        // wrote.
        ASSERT_EQ(log.addCollected({}, "{\"log\": 1}"), 0);
    }
    Append(log_, Mail("B2", "bob@nas.local"));
    // The run fails with -1 and stores nothing of B2.
    EXPECT_EQ(Collect(), -1);
    EXPECT_EQ(Records().size(), 1u);
}

}  // namespace
}  // namespace maillog
