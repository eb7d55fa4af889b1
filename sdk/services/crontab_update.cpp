// Editing the system crontab by command and waking the cron daemon.
#include <errno.h>
#include <signal.h>
#include <sys/stat.h>
#include <syslog.h>

#include <string>
#include <vector>

#include "core/internal/api_guard.h"
#include "core/internal/file_rewrite.h"
#include "services/internal/crontab.h"
#include "tavo/fileutil.h"
#include "tavo/log.h"
#include "tavo/proc.h"
#include "tavo/schedule.h"

namespace tavo {

namespace {

// "%s (%d) Failed to <what> line in crontab (0x%x)" with the current code.
#define CRONTAB_LOG_FAILED(what) \
    syslog(LOG_ERR, "%s (%d) Failed to " what " line in crontab (0x%x)", TAVO_LOG_UNIT, __LINE__, \
           static_cast<unsigned>(TLIBCErrGet()))

// Rejecting line breaks keeps one call from writing more than one crontab entry.
bool HasLineBreak(std::string_view text)
{
    return text.find_first_of("\r\n") != std::string_view::npos;
}

}  // namespace

// Finds the first line whose command equals command, then removes it, replaces it, or appends
// line. Append skips the search, so it can add a duplicate. A missing file reads as an empty
// table.
bool CrontabChangeLine(std::string_view command, std::string_view line, CrontabChange how)
{
    FileRewrite rw(TAVO_CRONTAB);
    std::vector<std::string> lines;
    if (!rw.Open() && !rw.Missing()) {
        CRONTAB_LOG_FAILED("get");
        return false;
    }
    if (!rw.Missing() && !rw.ReadLines(lines)) {
        CRONTAB_LOG_FAILED("get");
        return false;
    }
    auto found = lines.end();
    // Only the first matching line is touched, and later duplicates stay.
    if (how != CrontabChange::Append) {
        for (auto it = lines.begin(); it != lines.end(); ++it) {
            if (CrontabLineIsFor(*it, command)) {
                found = it;
                break;
            }
        }
    }
    const bool replaced = found != lines.end();
    if (how == CrontabChange::Remove) {
        // Having nothing to remove counts as success, also when the file does not exist.
        if (!replaced)
            return chmod(TAVO_CRONTAB, 0644) == 0 || errno == ENOENT;
        lines.erase(found);
    } else if (replaced) {
        *found = std::string(line) + "\n";
    } else {
        // A last line without its newline is ended first, so that the new
        // line never joins it.
        if (!lines.empty() && lines.back().back() != '\n')
            lines.back() += '\n';
        lines.push_back(std::string(line) + "\n");
    }
    // The logged word names the change that failed.
    if (!rw.CommitLines(lines)) {
        if (how == CrontabChange::Remove)
            CRONTAB_LOG_FAILED("remove");
        else if (replaced)
            CRONTAB_LOG_FAILED("set");
        else
            CRONTAB_LOG_FAILED("add");
        return false;
    }
    // The cron daemon ignores a table that others may write.
    chmod(TAVO_CRONTAB, 0644);
    return true;
}

void CrondWake()
{
    // Without the pid file there is no process to signal, and this is not an error.
    if (!TLIBCFileExist(TAVO_CROND_PID_FILE))
        return;
    // A failed signal is only logged, so the caller still sees success.
    if (TLIBCProcSignalByPidFile(TAVO_CROND_PID_FILE, SIGHUP) != 0)
        syslog(LOG_ERR, "%s (%d) Failed to hup crond", TAVO_LOG_UNIT, __LINE__);
}

}  // namespace tavo

extern "C" {

// A null szLine removes the command's line; otherwise the line replaces it or is appended. Only
// fWake equal to 1 signals cron. Returns 0 or -1.
int TAVOCrontabUpdate(const char *szCommand, const char *szLine, int fWake)
{
    if (!szCommand || !*szCommand || (szLine && tavo::HasLineBreak(szLine))) {
        TAVO_SETERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    return tavo::CallNoThrow(-1, [&] {
        // Set, not Append, so that an existing line for the command is replaced rather than
        // duplicated.
        auto how = szLine ? tavo::CrontabChange::Set : tavo::CrontabChange::Remove;
        if (!tavo::CrontabChangeLine(szCommand, szLine ? szLine : "", how))
            return -1;
        if (fWake == 1)
            tavo::CrondWake();
        return 0;
    });
}

int TAVOScheduleRemove(const char *szCommand)
{
    if (!szCommand) {
        TAVO_SETERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    // The wake makes cron drop the job without waiting.
    if (TAVOCrontabUpdate(szCommand, nullptr, 1) != 0) {
        TAVO_FLASHLOG_AS("TAVOScheduleRemove", "fail to remove schedule to /etc/crontab");
        return -1;
    }
    return 0;
}

}  // extern "C"
