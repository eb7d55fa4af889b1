/* The one logging helper of the system. Every diagnostic line goes to
 * syslog and begins with "%s:%d " (source unit and line); failures are
 * recorded in the error state under the same unit and line.
 *
 * A source file that must log under another unit name (the updater logs
 * as "updater", its migration steps as "updater_lib") redefines
 * TAVO_LOG_UNIT after its includes. */
#ifndef TAVO_LOG_H
#define TAVO_LOG_H

#include <syslog.h>

#include "tavo/err.h"

#ifndef TAVO_LOG_UNIT
#define TAVO_LOG_UNIT __FILE_NAME__
#endif

#define TAVO_STR_(x) #x
#define TAVO_STR(x) TAVO_STR_(x)
/* A null pointer that stringifies as the C library spells NULL, so that
 * argument-check lines read "((void *)0) != szFile". */
#define TAVO_NULL ((void *)0)

/* syslog(prio, "%s:%d " fmt, unit, line, ...) */
#define TAVO_SYSLOG(prio, fmt, ...) \
    syslog((prio), "%s:%d " fmt, TAVO_LOG_UNIT, __LINE__, ##__VA_ARGS__)
#define TAVO_LOGERR(fmt, ...) TAVO_SYSLOG(LOG_ERR, fmt, ##__VA_ARGS__)

/* Flash helpers name the function instead: "%s(%d): ". */
#define TAVO_FLASHLOG(fmt, ...) TAVO_FLASHLOG_AS(__func__, fmt, ##__VA_ARGS__)
/* The same under another function's name, for a step shared by several
 * flash calls that logs as the call it serves. */
#define TAVO_FLASHLOG_AS(func, fmt, ...) \
    syslog(LOG_ERR, "%s(%d): " fmt, (func), __LINE__, ##__VA_ARGS__)

/* A few helpers name unit and function: "%s %s(%d): ". */
#define TAVO_FUNCLOG(fmt, ...) \
    syslog(LOG_ERR, "%s %s(%d): " fmt, TAVO_LOG_UNIT, __func__, __LINE__, ##__VA_ARGS__)

/* The flash writer's step lines name unit, line and function: "%s:%d(%s) ". */
#define TAVO_STEPLOG(fmt, ...) TAVO_STEPLOG_AS(__func__, fmt, ##__VA_ARGS__)
/* The same under the name of the call a shared step serves. */
#define TAVO_STEPLOG_AS(func, fmt, ...) \
    syslog(LOG_ERR, "%s:%d(%s) " fmt, TAVO_LOG_UNIT, __LINE__, (func), ##__VA_ARGS__)

/* Records a failure code at this unit and line. */
#define TAVO_SETERR(code) TLIBCErrSetEx((code), TAVO_LOG_UNIT, __LINE__)

#ifdef __cplusplus
extern "C" {
#endif
/* Logs "%s:%d Invaild Argument (%s)=[%d]" and records ERR_BAD_PARAMETERS. */
void TavoLogBadArgument(const char *szUnit, int line, const char *szCond);
#ifdef __cplusplus
}
#endif

/* True when cond fails; then the failure has been logged and recorded.
 *   if (TAVO_BAD_ARG(TAVO_NULL != szFile)) return -1; */
#define TAVO_BAD_ARG(cond) \
    (!(cond) && (TavoLogBadArgument(TAVO_LOG_UNIT, __LINE__, TAVO_STR(cond)), 1))

/* As TAVO_BAD_ARG, but the line quotes the condition as written, without
 * expanding its macros: TAVO_BAD_ARG_AS_WRITTEN(NULL != sz) logs
 * "NULL != sz" where TAVO_BAD_ARG would give the expansion of NULL. */
#define TAVO_BAD_ARG_AS_WRITTEN(cond) \
    (!(cond) && (TavoLogBadArgument(TAVO_LOG_UNIT, __LINE__, #cond), 1))

/* The same check without a log line, for functions that only record. */
#define TAVO_BAD_ARG_QUIET(cond) \
    (!(cond) && (TAVO_SETERR(ERR_BAD_PARAMETERS), 1))

#endif
