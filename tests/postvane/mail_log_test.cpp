// The mail log pages through lighttpd and curl: paged rows with their
// texts, search, the HTML export and clearing, over records put into the
// package's store.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <ctime>
#include <string>
#include <vector>

#include "libpostvane/mail_log.h"
#include "mail_package_fixture.h"

namespace tavo::test {
namespace {

using ::testing::Contains;
using ::testing::HasSubstr;

// 2023-11-14 22:13:20 UTC.
constexpr time_t kFirst = 1700000000;

// The quoted "Bounced" must reach the page without its quotes, and "Mail <log>" tests that the
// export's title and heading are escaped.
constexpr const char *kEnglish =
    "[maillog]\n"
    "send = Sent\nreceive = Received\nbounce = \"Bounced\"\nresend = Re-sent\nunknow = Unknown\n"
    "mail_log = Mail <log>\nmessage_id = Message ID\ndate = Date\ntime = Time\n"
    "mail_from = From\nmail_to = To\nmail_size = Size\nmail_status = Status\n";
// The German table has no bounce, resend or unknow entries, so those statuses show as "" for a
// German caller.
constexpr const char *kGerman = "[maillog]\nsend = Gesendet\nreceive = Empfangen\n";

MailLogInfo Record(int n, MailStatus status, int size, std::string from, std::string to)
{
    MailLogInfo m;
    m.strMessageID = "<m" + std::to_string(n) + "@example.com>";
    m.strQueueID = "Q" + std::to_string(n);
    m.log_time = kFirst + n * 60;
    localtime_r(&m.log_time, &m.date);
    m.mailSize = size;
    m.status = status;
    m.strMailFrom = std::move(from);
    m.strMailTo = std::move(to);
    return m;
}

std::string Strftime(const char *format, time_t when)
{
    struct tm date {};
    localtime_r(&when, &date);
    char buf[64];
    // strftime returns the number of characters written, or 0 when the buffer is too small, which
    // gives "" here.
    return std::string(buf, std::strftime(buf, sizeof buf, format, &date));
}

class MailLogPageTest : public MailPackageTest {
protected:
    void SetUp() override
    {
        MailPackageTest::SetUp();
        if (IsSkipped())
            return;
        WriteFile(std::string(kPackage) + "/app/texts/en/strings", kEnglish);
        WriteFile(std::string(kPackage) + "/app/texts/de/strings", kGerman);
    }
    void Add(const std::vector<MailLogInfo> &records)
    {
        // The records are stored through MailLog inside the sandbox. A failed ASSERT only ends the
        // lambda, so the sandbox's exit status is checked after it.
        auto r = InSandbox([records] {
            MailLog log;
            ASSERT_EQ(log.error(), 0);
            for (const MailLogInfo &m : records)
                ASSERT_EQ(log.add(m), 0);
        });
        ASSERT_EQ(r.status, 0) << r.err;
    }
    // Records 1..n: sizes n*100, statuses in turn, one sender in three.
    void AddMany(int n)
    {
        std::vector<MailLogInfo> records;
        for (int i = 1; i <= n; ++i)
            records.push_back(Record(i, static_cast<MailStatus>(i % 4), i * 100,
                                     "from" + std::to_string(i % 3) + "@example.net", "to@example.org"));
        Add(records);
    }
    // The message ids of a list answer, in order.
    static std::vector<std::string> Ids(const HttpResponse &r)
    {
        std::vector<std::string> ids;
        for (const Json::Value &row : r.json["items"])
            ids.push_back(row["message_id"].asString());
        return ids;
    }
    static std::vector<std::string> Names(std::vector<int> numbers)
    {
        std::vector<std::string> ids;
        for (int n : numbers)
            ids.push_back("<m" + std::to_string(n) + "@example.com>");
        return ids;
    }
};

TEST_F(MailLogPageTest, OnlyAdministratorsReachTheLog)
{
    Add({Record(1, STATUS_SENT, 10, "a@example.net", "b@example.org")});
    auto admin = SendAsEveryCaller({
        [](const Login &l) { return Form(l, "action=load_log&limit=10"); },
        [](const Login &l) { return Form(l, "action=search_log&limit=10&query=a"); },
        [](const Login &l) { return Form(l, "action=export_log"); },
        [](const Login &l) { return JsonRequest(l, R"({"action": "clear_log"})"); },
    });
    ASSERT_EQ(admin.size(), 4u);
    EXPECT_EQ(admin[0].json["total"], 1) << admin[0].body;
    EXPECT_EQ(admin[1].json["total"], 1) << admin[1].body;
    // The export escapes the message id's angle brackets.
    EXPECT_THAT(admin[2].body, HasSubstr("<td align=\"center\">&lt;m1@example.com&gt;</td>"));
    EXPECT_EQ(admin[3].json, kSuccess) << admin[3].body;
}

TEST_F(MailLogPageTest, RowsCarryTheirTextsInTheCallersLanguage)
{
    // These records cover each size form and status: 0 bytes is "0KB", 1 byte is "0.0KB", -1024 is
    // "-1KB", and status 9 has no word of its own, so it shows "Unknown".
    Add({Record(1, STATUS_SENT, 1536, "alice@example.net", "bob@example.org"),
         Record(2, STATUS_RECEIVE, 0, "carol@example.net", "dave@example.org"),
         Record(3, STATUS_BOUNCE, 1234567, "a@x", "b@y"), Record(4, STATUS_RESENT, 1, "a@x", "b@y"),
         Record(5, static_cast<MailStatus>(9), -1024, "a@x", "b@y")});
    // A second admin session whose language is German, so the same rows are also answered with the
    // German words.
    const Login german = CreateSession("admin", "de");
    auto r = Send({FormOf("action=load_log&limit=10&sort=date&dir=ASC"),
                   Form(german, "action=load_log&limit=10&sort=date&dir=ASC")});
    ASSERT_EQ(r[0].json["success"], true) << r[0].body;
    EXPECT_EQ(r[0].json["total"], 5);
    ASSERT_EQ(r[0].json["items"].size(), 5u) << r[0].body;
    Json::Value first = J(R"({"message_id": "<m1@example.com>", "size": "1.5KB", "status": "Sent",
                             "mail_to": "bob@example.org", "mail_from": "alice@example.net"})");
    // The date and time are computed here in local time, matching how the server formats record 1.
    first["date"] = Strftime("%Y-%m-%d", kFirst + 60);
    first["time"] = Strftime("%H:%M:%S", kFirst + 60);
    EXPECT_EQ(r[0].json["items"][0], first);
    const char *sizes[] = {"1.5KB", "0KB", "1205.6KB", "0.0KB", "-1KB"};
    const char *english[] = {"Sent", "Received", "Bounced", "Re-sent", "Unknown"};
    const char *german_[] = {"Gesendet", "Empfangen", "", "", ""};
    for (int i = 0; i < 5; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(r[0].json["items"][i]["size"], sizes[i]);
        EXPECT_EQ(r[0].json["items"][i]["status"], english[i]);
        EXPECT_EQ(r[1].json["items"][i]["status"], german_[i]);
    }
}

TEST_F(MailLogPageTest, EmptyLogAnswersOnePlaceholderRow)
{
    auto r = Send({FormOf("action=load_log&limit=10"), FormOf("action=search_log&limit=10&query=x")});
    // An empty list still answers one placeholder object. load_log counts it in total (1) and
    // includes message_id; search_log reports 0 and leaves out message_id.
    EXPECT_EQ(r[0].json, J(R"({"items": {"message_id": "", "date": "", "time": "", "size": "", "status": "",
                                          "mail_to": "", "mail_from": ""}, "total": 1, "success": true})"))
        << r[0].body;
    EXPECT_EQ(r[1].json, J(R"({"items": {"date": "", "time": "", "size": "", "status": "", "mail_to": "",
                                          "mail_from": ""}, "total": 0, "success": true})"))
        << r[1].body;
}

TEST_F(MailLogPageTest, PagingSortingAndSearch)
{
    AddMany(12);
    struct Case {
        const char *query;
        std::vector<int> ids;  // empty: the placeholder row
        int total;
    };
    const Case cases[] = {
        {"action=load_log&limit=3", {12, 11, 10}, 12},  // newest first
        {"action=load_log&start=10&limit=5", {2, 1}, 12},
        {"action=load_log&start=2&limit=2&dir=ASC", {3, 4}, 12},
        {"action=load_log&limit=2&dir=asc", {1, 2}, 12},       // passed on; the store reads any case
        {"action=load_log&limit=2&sort=time&dir=ASC", {1, 2}, 12},  // time sorts by date
        {"action=load_log&limit=2&sort=subject", {12, 11}, 12},     // unknown keys too
        {"action=load_log&limit=3&sort=size&dir=ASC", {1, 2, 3}, 12},
        {"action=load_log&limit=3&sort=status&dir=ASC", {4, 8, 12}, 12},
        {"action=load_log&limit=2&sort=message_id", {9, 8}, 12},
        {"action=load_log&limit=2&sort=mail_from&dir=ASC", {3, 6}, 12},
        {"action=load_log", {}, 1},  // no limit: a page of none
        {"action=load_log&start=-5&limit=1", {12}, 12},
        {"action=load_log&start=12&limit=5", {}, 1},
        {"action=load_log&start=4294967296&limit=1", {}, 1},  // no wrap to 0
        {"action=load_log&start=11&limit=4294967297", {1}, 12},
        {"action=load_log&limit=-1", {}, 1},
        {"action=search_log&limit=2&query=FROM1@", {10, 7}, 4},
        {"action=search_log&start=3&limit=5&query=from1@&dir=ASC", {10}, 4},
        {"action=search_log&limit=5&query=nobody", {}, 0},
        {"action=search_log&limit=1&query=%25", {}, 0},  // a literal "%"
    };
    std::vector<HttpRequest> requests;
    for (const Case &c : cases)
        requests.push_back(FormOf(c.query));
    auto r = Send(requests);
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].query);
        EXPECT_EQ(r[i].json["success"], true) << r[i].body;
        EXPECT_EQ(r[i].json["total"], cases[i].total) << r[i].body;
        // When no ids are expected, items must be the placeholder object rather than an array.
        if (cases[i].ids.empty())
            EXPECT_TRUE(r[i].json["items"].isObject()) << r[i].body;
        else
            EXPECT_EQ(Ids(r[i]), Names(cases[i].ids)) << r[i].body;
    }
}

TEST_F(MailLogPageTest, ExportIsAnEscapedHtmlTable)
{
    // The from and to values hold quotes, an ampersand and tags, all of which must come out
    // escaped in the export.
    Add({Record(1, STATUS_SENT, 512, "\"Eve\" <eve@example.net>", "bob@example.org"),
         Record(2, STATUS_RECEIVE, 2048, "a&b@example.net", "<script>x</script>@example.org")});
    HttpResponse r = Send(FormOf("action=export_log&sort=date&dir=ASC"));
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.contentType, "application/octet-stream");
    // The expected text of one exported row. The id, date and time cells end with a newline but
    // the other cells do not, and since the whole body is compared, this layout must match
    // exactly.
    auto row = [](int n, const char *from, const char *to, const char *size, const char *status) {
        const time_t when = kFirst + n * 60;
        return "<tr>\n<td align=\"center\">&lt;m" + std::to_string(n) + "@example.com&gt;</td>\n" +
               "<td align=\"center\">" + Strftime("%Y-%m-%d", when) + "</td>\n" + "<td align=\"center\">" +
               Strftime("%H:%M:%S", when) + "</td>\n" + "<td align=\"center\">" + from + "</td>" +
               "<td align=\"center\">" + to + "</td>" + "<td align=\"center\">" + size + "</td>" +
               "<td align=\"center\">" + status + "</td></tr>\n";
    };
    // 512 bytes shows as "0.5KB" and 2048 as "2KB". The title and heading both escape "Mail
    // <log>".
    const std::string expected =
        "<html><head>\n"
        "<meta http-equiv=\"Content-Type\" content=\"text/html; charset=utf-8;\">\n"
        "<title>Mail &lt;log&gt;</title>\n"
        "</head>\n"
        "<body>\n"
        "<center><h2> Mail &lt;log&gt; </h2></center>\n"
        "<table border=1 width=95%>\n"
        "<tr>\n<th>Message ID</th><th>Date</th><th>Time</th><th>From</th><th>To</th><th>Size</th>"
        "<th>Status</th></tr>\n" +
        row(1, "&quot;Eve&quot; &lt;eve@example.net&gt;", "bob@example.org", "0.5KB", "Sent") +
        row(2, "a&amp;b@example.net", "&lt;script&gt;x&lt;/script&gt;@example.org", "2KB", "Received") +
        "</table></body></html>\n";
    EXPECT_EQ(r.body, expected);
}

TEST_F(MailLogPageTest, ExportWalksTheWholeLogInBatches)
{
    for (int n : {200, 250}) {
        SCOPED_TRACE(n);
        // The log is cleared before each count, so the record count matches n exactly.
        ASSERT_EQ(Send(JsonOf(J(R"({"action": "clear_log"})"))).json, kSuccess);
        AddMany(n);
        for (const char *sort : {"date", "size", "status", "mail_from"}) {
            SCOPED_TRACE(sort);
            HttpResponse r = Send(FormOf(std::string("action=export_log&dir=DESC&sort=") + sort));
            // Every record once, in the order of the pages.
            std::vector<std::string> ids;
            // Finds the start of each data row, takes the escaped id between "&lt;" and "&gt;",
            // and puts the angle brackets back.
            for (size_t at = r.body.find("<tr>\n<td align=\"center\">&lt;"); at != std::string::npos;
                 at = r.body.find("<tr>\n<td align=\"center\">&lt;", at + 1)) {
                const size_t begin = r.body.find("&lt;", at) + 4;
                ids.push_back("<" + r.body.substr(begin, r.body.find("&gt;", begin) - begin) + ">");
            }
            EXPECT_EQ(ids.size(), static_cast<size_t>(n));
            // The export must list the same records in the same order as load_log pages of 90 with
            // the same sort.
            std::vector<std::string> paged;
            for (int start = 0; start < n; start += 90) {
                HttpResponse page = Send(FormOf("action=load_log&limit=90&start=" + std::to_string(start) +
                                                "&dir=DESC&sort=" + sort));
                for (const std::string &id : Ids(page))
                    paged.push_back(id);
            }
            EXPECT_EQ(ids, paged);
            EXPECT_THAT(r.body, testing::EndsWith("</table></body></html>\n"));
        }
    }
}

TEST_F(MailLogPageTest, ClearEmptiesTheLogButKeepsTheStatistics)
{
    AddMany(3);
    // The extra "ignored" key does not stop clear_log, and the load_log that follows gets only the
    // placeholder.
    auto r = Send({JsonOf(J(R"({"action": "clear_log", "ignored": 1})")), FormOf("action=load_log&limit=5")});
    EXPECT_EQ(r[0].json, kSuccess) << r[0].body;
    EXPECT_EQ(r[1].json["total"], 1) << r[1].body;
    EXPECT_TRUE(r[1].json["items"].isObject());
    auto stat = InSandbox([] {
        MailLog log;
        Statistic s;
        // Clearing empties the rows but not the counts: the DAY statistic around kFirst still adds
        // up to the three records.
        ASSERT_EQ(log.getQuantityStatistic(s, kFirst + 3600, DAY), 0);
        uint64_t all = 0;
        for (size_t i = 0; i < s.inbound.size(); ++i)
            all += s.inbound[i] + s.outbound[i] + s.bounce[i];
        EXPECT_EQ(all, 3u);
    });
    EXPECT_EQ(stat.status, 0) << stat.err;
}

TEST_F(MailLogPageTest, StoreThatCannotBeOpened)
{
    // A folder where the database belongs.
    MakeDir(std::string(kPackage) + "/var/maillog.sqlite");
    // With a directory where the database file belongs, the store cannot be opened, so each of the
    // four actions runs into that failure.
    auto r = Send({FormOf("action=load_log&limit=5"), FormOf("action=search_log&limit=5&query=a"),
                   JsonOf(J(R"({"action": "clear_log"})")), FormOf("action=export_log")});
    // The three JSON actions answer a bare failure and log the init error.
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(r[i].json, J(R"({"success": false})")) << r[i].body;
        EXPECT_THAT(r[i].syslog, Contains(HasSubstr("mail log init fail")));
    }
    // The download is still a whole page, with an empty table.
    EXPECT_THAT(r[3].body, HasSubstr("<th>Status</th></tr>\n</table></body></html>\n"));
    EXPECT_THAT(r[3].syslog, Contains(HasSubstr("mail log init fail")));
}

}  // namespace
}  // namespace tavo::test
