// Joining the log lines of queue entries into records.
#include "queue_joiner.h"

#include <algorithm>
#include <climits>

namespace maillog {

namespace {

// Services that deliver into a mailbox of this server.
bool DeliversLocally(std::string_view service)
{
    // Delivery by these services is recorded as received mail in Deliver, even when the recipient
    // was deferred before.
    return service == "local" || service == "virtual" || service == "lmtp" || service == "pipe";
}

// Services that report a delivery result with "to=<...>, ..., status=".
bool Delivers(std::string_view service)
{
    return DeliversLocally(service) || service == "smtp" || service == "relay" || service == "error" ||
           service == "retry" || service == "discard";
}

// Without a status field this is an empty view, which matches none of the compared statuses.
std::string_view Status(std::string_view text)
{
    std::string_view status;
    PostfixField(text, "status", status);
    return status;
}

}  // namespace

void QueueJoiner::Feed(const PostfixLine &line, std::vector<MailLogInfo> &out)
{
    // The id is copied because the line's views die with the line, while the entry outlives it.
    const std::string id(line.queueId);
    // The entry is dropped without records, and erasing an id never seen does nothing.
    if (line.text == "removed") {
        entries_.erase(id);
        return;
    }
    // operator[] creates the entry on the first line of an id, whichever service wrote it.
    Entry &e = entries_[id];
    // Every line refreshes seen, which Prune compares against its cutoff.
    e.seen = line.time;
    std::string_view value;
    if (line.service == "cleanup" && line.text.substr(0, 11) == "message-id=") {
        e.messageId.assign(line.text.substr(11));
    } else if (line.service == "qmgr" && PostfixField(line.text, "from", value)) {
        e.sender.assign(value);
        std::string_view size;
        if (PostfixField(line.text, "size", size)) {
            long long n = 0;
            // The digits are read up to the first non-digit, and reading stops once n passes
            // INT32_MAX, so it cannot overflow; Record clamps the result, and "512" gives 512.
            for (char c : size) {
                if (c < '0' || c > '9' || n > INT32_MAX)
                    break;
                n = n * 10 + (c - '0');
            }
            e.size = n;
        }
        // An expired line also carries from=, so it first updates the sender above.
        if (Status(line.text) == "expired")
            Expire(line, e, out);
    } else if (Delivers(line.service) && PostfixField(line.text, "to", value)) {
        Deliver(line, e, out);
    }
}

MailLogInfo QueueJoiner::Record(const PostfixLine &line, const Entry &e, std::string recipient, MailStatus status)
{
    MailLogInfo m;
    m.strMessageID = e.messageId;
    m.strQueueID.assign(line.queueId);
    m.log_time = line.time;
    localtime_r(&m.log_time, &m.date);
    m.mailSize = static_cast<int32_t>(std::min<long long>(e.size, INT32_MAX));
    m.status = status;
    m.strMailTo = std::move(recipient);
    // The null sender of notifications, as the queue listing names it.
    m.strMailFrom = e.sender.empty() ? "MAILER-DAEMON" : e.sender;
    return m;
}

void QueueJoiner::Deliver(const PostfixLine &line, Entry &e, std::vector<MailLogInfo> &out)
{
    std::string_view to;
    PostfixField(line.text, "to", to);
    std::string recipient(to);
    const std::string_view status = Status(line.text);
    // A deferred recipient gets no record yet; its later final result looks it up here.
    if (status == "deferred") {
        e.deferred.insert(std::move(recipient));
        return;
    }
    // The recipient is removed on any status other than deferred, and sent or bounced makes a
    // record. After a deferral, sent by smtp is STATUS_RESENT, while sent by local is
    // STATUS_RECEIVE.
    const bool wasDeferred = e.deferred.erase(recipient) > 0;
    if (status == "sent") {
        const MailStatus s = DeliversLocally(line.service) ? STATUS_RECEIVE : wasDeferred ? STATUS_RESENT : STATUS_SENT;
        out.push_back(Record(line, e, std::move(recipient), s));
    } else if (status == "bounced") {
        out.push_back(Record(line, e, std::move(recipient), STATUS_BOUNCE));
    }
}

void QueueJoiner::Expire(const PostfixLine &line, Entry &e, std::vector<MailLogInfo> &out)
{
    // Returned to the sender: every recipient still waiting bounced.
    if (e.deferred.empty())
        out.push_back(Record(line, e, std::string(), STATUS_BOUNCE));
    for (const std::string &recipient : e.deferred)
        out.push_back(Record(line, e, recipient, STATUS_BOUNCE));
    // Clearing keeps a repeated expired line from bouncing the same recipients again; the entry
    // itself stays until "removed".
    e.deferred.clear();
}

void QueueJoiner::Prune(time_t cutoff)
{
    // erase returns the next iterator, which keeps the walk valid while entries are removed.
    for (auto it = entries_.begin(); it != entries_.end();) {
        if (it->second.seen < cutoff)
            it = entries_.erase(it);
        else
            ++it;
    }
}

Json::Value QueueJoiner::Save() const
{
    Json::Value all(Json::objectValue);
    for (const auto &[id, e] : entries_) {
        Json::Value v(Json::objectValue);
        v["message_id"] = e.messageId;
        v["sender"] = e.sender;
        // Stored as Int64 so that Restore's isInt64 checks accept the saved value.
        v["size"] = static_cast<Json::Int64>(e.size);
        v["seen"] = static_cast<Json::Int64>(e.seen);
        v["deferred"] = Json::Value(Json::arrayValue);
        for (const std::string &r : e.deferred)
            v["deferred"].append(r);
        all[id] = v;
    }
    return all;
}

bool QueueJoiner::Restore(const Json::Value &all)
{
    // Clearing first means a success replaces the earlier entries instead of merging with them,
    // and a failure leaves none.
    entries_.clear();
    if (!all.isObject())
        return false;
    for (const std::string &id : all.getMemberNames()) {
        const Json::Value &v = all[id];
        // Each field must be present with its type, or the whole restore fails.
        if (!v.isObject() || !v["message_id"].isString() || !v["sender"].isString() || !v["size"].isInt64() ||
            !v["seen"].isInt64() || !v["deferred"].isArray()) {
            entries_.clear();
            return false;
        }
        Entry e;
        e.messageId = v["message_id"].asString();
        e.sender = v["sender"].asString();
        e.size = v["size"].asInt64();
        e.seen = static_cast<time_t>(v["seen"].asInt64());
        for (const Json::Value &r : v["deferred"]) {
            if (!r.isString()) {
                entries_.clear();
                return false;
            }
            e.deferred.insert(r.asString());
        }
        entries_[id] = std::move(e);
    }
    return true;
}

}  // namespace maillog
