// Pid files: writing the caller's pid, reading one back and signalling it.
#include "tavo/proc.h"

#include <errno.h>
#include <signal.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstring>

#include "internal/unique_handles.h"
#include "tavo/log.h"

namespace {

// The pid of a file holding one decimal number (blanks and line ends
// around it allowed); 0 for anything else.
int StrictPid(const char *szPath)
{
    tavo::FileStream fp(fopen(szPath, "re"));
    if (!fp)
        return 0;
    char buf[32];
    size_t n = fread(buf, 1, sizeof(buf) - 1, fp.get());
    if (!feof(fp.get()))
        return 0;
    buf[n] = '\0';
    const char *p = buf + strspn(buf, " \t\r\n");
    long pid = 0;
    size_t digits = 0;
    for (; p[digits] >= '0' && p[digits] <= '9'; ++digits) {
        pid = pid * 10 + (p[digits] - '0');
        if (pid > INT_MAX)
            return 0;
    }
    if (digits == 0 || p[digits + strspn(p + digits, " \t\r\n")] != '\0')
        return 0;
    return static_cast<int>(pid);
}

}  // namespace

extern "C" {

int TLIBCProcPidFileWrite(const char *szPath)
{
    if (TAVO_BAD_ARG_QUIET(szPath))
        return -1;
    FILE *fp = fopen(szPath, "w");
    if (!fp) {
        TAVO_SETERR(ERR_OPEN_FAILED);
        return -1;
    }
    bool ok = fprintf(fp, "%u\n", static_cast<unsigned>(getpid())) > 0;
    if (fclose(fp) != 0)
        ok = false;
    if (!ok) {
        TAVO_SETERR(ERR_WRITE_FAILED);
        return -1;
    }
    return 0;
}

int TLIBCProcPidFileRead(const char *szPath)
{
    if (!szPath)
        return -1;
    tavo::FileStream fp(fopen(szPath, "re"));
    if (!fp)
        return -1;
    unsigned pid = 0;
    if (fscanf(fp.get(), "%u\n", &pid) != 1)
        return 0;
    return static_cast<int>(pid);
}

int TLIBCProcSignalByPidFile(const char *szPath, int sig)
{
    if (TAVO_BAD_ARG_QUIET(szPath && sig >= 0))
        return -1;
    // Only a file that holds just a number names a daemon; 1 is init,
    // which a stale or damaged pid file must never reach.
    int pid = StrictPid(szPath);
    if (pid <= 1) {
        TAVO_SETERR(ERR_OPEN_FAILED);
        return -1;
    }
    if (kill(pid, sig) != 0) {
        TAVO_SETERR(ERR_SYS_UNKNOWN);
        return -1;
    }
    return 0;
}

int TLIBCProcPidFileIsAlive(const char *szPath)
{
    int pid = TLIBCProcPidFileRead(szPath);
    // A missing or empty file must not turn into kill(0) or kill(-1),
    // which would address process groups.
    if (pid <= 0)
        return 0;
    return kill(pid, 0) == 0 ? 1 : 0;
}

}  // extern "C"
