// Forking with quiet standard streams, and detaching from the caller.
#include "tavo/proc.h"

#include <errno.h>
#include <sys/wait.h>
#include <unistd.h>

#include "internal/proc_child.h"
#include "tavo/log.h"

extern "C" {

pid_t TLIBCProcForkCloseIO(void)
{
    pid_t pid = fork();
    if (pid < 0)
        TAVO_LOGERR("fork error, errno=%m");
    else if (pid == 0)
        tavo::RedirectStdioToDevNull();
    return pid;
}

int TLIBCProcForkNoWaitChild(void)
{
    pid_t pid = fork();
    if (pid < 0) {
        TAVO_LOGERR("Failed to fork(). errno=[%d/%m]", errno);
        return -1;
    }
    if (pid > 0) {
        // The intermediate child exits at once; collect it so that it does
        // not stay a zombie. ECHILD (SIGCHLD ignored) is fine as well.
        while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
        }
        return 1;
    }

    pid_t grandchild = fork();
    if (grandchild < 0) {
        TAVO_LOGERR("Failed to fork(). errno=[%d/%m]", errno);
        _exit(255);
    }
    // _exit: the intermediate child must not run the caller's atexit
    // handlers or flush its stdio buffers a second time.
    if (grandchild > 0)
        _exit(0);

    // Give the intermediate child time to go, so that we are re-parented.
    sleep(1);
    tavo::RedirectStdioToDevNull();
    return 0;
}

}  // extern "C"
