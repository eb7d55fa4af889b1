// The overview through lighttpd and curl: the user home precondition, the
// service switches, the queue count from a stand-in of Postfix's queue
// tool, and the traffic charts from the mail log's statistics.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>
#include <string>
#include <tuple>
#include <vector>

#include "libpostvane/mail_log.h"
#include "mail_package_fixture.h"

namespace tavo::test {
namespace {

using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::Not;

// What Postfix's "postqueue -p" prints for an empty and a busy queue.
constexpr const char *kEmptyQueue = "Mail queue is empty\n";
// The listing holds three requests: one with a deferral reason on its own line, and two with a
// mark after the id. The test expects a count of 3, the number in the closing "-- 4 Kbytes in 3
// Requests." line.
constexpr const char *kBusyQueue =
    "-Queue ID-  --Size-- ----Arrival Time---- -Sender/Recipient-------\n"
    "4F2C31A2B3*     1234 Mon Jan  6 10:00:00  alice@example.com\n"
    "                                         bob@example.org\n"
    "\n"
    "5A1D22C0F1      2210 Mon Jan  6 10:02:11  carol@example.net\n"
    "(connect to mx.example.org[192.0.2.1]:25: Connection refused)\n"
    "                                         dave@example.org\n"
    "\n"
    "6B0E13D1E2!      880 Mon Jan  6 10:05:40  MAILER-DAEMON\n"
    "                                         eve@example.com\n"
    "\n"
    "-- 4 Kbytes in 3 Requests.\n";

// A fixed hour for the traffic charts: 2023-11-14 22:13:20 UTC.
constexpr time_t kChartTime = 1700000000;

// These members appear in every overview answer, whatever its chart part. Tests compare them one
// by one, so the statistic array may differ between answers.
const char *const kStatusMembers[] = {"smtp_enable", "relay_enable", "spam_enable", "dnsbl_enable", "grey_enable",
                                      "queue_status"};

// Mail package fixture with the user home service on and an empty queue. Each test starts from an
// overview that succeeds and changes only what it checks.
class StatusTest : public MailPackageTest {
protected:
    void SetUp() override
    {
        MailPackageTest::SetUp();
        // A skipped base setup leaves no sandbox, so nothing may be written.
        if (IsSkipped())
            return;
        // Without this setting overview_load is refused, as UserHomeServiceMustBeOn shows.
        WriteFile("/etc/tavoinfo.conf", "userHomeEnable=\"yes\"\n");
        SetQueue(kEmptyQueue);
    }
    // The queue tool prints listing, only when asked for it with "-p".
    void SetQueue(const std::string &listing)
    {
        // The script cats a separate file instead of holding the listing, so listing text needs no
        // shell quoting.
        WriteFile(std::string(kPackage) + "/var/queue-listing", listing);
        // Any arguments other than a single "-p" make the script exit 2 without output.
        WriteFile(std::string(kPackage) + "/sbin/postqueue",
                  "#!/bin/sh\n[ \"$#\" = 1 ] && [ \"$1\" = -p ] || exit 2\n"
                  "cat " + std::string(kPackage) + "/var/queue-listing\n",
                  0755);
    }
    // Mail log records: (status, size, time).
    void AddRecords(const std::vector<std::tuple<MailStatus, int, time_t>> &records)
    {
        // An ASSERT inside the lambda leaves only the lambda. A failed open or add skips the
        // remaining records but does not stop the calling test.
        InSandbox([records] {
            MailLog log;
            ASSERT_EQ(log.error(), 0);
            int n = 0;
            for (const auto &[status, size, when] : records) {
                MailLogInfo info;
                // Ids are numbered from 1, so every record is distinct. The date field is the
                // local-time breakdown of log_time, so the two agree.
                info.strMessageID = "<m" + std::to_string(++n) + "@example.com>";
                info.strQueueID = "Q" + std::to_string(n);
                info.log_time = when;
                localtime_r(&when, &info.date);
                info.mailSize = size;
                info.status = status;
                info.strMailTo = "to@example.com";
                info.strMailFrom = "from@example.com";
                ASSERT_EQ(log.add(info), 0);
            }
        });
    }
    // Builds an administrator's form for overview_load. Non-empty params are appended as they are,
    // so they must begin with "&".
    HttpRequest Overview(const std::string &params) { return FormOf("action=overview_load" + params); }
};

// These switch values are the ones QueueCountFollowsTheSummaryLine expects after its save_spam
// request, together with the given queue count.
Json::Value Status(int queue)
{
    Json::Value v = J(R"({"smtp_enable": true, "relay_enable": false, "spam_enable": false, "dnsbl_enable": true,
                          "grey_enable": true})");
    v["queue_status"] = queue;
    return v;
}

TEST_F(StatusTest, OnlyAdministratorsReachTheOverview)
{
    // The returned list must hold exactly one answer. It succeeds and carries six buckets for
    // scale 6.
    auto admin = SendAsEveryCaller({[](const Login &l) { return Form(l, "action=overview_load&scale=6"); }});
    ASSERT_EQ(admin.size(), 1u);
    EXPECT_EQ(admin[0].json["success"], true) << admin[0].body;
    EXPECT_EQ(admin[0].json["statistic"].size(), 6u) << admin[0].body;
}

TEST_F(StatusTest, QueueCountFollowsTheSummaryLine)
{
    // The spam settings are saved first, so the switches that Status compares have known values.
    auto seed = Send(JsonOf(J(R"({"action": "save_spam", "dnsb_enable": true, "white_list_enable": true})")));
    ASSERT_EQ(seed.json, kSuccess) << seed.body;
    // Planted where a shell pipeline once wrote the count: never touched.
    WriteFile("/etc/victim", "keep\n");
    // The link points at /etc/victim. After three overviews, the target must still read "keep" and
    // the link must still be a symlink.
    MakeSymlink("/tmp/mailqueue.info", "/etc/victim");

    struct Case {
        const char *name;
        std::string listing;
        int count;
    };
    // The last case is only a summary line with no newline and a singular "Request", and it must
    // still yield 1.
    const Case cases[] = {
        {"empty queue", kEmptyQueue, 0},
        {"three requests", kBusyQueue, 3},
        {"one request, no final newline", "-- 1 Kbytes in 1 Request.", 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The script is rewritten for each case, so each overview sees only its own listing.
        SetQueue(c.listing);
        HttpResponse r = Send(Overview("&scale=7"));
        Json::Value expected = Status(c.count);
        for (const char *m : kStatusMembers)
            EXPECT_EQ(r.json[m], expected[m]) << m << " " << r.body;
        EXPECT_EQ(r.json["success"], true) << r.body;
    }
    EXPECT_EQ(ReadFile("/etc/victim"), "keep\n");
    EXPECT_TRUE(std::filesystem::is_symlink(HostPath("/tmp").string() + "/mailqueue.info"));
}

TEST_F(StatusTest, QueueToolThatPrintsNothingOrIsMissingFailsTheOverview)
{
    // Empty output fails the overview with the system error. Both the queue failure and the
    // failure of the status load are logged.
    SetQueue("");
    HttpResponse silent = Send(Overview(""));
    EXPECT_EQ(silent.json, kSystemError) << silent.body;
    EXPECT_THAT(silent.syslog, Contains(HasSubstr("get queue status fail")));
    EXPECT_THAT(silent.syslog, Contains(HasSubstr("ServerStatusLoad fail")));
    // With the tool removed, the same error and the same queue log line come back.
    Run({"rm", std::string(kPackage) + "/sbin/postqueue"});
    HttpResponse missing = Send(Overview(""));
    EXPECT_EQ(missing.json, kSystemError) << missing.body;
    EXPECT_THAT(missing.syslog, Contains(HasSubstr("get queue status fail")));
}

TEST_F(StatusTest, UserHomeServiceMustBeOn)
{
    struct Case {
        const char *info;
        bool on;
    };
    // An empty file and an empty value count as off. "YES" turns the service on, so the value is
    // compared without regard to case.
    const Case cases[] = {
        {"", false},
        {"userHomeEnable=\"no\"\n", false},
        {"userHomeEnable=\"\"\n", false},
        {"userHomeEnable=\"YES\"\n", true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.info);
        WriteFile("/etc/tavoinfo.conf", c.info);
        HttpResponse r = Send(Overview(""));
        if (c.on) {
            EXPECT_EQ(r.json["success"], true) << r.body;
        } else {
            // A disabled home service is refused with a warning key, not the system error.
            EXPECT_EQ(r.json, J(R"({"errinfo": {"sec": "warning", "key": "err_enable_homes"}, "success": false})"))
                << r.body;
            // The program prefix must not appear twice in a log line.
            EXPECT_THAT(r.syslog, Not(Contains(HasSubstr("postvane: postvane:"))));
        }
    }
}

TEST_F(StatusTest, TrafficChartsForEveryScale)
{
    const time_t now = time(nullptr);
    // Four records fall at kChartTime, one an hour earlier, and four at now. In volume charts 1536
    // bytes show as 1.5 and 1000 or 1024 bytes as 1.0.
    AddRecords({
        {STATUS_RECEIVE, 1536, kChartTime},
        {STATUS_SENT, 1000, kChartTime},
        {STATUS_RESENT, 24, kChartTime},
        {STATUS_BOUNCE, 2048, kChartTime},
        {STATUS_RECEIVE, 1024, kChartTime - 3600},
        {STATUS_RECEIVE, 100, now},
        {STATUS_RECEIVE, 100, now},
        {STATUS_SENT, 100, now},
        {STATUS_BOUNCE, 100, now},
    });
    // The chart time is passed as epoch seconds. Requests 4, 5, 7 and 8 omit it or pass 0, so they
    // chart up to now.
    const std::string at = "&time=" + std::to_string(kChartTime);
    auto r = Send({
        Overview("&type=1&scale=24" + at),  // 0
        Overview("&type=1&scale=7" + at),   // 1
        Overview("&type=2&scale=30" + at),  // 2
        Overview("&type=1&scale=6" + at),   // 3
        Overview(""),                       // 4: counts of the last day until now
        Overview("&type=0&scale=7"),        // 5
        Overview("&type=1&scale=5"),        // 6: no such period
        Overview("&type=0&scale=24x"),      // 7: read as 24
        Overview("&type=1&time=0&scale=24"),  // 8: time 0 is now
    });
    // There is one answer per request, in order, including the refused one.
    ASSERT_EQ(r.size(), 9u);
    for (size_t i = 0; i < r.size(); ++i) {
        // The refused scale is checked on its own at the end.
        if (i == 6)
            continue;
        SCOPED_TRACE(i);
        EXPECT_EQ(r[i].json["success"], true) << r[i].body;
        for (const char *m : kStatusMembers)
            EXPECT_TRUE(r[i].json.isMember(m)) << m;
    }
    auto volume = [](const char *in, const char *out) {
        Json::Value v(Json::objectValue);
        v["inbound"] = in;
        v["outbound"] = out;
        return v;
    };
    // Oldest bucket first; the last one holds the hour of "time".
    Json::Value day(Json::arrayValue);
    // The record of the hour before is 1024 bytes, shown 1.0, in bucket 22. Bucket 23 holds 1536
    // received (1.5) and 1000 sent (0.977, shown 1.0). The 2048-byte bounce adds nothing to
    // outbound.
    for (int i = 0; i < 22; ++i)
        day.append(volume("0.0", "0.0"));
    day.append(volume("1.0", "0.0"));
    day.append(volume("1.5", "1.0"));
    EXPECT_EQ(r[0].json["statistic"], day) << r[0].body;
    EXPECT_EQ(r[1].json["statistic"].size(), 7u);
    // The last day sums both received records: 1536 + 1024 = 2560 bytes, shown 2.5.
    EXPECT_EQ(r[1].json["statistic"][6], volume("2.5", "1.0")) << r[1].body;
    // The day before kChartTime's day has no records.
    EXPECT_EQ(r[1].json["statistic"][5], volume("0.0", "0.0")) << r[1].body;
    EXPECT_EQ(r[2].json["statistic"].size(), 30u);
    EXPECT_EQ(r[2].json["statistic"][29], volume("2.5", "1.0")) << r[2].body;
    EXPECT_EQ(r[3].json["statistic"].size(), 6u);
    EXPECT_EQ(r[3].json["statistic"][5], volume("2.5", "1.0")) << r[3].body;

    // Counts: integers with "bounce"; the records of now in the last
    // buckets (the hour may turn while the test runs).
    for (size_t i : {size_t{4}, size_t{5}, size_t{7}}) {
        const Json::Value &stat = r[i].json["statistic"];
        EXPECT_EQ(stat.size(), i == 5 ? 7u : 24u) << r[i].body;
        // Only the four records of now fall in the last day or week, because kChartTime lies well
        // before them. That gives two received, one sent and one bounce.
        Json::Int in = 0, out = 0, bounce = 0;
        for (const Json::Value &b : stat) {
            ASSERT_TRUE(b["inbound"].isInt() && b["outbound"].isInt() && b["bounce"].isInt()) << r[i].body;
            in += b["inbound"].asInt();
            out += b["outbound"].asInt();
            bounce += b["bounce"].asInt();
        }
        EXPECT_EQ(in, 2) << r[i].body;
        EXPECT_EQ(out, 1) << r[i].body;
        EXPECT_EQ(bounce, 1) << r[i].body;
    }
    const Json::Value &nowDay = r[8].json["statistic"];
    ASSERT_EQ(nowDay.size(), 24u) << r[8].body;
    // 200 received bytes show as 0.2 and 100 sent bytes as 0.1. If the hour turned between adding
    // and asking, they sit in the second-to-last bucket.
    EXPECT_TRUE(nowDay[23] == volume("0.2", "0.1") || nowDay[22] == volume("0.2", "0.1")) << r[8].body;

    // A period outside 24, 7, 30 and 6 is refused; the status stays.
    EXPECT_EQ(r[6].json["errinfo"], J(R"({"sec": "common", "key": "error_system"})")) << r[6].body;
    EXPECT_EQ(r[6].json["success"], false);
    EXPECT_FALSE(r[6].json.isMember("statistic"));
    EXPECT_TRUE(r[6].json.isMember("queue_status"));
    // Both the specific scale error and the failure of the chart step are logged.
    EXPECT_THAT(r[6].syslog, Contains(HasSubstr("Invalid time scale (5)")));
    EXPECT_THAT(r[6].syslog, Contains(HasSubstr("BandwidthStatisticGet fail")));
}

}  // namespace
}  // namespace tavo::test
