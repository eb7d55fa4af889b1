// A run of the mail log collector.
#include "collect.h"

#include <json/reader.h>
#include <json/value.h>
#include <json/writer.h>

#include <memory>
#include <new>
#include <vector>

#include "libpostvane/mail_log.h"
#include "log_source.h"
#include "postfix_log_line.h"
#include "queue_joiner.h"
#include "tavo/log.h"

#undef TAVO_LOG_UNIT
// Sets the unit name under which the TAVO logging macros below report this file's messages.
#define TAVO_LOG_UNIT "postvane-maillog"

namespace maillog {

namespace {

// Records stored per transaction.
constexpr size_t kBatchRecords = 20000;
// A mail whose lines stopped this long before the newest line without a
// "removed" line is forgotten (the queue keeps mail 5 days by default).
constexpr time_t kForgetAfter = 14 * 86400;

// The saved collector state as parsed: the log path it belongs to, the read positions in that
// log's files, and the queue joiner's saved mails.
struct State {
    std::string log;
    std::vector<FilePosition> files;
    Json::Value queue{Json::objectValue};
};

// Empty text means no state has been saved yet, so the defaults stand. A part of the wrong type
// makes the whole state fail.
bool ParseState(const std::string &text, State &state)
{
    if (text.empty())
        return true;
    Json::Value v;
    Json::CharReaderBuilder b;
    std::unique_ptr<Json::CharReader> reader(b.newCharReader());
    std::string errors;
    if (!reader->parse(text.data(), text.data() + text.size(), &v, &errors) || !v.isObject() ||
        !v["log"].isString() || !RestorePositions(v["files"], state.files) || !v["queue"].isObject())
        return false;
    state.log = v["log"].asString();
    state.queue = v["queue"];
    return true;
}

// Compact JSON with no indentation, stored together with each batch of records.
std::string StateText(const std::string &logPath, const std::vector<FilePosition> &files, const QueueJoiner &joiner)
{
    Json::Value v(Json::objectValue);
    v["log"] = logPath;
    v["files"] = SavePositions(files);
    v["queue"] = joiner.Save();
    Json::StreamWriterBuilder w;
    w["indentation"] = "";
    return Json::writeString(w, v);
}

}  // namespace

// The steps run in order: lock out other collectors, load and check the saved state, read new
// lines in batches, prune stale queue entries, store the last batch with the final positions, then
// refresh the sort positions.
int CollectMailLog(MailLog &log, const std::string &logPath, time_t now, CollectStats &stats)
try {
    if (log.error() != 0 || log.lockCollector() != 0)
        return -1;
    std::string text;
    State state;
    if (log.getCollectorState(text) != 0)
        return -1;
    if (!ParseState(text, state)) {
        // Reading again from the start would store records twice.
        TAVO_LOGERR("The collector's saved state is broken; clear the mail log to start anew");
        return -1;
    }
    QueueJoiner joiner;
    if (!joiner.Restore(state.queue)) {
        TAVO_LOGERR("The collector's saved queue is broken; clear the mail log to start anew");
        return -1;
    }
    // Positions in another log file say nothing about this one.
    std::vector<FilePosition> files = state.log == logPath ? state.files : std::vector<FilePosition>{};

    LogClock clock(now);
    std::vector<MailLogInfo> records;
    time_t newest = 0;
    bool stored = true;
    // Records and the state at the given positions go to the store in one call. The records are
    // cleared only on success, and stored tells afterwards whether a stop came from storing rather
    // than reading.
    auto store = [&](const std::vector<FilePosition> &at) {
        if (log.addCollected(records, StateText(logPath, at, joiner)) != 0) {
            stored = false;
            return false;
        }
        stats.records += static_cast<long long>(records.size());
        records.clear();
        return true;
    };
    const bool read = ReadNewLines(
        logPath, files,
        [&](std::string_view line) {
            ++stats.lines;
            PostfixLine p;
            if (!ParsePostfixLine(line, clock, p))
                return;
            // Log time, not wall time, drives pruning, so an old log replayed late is not pruned
            // wholesale.
            newest = std::max(newest, p.time);
            joiner.Feed(p, records);
        },
        [&](const std::vector<FilePosition> &at) { return records.size() < kBatchRecords || store(at); });
    if (!read || !stored) {
        TAVO_LOGERR("Mail log collection stopped after %lld records", stats.records);
        return -1;
    }
    // newest stays 0 when no line parsed, and the check keeps the subtraction from going below
    // zero. For newest 1,700,000,000, mails last seen before 1,698,790,400 are dropped.
    if (newest > kForgetAfter)
        joiner.Prune(newest - kForgetAfter);
    // This store runs even with no records, so the final positions and queue state are saved.
    if (!store(files))
        return -1;
    // Deep pages stay fast with the new records in their sort orders.
    if (log.updatePositions() != 0)
        TAVO_LOGERR("Mail log positions not updated");
    return 0;
} catch (const std::bad_alloc &) {
    TAVO_LOGERR("Out of memory");
    return -1;
}

}  // namespace maillog
