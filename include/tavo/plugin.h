/* Plug-in hooks: programs that other software installs to hear of changes
 * to users, groups, shares, network interfaces and services.
 *
 * The plug-ins of an event are the executable files in
 * "/usr/libexec/<event>/" and then "/usr/local/libexec/<event>/" that
 * answer "--sdk-mod-ver" with an interface version of their module. The
 * operation making the change initialises a handle, sets the arguments and
 * runs the PRE stage before and the POST stage after the change; each
 * plug-in then runs with "--pre" or "--post" and sees the arguments, and
 * nothing else but PATH, as its environment. A plug-in can neither stop
 * nor alter the change: its exit status is not looked at; one that is
 * gone, dies of a signal or overruns 2 seconds (and is stopped) is logged;
 * the others run in any case.
 *
 * Every function leaves the error state as it found it, so that the
 * caller's last recorded failure survives; plug-in failures are logged. */
#ifndef TAVO_PLUGIN_H
#define TAVO_PLUGIN_H

#include <stdint.h>

#include "tavo/list.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct {
    int32_t fInitialized;     /* 1 once the event's plug-ins were collected */
    PTLIBSZLIST pPluginList;  /* full paths of the accepted plug-ins */
    PTLIBSZHASH pArgHash;     /* environment of the plug-ins: name to text */
} TLIBPLUGIN, *PTLIBPLUGIN;

/* Stages of TLIBPluginAction. */
typedef enum {
    TLIB_PLUGIN_ACT_PRE = 4,  /* "--pre", before the change */
    TLIB_PLUGIN_ACT_POST = 5, /* "--post", after it */
} TLIB_PLUGIN_ACT;

/* Collects the plug-ins of szEvent ("user_set", "net/ifname_change" ...)
 * for szModule ("share", "user", "group", "net" or "service"): a plug-in
 * must print, as the first line of its "--sdk-mod-ver" answer, a version
 * "major.minor" with the module's major and a minor not above the
 * module's. Files that do not answer so (within 2 seconds) are passed
 * over; missing folders are no failure. Clears the handle first. 0, or -1
 * (logged; the handle is left cleared). */
int TLIBPluginInit(const char *szModule, const char *szEvent, PTLIBPLUGIN pPlugin);
/* Sets an argument (name non-empty), replacing an earlier value. 0, or -1. */
int TLIBPluginSetArg(PTLIBPLUGIN pPlugin, const char *szName, const char *szValue);
/* The same with the number written with "%d". */
int TLIBPluginSetArgInt(PTLIBPLUGIN pPlugin, const char *szName, int value);
/* A list argument: szName_NUM is set to cText and, for every non-null
 * rgszText[i], szName_<i + 1> to it (numbers keep their positions, so two
 * lists of the same length stay aligned). 0, or -1. */
int TLIBPluginSetArgList(PTLIBPLUGIN pPlugin, const char *szName, const char *const *rgszText,
                         int cText);
/* Runs every plug-in with the argument of stage (a TLIB_PLUGIN_ACT), in
 * collection order, in a child process that carries the arguments as its
 * environment, and waits for them. 0 also when plug-ins failed (they are
 * logged) and for a handle that was not initialised (nothing runs); -1 for
 * a bad stage or handle, or when the stage's process could not be started
 * or did not end well. */
int TLIBPluginAction(int stage, PTLIBPLUGIN pPlugin);
/* Frees the plug-in list and the arguments and clears the handle. 0, or -1
 * for a null handle. */
int TLIBPluginExit(PTLIBPLUGIN pPlugin);

#ifdef __cplusplus
}
#endif

#endif
