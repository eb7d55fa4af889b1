/*
 * Tests QueueJoiner, which takes parsed Postfix lines one at a time and, per queue id, gathers the
 * sender, size and message id that earlier lines give. It emits one record per recipient when that
 * recipient's final result appears. The Join helper feeds lines one second apart, so a record's
 * time shows which line produced it. The tests also cover expiry, pruning, and carrying pending
 * mails to a later run through Save and Restore.
 */
#include "queue_joiner.h"

#include <gtest/gtest.h>
#include <json/reader.h>

#include <sstream>
#include <string>
#include <vector>

namespace maillog {
namespace {

constexpr time_t kNow = 1797277800;

// The lines of a log, each "SERVICE QUEUEID: TEXT"; the Nth line is N
// seconds after kNow.
std::vector<MailLogInfo> Join(QueueJoiner &joiner, const std::vector<std::string> &lines)
{
    std::vector<MailLogInfo> out;
    // t is incremented before use, so the Nth line gets kNow + N.
    time_t t = kNow;
    for (const std::string &l : lines) {
        // Each line needs a space and ": ", and the queue id is what lies between them.
        const size_t space = l.find(' '), colon = l.find(": ");
        PostfixLine p;
        p.time = ++t;
        p.service = std::string_view(l).substr(0, space);
        p.queueId = std::string_view(l).substr(space + 1, colon - space - 1);
        p.text = std::string_view(l).substr(colon + 2);
        joiner.Feed(p, out);
    }
    return out;
}

struct Expected {
    const char *queueId;
    MailStatus status;
    const char *from, *to, *messageId;
    int size;
    time_t time;
};

void ExpectRecords(const std::vector<MailLogInfo> &got, const std::vector<Expected> &expected)
{
    // The count is asserted first so the indexed checks never read past got.
    ASSERT_EQ(got.size(), expected.size());
    for (size_t i = 0; i < got.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(got[i].strQueueID, expected[i].queueId);
        EXPECT_EQ(got[i].status, expected[i].status);
        EXPECT_EQ(got[i].strMailFrom, expected[i].from);
        EXPECT_EQ(got[i].strMailTo, expected[i].to);
        EXPECT_EQ(got[i].strMessageID, expected[i].messageId);
        EXPECT_EQ(got[i].mailSize, expected[i].size);
        EXPECT_EQ(got[i].log_time, expected[i].time);
    }
}

TEST(QueueJoinerTest, OneRecordPerFinalResultOfARecipient)
{
    QueueJoiner j;
    auto records = Join(j, {
        // Received for two local users, one of them unknown.
        "smtpd A1: client=mx.example.net[192.0.2.7]",
        "cleanup A1: message-id=<1@example.net>",
        "qmgr A1: from=<ann@example.net>, size=2048, nrcpt=2 (queue active)",
        "local A1: to=<alice@nas.local>, relay=local, delay=0.1, dsn=2.0.0, status=sent (delivered to mailbox)",
        "local A1: to=<nobody@nas.local>, relay=local, dsn=5.1.1, status=bounced (unknown user: \"nobody\")",
        "bounce A1: sender non-delivery notification: B2",
        "qmgr A1: removed",
        // Sent out; deferred once, then delivered: re-sent.
        "pickup C3: uid=0 from=<root>",
        "cleanup C3: message-id=<3@nas.local>",
        "qmgr C3: from=<root@nas.local>, size=300, nrcpt=2 (queue active)",
        "smtp C3: to=<x@example.org>, relay=none, delay=30, dsn=4.4.1, status=deferred (connect refused)",
        "smtp C3: to=<y@example.org>, relay=mx[192.0.2.1]:25, dsn=2.0.0, status=sent (250 ok)",
        "qmgr C3: from=<root@nas.local>, size=300, nrcpt=1 (queue active)",
        "smtp C3: to=<x@example.org>, relay=mx[192.0.2.1]:25, dsn=2.0.0, status=sent (250 ok)",
        "qmgr C3: removed",
        // The notification, from the null sender.
        "cleanup B2: message-id=<2@nas.local>",
        "qmgr B2: from=<>, size=4000, nrcpt=1 (queue active)",
        "smtp B2: to=<ann@example.net>, relay=mx[192.0.2.8]:25, status=sent (250 ok)",
        "qmgr B2: removed",
    });
    ExpectRecords(records, {
        {"A1", STATUS_RECEIVE, "ann@example.net", "alice@nas.local", "<1@example.net>", 2048, kNow + 4},
        {"A1", STATUS_BOUNCE, "ann@example.net", "nobody@nas.local", "<1@example.net>", 2048, kNow + 5},
        {"C3", STATUS_SENT, "root@nas.local", "y@example.org", "<3@nas.local>", 300, kNow + 12},
        {"C3", STATUS_RESENT, "root@nas.local", "x@example.org", "<3@nas.local>", 300, kNow + 14},
        {"B2", STATUS_SENT, "MAILER-DAEMON", "ann@example.net", "<2@nas.local>", 4000, kNow + 18},
    });
    EXPECT_EQ(j.Pending(), 0u);
}

TEST(QueueJoinerTest, ExpiredMailBouncesEveryRecipientStillWaiting)
{
    QueueJoiner j;
    auto records = Join(j, {
        "qmgr E5: from=<a@nas.local>, size=10, nrcpt=2 (queue active)",
        "smtp E5: to=<p@example.org>, status=deferred (timeout)",
        "smtp E5: to=<q@example.org>, status=deferred (timeout)",
        "smtp E5: to=<q@example.org>, status=deferred (timeout)",
        "qmgr E5: from=<a@nas.local>, status=expired, returned to sender",
        "qmgr E5: removed",
        // Expired with nothing known of its recipients.
        "qmgr F6: from=<b@nas.local>, status=expired, returned to sender",
        // Lines that make no record: deferred only, unknown services,
        // results without a recipient.
        "smtp G7: to=<r@example.org>, status=deferred (timeout)",
        "smtpd G7: client=x",
        "anvil G7: to=<r@example.org>, status=sent",
        "smtp G7: status=sent",
    });
    // The expiry line, the fifth, bounces each recipient still deferred once, though q was
    // deferred twice. Without a cleanup line the message id stays empty. F6 has no known
    // recipient, so it gets a single bounce with an empty address and size 0.
    ExpectRecords(records, {
        {"E5", STATUS_BOUNCE, "a@nas.local", "p@example.org", "", 10, kNow + 5},
        {"E5", STATUS_BOUNCE, "a@nas.local", "q@example.org", "", 10, kNow + 5},
        {"F6", STATUS_BOUNCE, "b@nas.local", "", "", 0, kNow + 7},
    });
    EXPECT_EQ(j.Pending(), 2u);  // F6 and G7 wait for their "removed"
    // F6 was last seen at kNow + 7 and G7 at kNow + 11, and pruning at kNow + 8 leaves one of
    // them.
    j.Prune(kNow + 8);
    EXPECT_EQ(j.Pending(), 1u);
}

TEST(QueueJoinerTest, WhatIsKnownCarriesOverToTheNextRun)
{
    QueueJoiner first;
    EXPECT_TRUE(Join(first, {
                             "cleanup D4: message-id=<4@example.net>",
                             "qmgr D4: from=<ann@example.net>, size=99999999999, nrcpt=1 (queue active)",
                             "smtp D4: to=<x@example.org>, status=deferred (timeout)",
                         })
                    .empty());
    const Json::Value saved = first.Save();
    QueueJoiner next;
    ASSERT_TRUE(next.Restore(saved));
    EXPECT_EQ(next.Save(), saved);
    // Only the result line is fed to next. The sender, message id and earlier deferral come from
    // the restored state, which makes the record STATUS_RESENT at kNow + 1.
    ExpectRecords(Join(next, {"smtp D4: to=<x@example.org>, status=sent (250 ok)"}),
                  {{"D4", STATUS_RESENT, "ann@example.net", "x@example.org", "<4@example.net>", INT32_MAX, kNow + 1}});

    // The broken states are a top-level array, an entry that is not an object, an entry missing
    // fields, and a deferred list holding a number.
    for (const char *broken : {R"([])", R"({"D4": 1})", R"({"D4": {"message_id": "x"}})",
                               R"({"D4": {"message_id": "", "sender": "", "size": 1, "seen": 1, "deferred": [1]}})"}) {
        SCOPED_TRACE(broken);
        Json::Value v;
        std::string errors;
        std::istringstream in(broken);
        ASSERT_TRUE(Json::parseFromStream(Json::CharReaderBuilder(), in, &v, &errors));
        QueueJoiner j;
        // Restoring the good state first leaves one mail pending, and a failed Restore must clear
        // it rather than keep it.
        ASSERT_TRUE(j.Restore(saved));
        EXPECT_FALSE(j.Restore(v));
        EXPECT_EQ(j.Pending(), 0u);
    }
}

}  // namespace
}  // namespace maillog
