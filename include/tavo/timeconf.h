/* Time zone and time server settings: the keys of /etc/tavoinfo.conf and
 * the system files they are applied to. Every operation holds the
 * tavoinfo lock for its whole run. */
#ifndef TAVO_TIMECONF_H
#define TAVO_TIMECONF_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define TAVO_NTP_CONF        "/etc/ntp.conf"
#define TAVO_NTPD_SCRIPT     "/usr/tavo/etc/rc.d/S23ntpd.sh"
#define TAVO_ZONEINFO_DIR    "/usr/share/zoneinfo/Timezone/"
#define TAVO_ZONE_SHORT_LIST "/usr/share/zoneinfo/Timezone/tzlist"
#define TAVO_LOCALTIME       "/etc/localtime"
#define TAVO_TZ_FILE         "/etc/TZ"
#define TAVO_CLOCK_FILE      "/etc/sysconfig/clock"

/* Keys of /etc/tavoinfo.conf. */
#define TAVO_KEY_NTP_CLIENT        "run_ntp_client"
#define TAVO_KEY_NTP_SERVER        "run_ntp_server"
#define TAVO_KEY_NTP_PERIOD        "ntpdate_period"
#define TAVO_KEY_NTP_SERVER_NAME   "ntpdate_server"
#define TAVO_KEY_NTP_SERVER_BACKUP "ntpdate_server_backup"
#define TAVO_KEY_TIMEZONE          "timezone"

/* The line of ntp.conf that makes the local clock the server. */
#define TAVO_NTP_LOCAL_CLOCK "127.127.1.0"

typedef struct {
    int32_t fClient;         /* run_ntp_client is "yes" */
    char szPeriod[10];       /* ntpdate_period */
    char szServer[64];       /* ntpdate_server */
    char szServerBackup[64]; /* ntpdate_server_backup */
    int32_t fServer;         /* run_ntp_server is "yes" */
} TAVONTP;

/* The settings into *pNtp (absent keys: off, empty). 1, or -1
 * (ERR_BAD_PARAMETERS, ERR_LOCK_FAILED, ERR_UNLOCK_FAILED, read errors). */
int TAVONtpGet(TAVONTP *pNtp);
/* Stores the settings (null: all off and empty) and applies them to
 * ntp.conf: the server line ("server NAME", or the local clock when the
 * client is off) and, unless this box serves time, the restrict lines
 * that keep others out; then restarts the time daemon. 1 on success; -4
 * when the lock cannot be taken; -3 when the local clock line cannot be
 * written; -1 otherwise (ERR_BAD_PARAMETERS for a server name that is
 * empty or holds blanks or control characters while the client is on). */
int TAVONtpSetEx(const TAVONTP *pNtp);
/* With szLine, replaces the first line of ntp.conf containing szKey by it,
 * or appends it (a missing file is made); without, deletes the first line
 * containing szKey (none is no failure). 0, or -1 (ERR_BAD_PARAMETERS for
 * a null or empty key or a line holding a line break). */
int TAVOTimeUpdateConf(const char *szKey, const char *szLine);

/* Copies the timezone key into szBuf; *pcbNeeded gets its length with the
 * terminator. A null buffer with size 0 only reports the size. 0, or -1
 * (ERR_KEY_NOT_FOUND when absent, ERR_NOT_ENOUGH_MEMORY when cbBuf is too
 * small, ERR_LOCK_FAILED, ERR_UNLOCK_FAILED, ERR_BAD_PARAMETERS). */
int TAVOZoneGet(char *szBuf, int cbBuf, int *pcbNeeded);
/* Applies the zone: its file under TAVO_ZONEINFO_DIR becomes
 * /etc/localtime (copied, never through a shell), the timezone key, /etc/TZ
 * (its short text from the tzlist table) and /etc/sysconfig/clock are
 * written, and the kernel is told the new offset. The name is a relative
 * path of tzdata's characters (letters, digits, "_", "-", "+", ".", "/")
 * without empty, "." or ".." parts. 1, or -1 (ERR_BAD_PARAMETERS for a
 * bad name or a zone without a regular file, ERR_UNKNOWN when the copy
 * failed, ERR_WRITE_FAILED, ERR_LOCK_FAILED). The clock file's UTC key
 * tells whether the zone keeps daylight saving time, as the C library
 * reads the zone file. */
int TAVOZoneSet(const char *szZone);
/* *pfAnswer = 1 when the UTC key of /etc/sysconfig/clock is "true" (the
 * zone keeps daylight saving time), else 0. 0, or -1. */
int TAVOZoneIsDayLightSaving(int *pfAnswer);

#ifdef __cplusplus
}
#endif

#endif
