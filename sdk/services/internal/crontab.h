// The system crontab as the scheduled-task service reads and edits it.
#ifndef TAVO_SERVICES_INTERNAL_CRONTAB_H
#define TAVO_SERVICES_INTERNAL_CRONTAB_H

#include <optional>
#include <string>
#include <string_view>

#include "tavo/schedule.h"

namespace tavo {

// The seven fields of a schedule line; command is the rest of the line
// after the user field, blanks inside kept, trailing blanks dropped.
struct CrontabFields {
    std::string_view minute, hours, monthDay, month, weekDays, user, command;
};

// The fields of a line (with or without its newline); none for blank and
// comment lines, "@" shortcuts, settings and lines of fewer than seven
// fields.
std::optional<CrontabFields> CrontabParseLine(std::string_view line);
// True when the line schedules exactly this command (trailing blanks of
// either aside).
bool CrontabLineIsFor(std::string_view line, std::string_view command);
// The line of a checked schedule, without a newline.
std::string CrontabFormatLine(const TAVOSCHEDULE &schedule);

enum class CrontabChange {
    Set,     // replace the first line of the command, or append
    Append,  // append, whatever is there
    Remove,  // drop the first line of the command (none is no failure)
};
// Rewrites the crontab with the change and sets its mode to 0644; a
// missing crontab counts as empty. Failures are logged as
// "Failed to <get|add|set|remove> line in crontab (0x%x)".
bool CrontabChangeLine(std::string_view command, std::string_view line, CrontabChange how);
// Sends the cron daemon a hang-up when its pid file is a regular file;
// a failure is logged, never returned.
void CrondWake();

}  // namespace tavo

#endif
