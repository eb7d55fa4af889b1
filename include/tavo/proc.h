/* Running external programs, detaching, and finding processes. */
#ifndef TAVO_PROC_H
#define TAVO_PROC_H

#include <sys/types.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Runs szProg with up to four arguments (null ends the list), standard
 * streams on /dev/null, in "/" with only PATH in its environment, and
 * waits. Its exit status 0-255, or -1 (ERR_OP_FAILURE). */
int TLIBCProcExec(const char *szProg, ...);
/* Runs szProg with argv (argv[0] included) and the caller's environment;
 * with fWait its exit status or -1, without it 0 once started. */
int TLIBCProcExecv(const char *szProg, char *const argv[], int fWait);
/* As TLIBCProcExec with the caller's environment and a time limit;
 * ERR_TIMER_EXPIRED when the limit passed. */
int TLIBCProcTimedExecWithEnv(unsigned long ulSecTimeout, const char *szfProg, ...);
/* fork(2) with the child's standard streams on /dev/null. */
pid_t TLIBCProcForkCloseIO(void);
/* 1 in the caller, 0 in the detached grandchild, -1 on failure. */
int TLIBCProcForkNoWaitChild(void);
/* Processes whose listing line (pid and command line) contains szName;
 * their number, pids stored up to cPid; -1 (ERR_READ_FAILED). */
int TLIBCProcPs(const char *szName, pid_t *rgPid, int cPid);
int TLIBCProcIsProcAlive(const char *szName);
/* Signals every such process (SIGKILL when fForce, else SIGTERM first);
 * the number found, or -1. */
int TLIBCProcKill(const char *szName, int fForce);
int TLIBCProcIsRunning(const char *szName);
int TLIBCProcIsAlive(pid_t pid);
int TLIBCProcPidFileWrite(const char *szPath);
int TLIBCProcPidFileRead(const char *szPath);
int TLIBCProcSignalByPidFile(const char *szPath, int sig);
int TLIBCProcPidFileIsAlive(const char *szPath);
/* system(3) of a fixed command line; 0 for a null command. */
int TLIBCSystem(const char *szCmd);

#ifdef __cplusplus
}
#endif

#endif
