// Reading a command's schedule back from its crontab line.
#include <errno.h>
#include <syslog.h>
#include <unistd.h>

#include <charconv>
#include <cstring>
#include <optional>
#include <string>

#include "core/internal/api_guard.h"
#include "core/internal/line_reader.h"
#include "services/internal/crontab.h"
#include "tavo/log.h"
#include "tavo/schedule.h"

namespace {

constexpr const char *kOp = "TAVOScheduleGet";

// A decimal number that is the whole text.
std::optional<int> Number(std::string_view text)
{
    int value = 0;
    // from_chars takes a leading '-' but no '+' or blanks. So "-3" gives -3, while " 3", "+3" and
    // "3x" give no value.
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || ec != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

int FormatError()
{
    TAVO_SETERR(ERR_FORMAT_ERROR);
    return -1;
}

// "*" or day numbers joined by ","; 7 (Sunday again) is dropped silently,
// larger numbers with a line.
bool ReadWeekDays(std::string_view field, int32_t &mask)
{
    if (field == "*") {
        mask = TAVO_SCHEDULE_EVERY_DAY;
        return true;
    }
    mask = 0;
    // The loop runs once past the last comma. "1,3" reads 1, then 3, and sets mask 0b1010. An
    // empty piece, as in "1,,3", or an empty field fails.
    for (size_t from = 0; from <= field.size();) {
        size_t comma = field.find(',', from);
        if (comma == std::string_view::npos)
            comma = field.size();
        auto day = Number(field.substr(from, comma - from));
        if (!day || *day < 0)
            return false;
        if (*day < 7)
            mask |= 1 << *day;
        else if (*day > 7)
            TAVO_FLASHLOG_AS(kOp, "wday field exceeded. : %d", *day);
        from = comma + 1;
    }
    return true;
}

// "start-last/step" or a number of at most two digits.
bool ReadHours(std::string_view field, TAVOSCHEDULE &s)
{
    size_t dash = field.find('-'), slash = field.find('/');
    // The range form needs a dash before the slash. "8-20/4" gives start 8, last 20 and step 4;
    // the caller checks the bounds.
    if (dash != std::string_view::npos && slash != std::string_view::npos && dash < slash) {
        auto start = Number(field.substr(0, dash));
        auto last = Number(field.substr(dash + 1, slash - dash - 1));
        auto step = Number(field.substr(slash + 1));
        if (!start || !last || !step)
            return false;
        s.startHour = *start;
        s.lastHour = *last;
        s.hourStep = *step;
        return true;
    }
    // A lone hour has at most two characters, so "123" is refused without parsing. It gets step 0,
    // meaning one run a day.
    auto hour = field.size() <= 2 ? Number(field) : std::nullopt;
    if (!hour) {
        TAVO_FLASHLOG_AS(kOp, "hour field format error. : %.*s", static_cast<int>(field.size()), field.data());
        return false;
    }
    s.startHour = s.lastHour = *hour;
    s.hourStep = 0;
    return true;
}

}  // namespace

// Finds the first crontab line for szCommand and decodes it into *pSchedule. It returns 1 when the
// line is found and valid, and 0 with ERR_KEY_NOT_FOUND when no line matches or there is no
// crontab. It returns -1 on a read or format error.
extern "C" int TAVOScheduleGet(const char *szCommand, TAVOSCHEDULE *pSchedule)
{
    if (!szCommand || !pSchedule) {
        TAVO_SETERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    return tavo::CallNoThrow(-1, [&] {
        std::string found;
        bool ok = tavo::ForEachLine(TAVO_CRONTAB, [&](std::string_view line, const char *) {
            if (!tavo::CrontabLineIsFor(line, szCommand))
                return true;
            found = line;
            return false;
        });
        // No crontab at all holds no schedule.
        bool missing = !ok && TLIBCErrGet() == ERR_OPEN_FAILED && access(TAVO_CRONTAB, F_OK) != 0 && errno == ENOENT;
        if (!ok && !missing) {
            TAVO_FLASHLOG_AS(kOp, "fail to get schedule line from /etc/crontab");
            return -1;
        }
        if (found.empty()) {
            TAVO_SETERR(ERR_KEY_NOT_FOUND);
            return 0;
        }
        auto fields = tavo::CrontabParseLine(found);
        TAVOSCHEDULE s{};
        // s is zeroed and the copy below adds no terminator, so the command must leave at least
        // one byte free.
        if (fields->command.size() >= sizeof(s.szCommand)) {
            TAVO_SETERR(ERR_NOT_ENOUGH_MEMORY);
            return -1;
        }
        // A line whose days of the month or months are limited is not a
        // schedule of this service.
        auto minute = Number(fields->minute);
        if (!minute || fields->monthDay != "*" || fields->month != "*") {
            TAVO_FLASHLOG_AS(kOp, "schedule line format error. : %s", found.c_str());
            return FormatError();
        }
        s.minute = *minute;
        if (!ReadWeekDays(fields->weekDays, s.weekDayMask)) {
            TAVO_FLASHLOG_AS(kOp, "wday field format error. : %.*s", static_cast<int>(fields->weekDays.size()),
                             fields->weekDays.data());
            return FormatError();
        }
        if (!ReadHours(fields->hours, s))
            return FormatError();
        // "20-8/2" parses but fails here, because its last hour comes before its start.
        if (s.startHour < 0 || s.startHour > 23 || s.lastHour < s.startHour || s.lastHour > 23 || s.hourStep < 0 ||
            s.hourStep > 23) {
            TAVO_FLASHLOG_AS(kOp, "hour field exceeded. : %.*s", static_cast<int>(fields->hours.size()),
                             fields->hours.data());
            return FormatError();
        }
        // 8-20/4 gives (20-8)/4+1 = 4 runs, at 8, 12, 16 and 20. A step of 0 gives one run.
        s.runsPerDay = s.hourStep == 0 ? 1 : (s.lastHour - s.startHour) / s.hourStep + 1;
        std::memcpy(s.szCommand, fields->command.data(), fields->command.size());
        *pSchedule = s;
        return 1;
    });
}
