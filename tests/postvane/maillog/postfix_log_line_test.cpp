/*
 * Tests ParsePostfixLine and PostfixField. ParsePostfixLine splits a syslog line from a Postfix
 * service into time, service, queue id and text, using a LogClock fixed at kNow. PostfixField
 * pulls one name=value field out of that text. The fixture pins TZ to UTC so that zoneless stamps
 * read as UTC, then restores whatever TZ the process had.
 */
#include "postfix_log_line.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

namespace maillog {
namespace {

// 2026-12-14 19:50:00 UTC.
constexpr time_t kNow = 1797277800;

class PostfixLogLineTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // An unset TZ is remembered as unset, so TearDown unsets it again rather than setting it
        // to empty.
        const char *tz = std::getenv("TZ");
        savedTz_ = tz ? tz : "";
        hadTz_ = tz != nullptr;
        setenv("TZ", "UTC", 1);
        tzset();
    }
    void TearDown() override
    {
        if (hadTz_)
            setenv("TZ", savedTz_.c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }
    std::string savedTz_;
    bool hadTz_ = false;
};

TEST_F(PostfixLogLineTest, LinesOfPostfixServicesAboutQueueEntries)
{
    // ok says whether the line is accepted; the other fields are checked only for accepted lines.
    struct Case {
        const char *line;
        bool ok;
        time_t time;
        const char *service, *queueId, *text;
    };
    // Classic stamps have no year. Row two is 13 days and 19:50 before now: 13 * 86400 + 19 * 3600
    // + 50 * 60 = 13 * 86400 + 71400 seconds. A stamp 23:10 ahead of now, kNow + 83400, still
    // counts as this year. An ISO stamp carries its offset: 19:50 at +01:00 is kNow - 3600. The
    // service is the last part of the program path, so postfix-out/submission/smtpd gives smtpd.
    const Case cases[] = {
        {"Dec 14 19:49:58 nas postfix/smtpd[812]: 4F2C31A2B3: client=localhost[127.0.0.1]", true, kNow - 2,
         "smtpd", "4F2C31A2B3", "client=localhost[127.0.0.1]"},
        {"Dec  1 00:00:00 nas postfix/qmgr[90]: 4F2C31A2B3: removed", true, kNow - 13 * 86400 - 71400, "qmgr",
         "4F2C31A2B3", "removed"},
        // A stamp more than a day ahead of now is last year's.
        {"Dec 31 23:59:59 nas postfix/qmgr[90]: ABCDEF1: removed", true, 1767225599, "qmgr", "ABCDEF1", "removed"},
        {"Dec 15 19:00:00 nas postfix/qmgr[90]: ABCDEF1: removed", true, kNow + 83400, "qmgr", "ABCDEF1", "removed"},
        {"2026-12-14T19:50:00.123456+01:00 nas postfix/smtp[7]: 4YzB1x2JmGzq8: to=<a@b>, status=sent (ok)", true,
         kNow - 3600, "smtp", "4YzB1x2JmGzq8", "to=<a@b>, status=sent (ok)"},
        {"2026-12-14T19:50:00Z nas postfix-out/submission/smtpd[7]: 4F2C31A2B3: client=x", true, kNow, "smtpd",
         "4F2C31A2B3", "client=x"},
        // The program right after the stamp, as a local syslog datagram has it.
        {"Dec 14 19:50:00 postfix/local[5]: 4F2C31A2B3: to=<u@x>, status=sent", true, kNow, "local", "4F2C31A2B3",
         "to=<u@x>, status=sent"},
        {"Dec 14 19:50:00 nas postfix/smtpd[812]: NOQUEUE: reject: RCPT from x", false, 0, "", "", ""},
        {"Dec 14 19:50:00 nas postfix/smtpd[812]: connect from localhost[127.0.0.1]", false, 0, "", "", ""},
        {"Dec 14 19:50:00 nas dovecot[812]: 4F2C31A2B3: something", false, 0, "", "", ""},
        {"Dec 14 19:50:00 nas postfixish[812]: 4F2C31A2B3: something", false, 0, "", "", ""},
        {"Dec 14 19:50:00 nas postfix/[812]: 4F2C31A2B3: something", false, 0, "", "", ""},
        {"Dec 14 19:50:00 nas postfix/qmgr[90]: 4F2C-31A2: removed", false, 0, "", "", ""},
        {"Dez 14 19:50:00 nas postfix/qmgr[90]: 4F2C31A2B3: removed", false, 0, "", "", ""},
        {"Dec 32 19:50:00 nas postfix/qmgr[90]: 4F2C31A2B3: removed", false, 0, "", "", ""},
        {"Dec 14 24:50:00 nas postfix/qmgr[90]: 4F2C31A2B3: removed", false, 0, "", "", ""},
        {"2026-13-14T19:50:00Z nas postfix/qmgr[90]: 4F2C31A2B3: removed", false, 0, "", "", ""},
        {"2026-12-14T19:50:00+0100 nas postfix/qmgr[90]: 4F2C31A2B3: removed", false, 0, "", "", ""},
        {"Dec 14 19:50:00 nas", false, 0, "", "", ""},
        {"", false, 0, "", "", ""},
        {"Dec 14 19:50:00 nas postfix/qmgr[90: 4F2C31A2B3: removed", false, 0, "", "", ""},
    };
    LogClock clock(kNow);
    // Refused lines include ones without a queue id (NOQUEUE, connect from), other programs or
    // postfixish, an empty service, and a hyphen in the id. So are a bad month, day or hour, an
    // offset without its colon, nothing after the host, an empty line and an unclosed pid bracket.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.line);
        PostfixLine p;
        ASSERT_EQ(ParsePostfixLine(c.line, clock, p), c.ok);
        if (!c.ok)
            continue;
        EXPECT_EQ(p.time, c.time);
        EXPECT_EQ(p.service, c.service);
        EXPECT_EQ(p.queueId, c.queueId);
        EXPECT_EQ(p.text, c.text);
    }
}

TEST_F(PostfixLogLineTest, FieldsOfTheText)
{
    // The text holds a quoted local part with a space, plus a parenthesized reply that itself
    // contains '>' and "queued as 7F".
    const std::string_view text =
        "to=<\"a b\"@example.org>, orig_to=<alias@example.org>, relay=mx[192.0.2.1]:25, delay=1.2, "
        "dsn=2.0.0, status=sent (250 2.0.0 Ok: queued as 7F>)";
    struct Case {
        const char *name;
        bool found;
        const char *value;
    };
    const Case cases[] = {
        {"to", true, "\"a b\"@example.org"},
        {"orig_to", true, "alias@example.org"},
        {"relay", true, "mx[192.0.2.1]:25"},
        {"status", true, "sent"},
        {"dsn", true, "2.0.0"},
        {"from", false, ""},
        {"o", false, ""},
        {"queued as 7F", false, ""},
    };
    // Values come without their angle brackets and end before ", " or " (". A name must match a
    // whole key, so "o" finds nothing, and words inside the parentheses are not fields.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::string_view value;
        ASSERT_EQ(PostfixField(text, c.name, value), c.found);
        if (c.found) {
            EXPECT_EQ(value, c.value);
        }
    }
    std::string_view value;
    // Empty brackets and an empty value after '=' still count as found, with an empty value. An
    // unclosed bracket yields what follows it.
    ASSERT_TRUE(PostfixField("from=<>, size=3, nrcpt=1 (queue active)", "from", value));
    EXPECT_EQ(value, "");
    ASSERT_TRUE(PostfixField("from=<a@b", "from", value));  // cut short
    EXPECT_EQ(value, "a@b");
    ASSERT_TRUE(PostfixField("size=", "size", value));
    EXPECT_EQ(value, "");
}

}  // namespace
}  // namespace maillog
