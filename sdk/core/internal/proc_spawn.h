// Starting a program in a child process and collecting it: shared by every
// unit that runs programs, so that there is one fork/exec in the SDK.
#ifndef TAVO_INTERNAL_PROC_SPAWN_H
#define TAVO_INTERNAL_PROC_SPAWN_H

#include <signal.h>
#include <sys/types.h>

#include <cstddef>

#include "core/internal/unique_handles.h"

namespace tavo {

struct ChildSetup {
    bool fDetach;           // new session, "/" as working directory
    char *const *envp;      // null: the caller's environment
    int stdoutFd = -1;      // the child's standard output; -1: /dev/null
    // A program that cannot be executed is reported as not started (-1,
    // errno saying why) instead of as a child that exits with 255.
    bool fExecFailureIsError = false;
};

// Forks and executes szProg; standard streams on /dev/null (standard
// output on setup.stdoutFd when given) and the lock table dropped. The
// child never returns into the caller's code: a failed execution exits
// with 255. The pid, or -1 with errno (a failed fork is logged).
pid_t SpawnChild(const char *szProg, char *const argv[], const ChildSetup &setup);

// SpawnChild with the child's standard output into a pipe; its read end
// (close-on-exec) comes back in readEnd. The pid, or -1 with errno.
pid_t SpawnWithOutputPipe(const char *szProg, char *const argv[], ChildSetup setup, UniqueFd &readEnd);

// Reads a child's output from fd, keeping the first cb bytes in buf. With
// fDrain the rest is read and dropped up to the end, so that the child
// never blocks on a full pipe; without, reading stops once cb bytes are in.
// The number of bytes kept.
size_t ReadChildOutput(int fd, char *buf, size_t cb, bool fDrain);

inline constexpr int kChildStillRunning = -2;

// Collects pid: its exit status, -1 when a signal ended it or waiting
// failed, 0 when it was collected elsewhere (ECHILD), kChildStillRunning
// when fBlock is false and it has not ended yet. Interrupted waits are
// retried.
int CollectChild(pid_t pid, bool fBlock);

// Keeps our children collectable for the length of one call. With SIGCHLD
// ignored or SA_NOCLDWAIT the kernel reaps them itself and waitpid() only
// sees ECHILD, so the caller would never learn the real exit status. The
// caller's exact action comes back on scope exit.
class ChildReaping {
public:
    ChildReaping()
    {
        if (sigaction(SIGCHLD, nullptr, &old_) != 0)
            return;
        struct sigaction sa = old_;
        bool fIgnored = !(sa.sa_flags & SA_SIGINFO) && sa.sa_handler == SIG_IGN;
        if (!fIgnored && !(sa.sa_flags & SA_NOCLDWAIT))
            return;
        sa.sa_flags &= ~SA_NOCLDWAIT;
        if (fIgnored)
            sa.sa_handler = SIG_DFL;
        changed_ = sigaction(SIGCHLD, &sa, nullptr) == 0;
        saved_ = true;
    }

    // Replaces the action with a handler of our own until scope exit.
    bool Install(void (*handler)(int))
    {
        if (!saved_ && sigaction(SIGCHLD, nullptr, &old_) != 0)
            return false;
        saved_ = true;
        struct sigaction sa {};
        sa.sa_handler = handler;
        sa.sa_flags = SA_NOCLDSTOP;
        sigemptyset(&sa.sa_mask);
        if (sigaction(SIGCHLD, &sa, nullptr) != 0)
            return false;
        changed_ = true;
        return true;
    }

    ~ChildReaping()
    {
        if (changed_)
            sigaction(SIGCHLD, &old_, nullptr);
    }

    ChildReaping(const ChildReaping &) = delete;
    ChildReaping &operator=(const ChildReaping &) = delete;

private:
    struct sigaction old_ {};
    bool saved_ = false;
    bool changed_ = false;
};

}  // namespace tavo

#endif
