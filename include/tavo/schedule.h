/* Scheduled tasks: lines of the system crontab that run as root, one per
 * command. A schedule's line is
 *   minute TAB hours TAB "*" TAB "*" TAB week days TAB "root" TAB command
 * with hours "start-last/step" (step not 0 and start differing from last)
 * or "start", and week days "*" (every day) or the day numbers (0 Sunday
 * ... 6 Saturday) rising, joined by ",".
 *
 * A schedule is found by its command: the whole command field of a line
 * (everything after the user field, trailing blanks aside) equals the
 * command; a longer command that merely begins with or contains it is
 * another schedule. Comment lines and lines of fewer than seven fields
 * never match.
 *
 * Changes rewrite the whole file through a temporary file (owner kept,
 * mode 0644 afterwards). The cron daemon reads the table again on a
 * hang-up signal, sent to the pid of its pid file when that holds a
 * number above 1. */
#ifndef TAVO_SCHEDULE_H
#define TAVO_SCHEDULE_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define TAVO_CRONTAB        "/etc/crontab"
#define TAVO_CROND_PID_FILE "/var/run/crond.pid"

#define TAVO_SCHEDULE_CMD_SIZE  1024 /* szCommand, terminator included */
#define TAVO_SCHEDULE_EVERY_DAY 127  /* week-day mask of all seven days */

typedef struct {
    int32_t weekDayMask; /* bit k: runs on day k (0 Sunday ... 6 Saturday) */
    int32_t startHour;   /* 0-23 */
    int32_t hourStep;    /* hours between runs, 0-23; 0: once a day */
    int32_t lastHour;    /* 0-23, not below startHour */
    int32_t minute;      /* 0-59 */
    int32_t runsPerDay;  /* filled by TAVOScheduleGet */
    char szCommand[TAVO_SCHEDULE_CMD_SIZE];
} TAVOSCHEDULE, *PTAVOSCHEDULE;

/* The schedule of szCommand into *pSchedule (its command included): 1;
 * 0 when the command has none or there is no crontab (ERR_KEY_NOT_FOUND);
 * -1 (ERR_BAD_PARAMETERS for a null argument; ERR_FORMAT_ERROR for a line
 * the record cannot hold: hours other than a number or a stepped range,
 * a day of the month or a month other than "*", hours out of range;
 * ERR_NOT_ENOUGH_MEMORY for a command of 1024 bytes or more; read
 * errors). Day numbers above 6 are left out of the mask. */
int TAVOScheduleGet(const char *szCommand, TAVOSCHEDULE *pSchedule);
/* TAVOScheduleSetNoHup, then wakes the cron daemon (a failure to wake it
 * is only logged). 0, or -1. */
int TAVOScheduleSet(const TAVOSCHEDULE *pSchedule, int fAdd);
/* Writes the schedule's line: appended with fAdd, otherwise replacing the
 * line of the same command (appended when there is none). 0, or -1
 * (ERR_BAD_PARAMETERS for a null record, an empty mask, hours or minute
 * out of range, a last hour below the start, or a command that is empty,
 * unterminated, begins with a blank or holds a line break). */
int TAVOScheduleSetNoHup(const TAVOSCHEDULE *pSchedule, int fAdd);
/* Deletes the line of szCommand (none is no failure) and wakes the cron
 * daemon. 0, or -1. */
int TAVOScheduleRemove(const char *szCommand);
/* The editor of the crontab: with szLine, replaces the first line of
 * szCommand by it or appends it on a line of its own; without, deletes
 * the first line of szCommand. Then sets the file's mode to 0644 and,
 * with fWake 1, wakes the cron daemon. 0, or -1 (ERR_BAD_PARAMETERS for a
 * null or empty command or a line holding a line break; write errors). */
int TAVOCrontabUpdate(const char *szCommand, const char *szLine, int fWake);

#ifdef __cplusplus
}
#endif

#endif
