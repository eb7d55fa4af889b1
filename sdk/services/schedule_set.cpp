// Storing a schedule as its crontab line.
#include <syslog.h>

#include <cstring>
#include <string_view>

#include "core/internal/api_guard.h"
#include "services/internal/crontab.h"
#include "tavo/log.h"
#include "tavo/schedule.h"

namespace {

bool InRange(int32_t value, int32_t low, int32_t high)
{
    return value >= low && value <= high;
}

// A command that its line can hold and give back: terminated, not empty,
// not beginning with a blank (the blanks before it separate the fields),
// no line break (it would start a line of its own, run as root).
bool CommandFits(const char (&szCommand)[TAVO_SCHEDULE_CMD_SIZE])
{
    const void *end = std::memchr(szCommand, '\0', sizeof(szCommand));
    if (!end || szCommand[0] == '\0' || szCommand[0] == ' ' || szCommand[0] == '\t')
        return false;
    return std::string_view(szCommand).find_first_of("\r\n") == std::string_view::npos;
}

bool Check(const char *szOp, const TAVOSCHEDULE *p)
{
    if (!p) {
        TAVO_FLASHLOG_AS(szOp, "PTAVOSCHEDULE is NULL");
        TAVO_SETERR(ERR_BAD_PARAMETERS);
        return false;
    }
    if (!(p->weekDayMask & TAVO_SCHEDULE_EVERY_DAY) || !InRange(p->startHour, 0, 23) ||
        !InRange(p->lastHour, p->startHour, 23) || !InRange(p->hourStep, 0, 23) || !InRange(p->minute, 0, 59) ||
        !CommandFits(p->szCommand)) {
        TAVO_FLASHLOG_AS(szOp, "time or command error %d,%d,%d,%d,%.1023s", p->startHour, p->minute, p->hourStep,
                         p->lastHour, p->szCommand);
        TAVO_SETERR(ERR_BAD_PARAMETERS);
        return false;
    }
    return true;
}

int SetNoHup(const char *szOp, const TAVOSCHEDULE *p, int fAdd)
{
    if (!Check(szOp, p))
        return -1;
    return tavo::CallNoThrow(-1, [&] {
        auto how = fAdd ? tavo::CrontabChange::Append : tavo::CrontabChange::Set;
        if (!tavo::CrontabChangeLine(p->szCommand, tavo::CrontabFormatLine(*p), how)) {
            if (!fAdd)
                TAVO_FLASHLOG_AS(szOp, "fail to set the schedule to /etc/crontab");
            return -1;
        }
        return 0;
    });
}

}  // namespace

extern "C" {

int TAVOScheduleSetNoHup(const TAVOSCHEDULE *pSchedule, int fAdd)
{
    return SetNoHup("TAVOScheduleSetNoHup", pSchedule, fAdd);
}

int TAVOScheduleSet(const TAVOSCHEDULE *pSchedule, int fAdd)
{
    if (SetNoHup("TAVOScheduleSet", pSchedule, fAdd) != 0)
        return -1;
    tavo::CrondWake();
    return 0;
}

}  // extern "C"
