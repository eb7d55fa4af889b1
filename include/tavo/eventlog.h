/* The appliance's event log. An event is a 32-bit code with a level and up
 * to four text arguments; it is stored, without its text, with the time,
 * the recording program and the acting user in the binary log file of its
 * kind. Each file is a ring of bounded size: when it is full the oldest
 * events make room. Readers render the text from the event text files.
 *
 * File format (integers unsigned, in the processor's byte order):
 *   header, 16 bytes: "TAVO", 4 bytes the log leaves alone, start (offset
 *   of the oldest record), end (offset where the next record goes);
 *   record: u16 total length, u16 level, u32 time, u16 source length,
 *   u16 user length, u32 event code, u16 x 4 argument lengths, then the
 *   source, user and arguments 1-4 without terminators.
 * The records run from start to end; when end < start they run from start
 * to a wrap marker (a length of 0) and on from offset 16 to end. */
#ifndef TAVO_EVENTLOG_H
#define TAVO_EVENTLOG_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define TAVO_EVENTLOG_CONF     "/etc/tavolog.conf"
#define TAVO_EVENTLOG_SYSLOG_CONF "/etc/tavosyslog.conf"

/* Log kinds. */
#define TAVOLOG_CLASS_SYS      1 /* system */
#define TAVOLOG_CLASS_MAN      2 /* management: recorded into the system file */
#define TAVOLOG_CLASS_CONN     3 /* connections */
#define TAVOLOG_CLASS_CURCONN  4 /* current connections: no file */
#define TAVOLOG_CLASS_BKP      5 /* backup */
#define TAVOLOG_CLASS_COPY     6 /* USB copy */
#define TAVOLOG_CLASS_NETBKP   7 /* network backup */
#define TAVOLOG_CLASS_SUR      8 /* video surveillance */

/* Levels. */
#define TAVOLOG_LEVEL_INFO     1
#define TAVOLOG_LEVEL_WARN     2
#define TAVOLOG_LEVEL_ERR      3

/* Records an event of a kind: null arguments are stored empty, empty ones
 * as one blank; arguments too long for a record are cut (at a character
 * boundary). The acting user is $USERNAME, else the account of the
 * effective uid ("root" is stored as "SYSTEM"). Creates /etc/tavolog.conf
 * when missing and applies the kind's size limit first. When forwarding
 * is switched on ("server_enable" of /etc/tavosyslog.conf is exactly
 * "yes") the English text is also sent to the local syslog daemon.
 * 0; -1 for kind 4 or a kind outside 1-8 ("logclass error!" for the
 * latter), when the configuration file cannot be created, the record
 * cannot be written, or forwarding failed (the event then stays recorded). */
int TAVOLogSet1(int logClass, int level, uint32_t eventCode, const char *szArg1, const char *szArg2,
                const char *szArg3, const char *szArg4);

/* The kind's log file path into szBuf: the configured one from
 * /etc/tavolog.conf, else the kind's default file (cut to cbBuf). 0, or
 * -1 (ERR_BAD_PARAMETERS, recorded without a log line, for a null buffer,
 * cbBuf <= 0, kind 4 or a kind outside 1-8). */
int TAVOLogGet1(int logClass, char *szBuf, int cbBuf);

/* Shrinks the kind's default log file (the configured path is not
 * consulted) to at most cbLimit bytes when it is larger, dropping the
 * oldest records and keeping the rest in order; the file is replaced
 * whole through a temporary file. 0, also when the file is missing or not
 * larger; -1 when shrinking failed (ERR_BAD_PARAMETERS for kind 4 or a
 * kind outside 1-8). */
int TAVOLogChangeSize(unsigned int cbLimit, int logClass);

/* One write(2) of cbData bytes to fd; its result. A failure logs
 * "TAVOLogWriteByte(): write() error!, input count is [cbData]". */
int TAVOLogWriteByte(int fd, const void *pData, int cbData);

#ifdef __cplusplus
}
#endif

#endif
