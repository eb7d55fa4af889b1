// External programs of the updater. Every command runs as an argument
// vector without a shell: partition names come from flash, the update
// folder from the program's path and the volume from an option, and none
// of them may change what a command does.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "tavo/sdk.h"
#include "updater.h"

#undef TAVO_LOG_UNIT
#define TAVO_LOG_UNIT "updater_lib"

extern char **environ;

namespace {

// Keeps our child collectable: with SIGCHLD ignored (which a parent can
// hand down) the kernel reaps it and its exit status is lost.
class ChildCollectable {
public:
    ChildCollectable()
    {
        if (sigaction(SIGCHLD, nullptr, &old_) != 0)
            return;
        bool ignored = !(old_.sa_flags & SA_SIGINFO) && old_.sa_handler == SIG_IGN;
        if (!ignored && !(old_.sa_flags & SA_NOCLDWAIT))
            return;
        struct sigaction sa = old_;
        sa.sa_flags &= ~SA_NOCLDWAIT;
        if (ignored)
            sa.sa_handler = SIG_DFL;
        changed_ = sigaction(SIGCHLD, &sa, nullptr) == 0;
    }
    ~ChildCollectable()
    {
        if (changed_)
            sigaction(SIGCHLD, &old_, nullptr);
    }
    ChildCollectable(const ChildCollectable &) = delete;
    ChildCollectable &operator=(const ChildCollectable &) = delete;

private:
    struct sigaction old_ {};
    bool changed_ = false;
};

int WaitFor(pid_t pid)
{
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR)
            return -1;
    }
    if (WIFEXITED(status))
        return WEXITSTATUS(status);
    return 128 + WTERMSIG(status);
}

// Starts argv[0] with its standard output on outFd (-1: inherited).
pid_t Start(const char *const argv[], int outFd)
{
    posix_spawn_file_actions_t actions;
    if (posix_spawn_file_actions_init(&actions) != 0)
        return -1;
    if (outFd >= 0)
        posix_spawn_file_actions_adddup2(&actions, outFd, STDOUT_FILENO);
    pid_t pid = -1;
    int rc = posix_spawn(&pid, argv[0], &actions, nullptr, const_cast<char *const *>(argv),
                         environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
        errno = rc;
        return -1;
    }
    return pid;
}

}  // namespace

int UPDTRunProgram(const char *const argv[])
{
    if (!argv || !argv[0])
        return -1;
    ChildCollectable collectable;
    pid_t pid = Start(argv, -1);
    return pid < 0 ? -1 : WaitFor(pid);
}

int UPDTRunProgramOutput(const char *const argv[], char *szOut, int cbOut)
{
    if (!argv || !argv[0] || !szOut || cbOut <= 0)
        return -1;
    szOut[0] = '\0';
    ChildCollectable collectable;
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0)
        return -1;
    pid_t pid = Start(argv, fds[1]);
    close(fds[1]);
    if (pid < 0) {
        close(fds[0]);
        return -1;
    }
    // Read to the end even when the buffer is full, so that the program
    // never blocks on a full pipe.
    size_t kept = 0, room = static_cast<size_t>(cbOut) - 1;
    char chunk[512];
    for (;;) {
        ssize_t n = read(fds[0], chunk, sizeof(chunk));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        size_t take = std::min(room - kept, static_cast<size_t>(n));
        memcpy(szOut + kept, chunk, take);
        kept += take;
    }
    szOut[kept] = '\0';
    close(fds[0]);
    return WaitFor(pid);
}

int UPDTExecute(const char *szCmd, const char *const argv[])
{
    if (!szCmd || !argv || !argv[0])
        return -1;
    int ret = UPDTRunProgram(argv);
    if (ret != 0) {
        TAVO_LOGERR("%s(%d): failed to execute cmd=[%s], ret = %d", __func__, __LINE__, szCmd, ret);
        return -1;
    }
    return 0;
}
