// Pid files: writing the caller's pid, reading one back and signalling it.
#include "tavo/proc.h"

#include <errno.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>

#include "internal/unique_handles.h"
#include "tavo/log.h"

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
    int pid = TLIBCProcPidFileRead(szPath);
    if (pid <= 0) {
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
