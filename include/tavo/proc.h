/* Running external programs, detaching, and finding processes. */
#ifndef TAVO_PROC_H
#define TAVO_PROC_H

#include <sys/types.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Runs szProg with up to four arguments (null ends the list; szProg is also
 * argument 0), standard streams on /dev/null, in a new session with "/" as
 * working directory and only PATH in its environment, and waits for it.
 * Its exit status 0-255 (255 when it could not be executed); -1 with
 * ERR_OP_FAILURE when fork failed, a signal ended it or waiting failed; 0
 * when something else collected it. SIGCHLD is kept collectable for the
 * call (SIG_IGN and SA_NOCLDWAIT are lifted) and restored afterwards. */
int TLIBCProcExec(const char *szProg, ...);
/* Runs szProg with argv (argv[0] included), standard streams on /dev/null,
 * the caller's environment and directory. With fWait as TLIBCProcExec;
 * without it 0 once started (the caller collects the child), -1 when fork
 * failed. */
int TLIBCProcExecv(const char *szProg, char *const argv[], int fWait);
/* As TLIBCProcExec with the caller's environment, at most 29 arguments and
 * a time limit (> 0 seconds; szfProg non-empty, else ERR_BAD_PARAMETERS).
 * At the limit the program is killed and collected: -1 with
 * ERR_TIMER_EXPIRED. Calls must not overlap (it owns SIGCHLD meanwhile). */
int TLIBCProcTimedExecWithEnv(unsigned long ulSecTimeout, const char *szfProg, ...);
/* fork(2) with the child's standard streams on /dev/null. */
pid_t TLIBCProcForkCloseIO(void);
/* Detaches: 1 in the caller once the intermediate child is collected, 0 in
 * the grandchild (after one second, streams on /dev/null, re-parented),
 * -1 when the first fork fails. */
int TLIBCProcForkNoWaitChild(void);
/* Processes other than the caller whose listing line "<pid> <command
 * line>" (or "<pid> [name]" when the command line is empty, as for kernel
 * threads) contains szName; their number, pids stored up to cPid; -1 with
 * ERR_READ_FAILED when /proc cannot be read, ERR_BAD_PARAMETERS for a
 * null name (or null rgPid with cPid > 0). */
int TLIBCProcPs(const char *szName, pid_t *rgPid, int cPid);
/* 1 when TLIBCProcPs finds at least one such process, else 0. */
int TLIBCProcIsProcAlive(const char *szName);
/* Signals every such process (SIGKILL when fForce, else SIGTERM and 100 ms
 * later SIGKILL to those still there); the number found first, or -1. */
int TLIBCProcKill(const char *szName, int fForce);
/* 1 when a listing line as for TLIBCProcPs contains szName, else 0. */
int TLIBCProcIsRunning(const char *szName);
/* 1 when process pid (> 0) exists, also when signalling it is not
 * permitted; else 0. */
int TLIBCProcIsAlive(pid_t pid);
/* Writes the caller's pid as "%u\n" to szPath; 0, or -1. */
int TLIBCProcPidFileWrite(const char *szPath);
/* The pid in szPath; 0 when it holds no number; -1 for a null path or a
 * file that cannot be opened. */
int TLIBCProcPidFileRead(const char *szPath);
/* Sends sig (>= 0) to the pid of szPath, which must hold one decimal
 * number above 1 and nothing else but blanks and line ends; 0, or -1 with
 * ERR_OPEN_FAILED (no such pid), ERR_SYS_UNKNOWN (not sent) or
 * ERR_BAD_PARAMETERS. */
int TLIBCProcSignalByPidFile(const char *szPath, int sig);
/* 1 when signal 0 reaches the (positive) pid of szPath, else 0. */
int TLIBCProcPidFileIsAlive(const char *szPath);
/* system(3) of a fixed command line of the caller, run by /bin/sh: never
 * build szCmd from outside input. Its result; 0 for a null command.
 * SIGCHLD is kept collectable as for TLIBCProcExec. */
int TLIBCSystem(const char *szCmd);

#ifdef __cplusplus
}
#endif

#endif
