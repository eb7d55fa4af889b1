/* Notifications (mail, SMS, push) of the appliance. Only the hand-over is
 * part of this SDK: a notification is passed, by name with its tag values,
 * to the notification program, which delivers it. */
#ifndef TAVO_NOTIFY_H
#define TAVO_NOTIFY_H

#ifdef __cplusplus
extern "C" {
#endif

#define TAVO_NOTIFY_PROGRAM "/usr/tavo/bin/tavonotify"

typedef struct {
    const char *szTag;   /* "%CLIENT_IP%" */
    const char *szValue; /* null is passed as "" */
} TAVONOTIFYVALUE;

/* Runs TAVO_NOTIFY_PROGRAM with the arguments szEvent, then tag and value
 * of each of the cValue values, without a shell, and waits for it. 0 when
 * it exits with 0; -1 (ERR_BAD_PARAMETERS, ERR_OP_FAILURE when it could
 * not be run or failed). */
int TAVONotifySend(const char *szEvent, const TAVONOTIFYVALUE *rgValue, int cValue);

#ifdef __cplusplus
}
#endif

#endif
