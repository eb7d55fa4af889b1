// Recording an event.
#include <errno.h>
#include <sys/stat.h>

#include <ctime>

#include "core/internal/api_guard.h"
#include "core/internal/utf8_prefix.h"
#include "services/internal/event_log.h"
#include "tavo/eventlog.h"
#include "tavo/log.h"

#undef TAVO_LOG_UNIT
#define TAVO_LOG_UNIT "log_set1"

namespace tavo {

namespace {

// Null arguments are stored empty and empty ones as one blank. Each is cut
// to what the record's 16-bit length leaves after the texts before it.
std::array<std::string, 4> RecordArguments(const char *const (&rgsz)[4], size_t cbLeft)
{
    std::array<std::string, 4> args;
    for (size_t i = 0; i < args.size(); ++i) {
        std::string_view arg = !rgsz[i] ? "" : !*rgsz[i] ? " " : rgsz[i];
        args[i] = std::string(Utf8Prefix(arg, cbLeft));
        // Each kept argument shrinks cbLeft, so later arguments get only what earlier ones left; a
        // long first argument can leave the rest empty.
        cbLeft -= args[i].size();
    }
    return args;
}

// Checks the class, settles the size limit, appends the built record to the kind's file and, when
// forwarding is on, sends the rendered text to syslog; -1 with the error set on any failure.
int LogSet(int logClass, int level, uint32_t code, const char *const (&rgszArgs)[4])
{
    if (logClass < TAVOLOG_CLASS_SYS || logClass > TAVOLOG_CLASS_SUR) {
        TAVO_LOGERR("logclass error!");
        TAVO_SETERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    // Management events go to the system log, under its size limit.
    const EventLogKind *kind = EventLogKindFind(logClass == TAVOLOG_CLASS_MAN ? TAVOLOG_CLASS_SYS : logClass);
    if (!kind) {
        TAVO_SETERR(ERR_BAD_PARAMETERS);
        return -1;
    }

    // The kind's default limit holds unless an existing configuration file names one for the kind.
    uint32_t limit = kind->defaultLimit;
    struct stat st;
    // A missing configuration file is created first and the default limit applied; if creation
    // fails, nothing is recorded.
    if (stat(TAVO_EVENTLOG_CONF, &st) != 0) {
        if (!EventLogConfCreate())
            return -1;
        TAVOLogChangeSize(limit, kind->kind);
    } else {
        if (logClass != TAVOLOG_CLASS_SYS && logClass != TAVOLOG_CLASS_MAN)
            TAVO_SYSLOG(LOG_INFO, "TAVO : log file %s opened", TAVO_EVENTLOG_CONF);
        // With no configured limit, the default stays and TAVOLogChangeSize is not called.
        if (std::optional<uint32_t> configured = EventLogConfLimit(*kind)) {
            limit = *configured;
            TAVOLogChangeSize(limit, kind->kind);
        }
    }
    const std::string file = EventLogConfFile(*kind);

    const std::string source(Utf8Prefix(program_invocation_short_name, kEventSourceMax));
    const std::string user = EventLogUserName();
    const std::array<std::string, 4> args =
        RecordArguments(rgszArgs, kEventRecordMax - kEventRecordFixed - source.size() - user.size());
    const std::string record =
        EventRecordBuild(level, static_cast<uint32_t>(time(nullptr)), code, source, user, args);
    // The record is stored before forwarding, so a failed forward returns -1 with the record
    // already written.
    if (!EventLogWriteRecord(file.c_str(), record, limit))
        return -1;

    if (EventLogForwardingOn()) {
        // The same cut arguments as in the stored record are rendered, from the "enu" texts.
        std::optional<std::string> text = EventTextRender(code, "enu", args);
        if (!text) {
            TAVO_LOGERR("Fail to convert event key.");
            TAVO_SETERR(ERR_KEY_NOT_FOUND);
            return -1;
        }
        // The caller's own class is passed here, even for a management event whose record went to
        // the system file.
        if (!EventSyslogSend(logClass, level, *text)) {
            TAVO_LOGERR("Fail to send syslog to remote server.");
            TAVO_SETERR(ERR_SERVER_UNREACHABLE);
            return -1;
        }
    }
    return 0;
}

}  // namespace

}  // namespace tavo

extern "C" int TAVOLogSet1(int logClass, int level, uint32_t eventCode, const char *szArg1, const char *szArg2,
                           const char *szArg3, const char *szArg4)
{
    const char *const rgszArgs[4] = {szArg1, szArg2, szArg3, szArg4};
    // LogSet runs under CallNoThrow with -1 as the fallback result.
    return tavo::CallNoThrow(-1, [&] { return tavo::LogSet(logClass, level, eventCode, rgszArgs); });
}
