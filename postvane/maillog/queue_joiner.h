/* Joins the log lines of one queue entry into mail log records. A mail
 * goes through the services in turn:
 *
 *   smtpd    QID: client=host[addr]           (or pickup: uid=0 from=<a>)
 *   cleanup  QID: message-id=<id>
 *   qmgr     QID: from=<sender>, size=512, nrcpt=2 (queue active)
 *   smtp     QID: to=<rcpt>, relay=..., status=sent|deferred|bounced (...)
 *   local    QID: to=<rcpt>, relay=local, ..., status=sent (delivered to mailbox)
 *   qmgr     QID: from=<sender>, status=expired, returned to sender
 *   qmgr     QID: removed
 *
 * Every final delivery result of a recipient is one record: delivered
 * into a local mailbox is received mail, delivered elsewhere sent mail
 * (re-sent when that recipient was deferred before), a bounce or an
 * expired entry a bounced mail. What is known of an entry lives until
 * its "removed" line, also across runs (Save, Restore). */
#ifndef POSTVANE_MAILLOG_QUEUE_JOINER_H
#define POSTVANE_MAILLOG_QUEUE_JOINER_H

#include <json/value.h>

#include <ctime>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "libpostvane/types.h"
#include "postfix_log_line.h"

namespace maillog {

class QueueJoiner {
public:
    /* Takes one line; the records it completes are appended to out. */
    void Feed(const PostfixLine &line, std::vector<MailLogInfo> &out);
    /* Forgets entries without a line since before cutoff (their "removed"
     * line was never seen). */
    void Prune(time_t cutoff);
    /* The entries as a JSON object, and back; Restore of a broken value
     * is false and leaves no entry. */
    Json::Value Save() const;
    bool Restore(const Json::Value &all);
    size_t Pending() const { return entries_.size(); }

private:
    struct Entry {
        std::string messageId;
        std::string sender;
        long long size = 0;
        std::set<std::string> deferred;  // recipients still waiting
        time_t seen = 0;
    };
    void Deliver(const PostfixLine &line, Entry &e, std::vector<MailLogInfo> &out);
    void Expire(const PostfixLine &line, Entry &e, std::vector<MailLogInfo> &out);
    static MailLogInfo Record(const PostfixLine &line, const Entry &e, std::string recipient, MailStatus status);

    std::unordered_map<std::string, Entry> entries_;
};

}  // namespace maillog

#endif
