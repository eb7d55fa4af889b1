// Running external programs and waiting for their exit status.
#include "tavo/proc.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/select.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "internal/proc_child.h"
#include "internal/proc_spawn.h"
#include "internal/unique_handles.h"
#include "tavo/lock.h"
#include "tavo/log.h"

namespace tavo {

namespace {

// The parent's side of fExecFailureIsError: the pipe sees end of file when
// the program was executed (close-on-exec), an errno when it was not.
pid_t AwaitExec(pid_t pid, UniqueFd &execErrRead)
{
    int err = 0;
    ssize_t n;
    while ((n = read(execErrRead.Get(), &err, sizeof(err))) < 0 && errno == EINTR) {
    }
    if (n != static_cast<ssize_t>(sizeof(err)))
        return pid;
    CollectChild(pid, true);
    errno = err;
    return -1;
}

}  // namespace

pid_t SpawnChild(const char *szProg, char *const argv[], const ChildSetup &setup)
{
    UniqueFd execErrRead, execErrWrite;
    if (setup.fExecFailureIsError) {
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0)
            return -1;
        execErrRead.Reset(fds[0]);
        execErrWrite.Reset(fds[1]);
    }
    pid_t pid = fork();
    if (pid < 0) {
        int err = errno;
        TAVO_LOGERR("fork error, errno=%m");
        errno = err;
        return -1;
    }
    if (pid > 0) {
        execErrWrite.Reset();
        return execErrRead ? AwaitExec(pid, execErrRead) : pid;
    }

    // Keep the output descriptors clear of 0-2, which are redirected next.
    int outFd = setup.stdoutFd;
    if (outFd >= 0 && outFd <= STDERR_FILENO)
        outFd = fcntl(outFd, F_DUPFD, STDERR_FILENO + 1);
    int errFd = execErrWrite.Get();
    if (errFd >= 0 && errFd <= STDERR_FILENO)
        errFd = fcntl(errFd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
    RedirectStdioToDevNull();
    if (outFd >= 0)
        dup2(outFd, STDOUT_FILENO);
    // The lock files are opened close-on-exec as well; this also covers
    // the lock table of a child that fails to execute.
    TLIBCFileLockCloseAll();
    if (setup.fDetach) {
        setsid();
        if (chdir("/") != 0) {
            // Still run: the program does not depend on its directory.
        }
    }
    if (setup.envp)
        execve(szProg, argv, setup.envp);
    else
        execv(szProg, argv);
    if (errFd >= 0) {
        int err = errno;
        ssize_t n = write(errFd, &err, sizeof(err));
        (void)n;
    }
    // _exit, not exit: the caller's atexit handlers and stdio buffers
    // belong to the caller.
    _exit(255);
}

pid_t SpawnWithOutputPipe(const char *szProg, char *const argv[], ChildSetup setup, UniqueFd &readEnd)
{
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0)
        return -1;
    UniqueFd writeEnd(fds[1]);
    readEnd.Reset(fds[0]);
    setup.stdoutFd = writeEnd.Get();
    pid_t pid = SpawnChild(szProg, argv, setup);
    if (pid < 0) {
        int err = errno;
        readEnd.Reset();
        errno = err;
    }
    return pid;
}

size_t ReadChildOutput(int fd, char *buf, size_t cb, bool fDrain)
{
    size_t kept = 0;
    char chunk[512];
    while (fDrain || kept < cb) {
        size_t want = fDrain ? sizeof(chunk) : std::min(sizeof(chunk), cb - kept);
        ssize_t n = read(fd, chunk, want);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        size_t take = std::min(cb - kept, static_cast<size_t>(n));
        std::memcpy(buf + kept, chunk, take);
        kept += take;
    }
    return kept;
}

int CollectChild(pid_t pid, bool fBlock)
{
    int status = 0;
    for (;;) {
        pid_t r = waitpid(pid, &status, fBlock ? 0 : WNOHANG);
        if (r == pid)
            return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        if (r == 0)
            return kChildStillRunning;
        if (errno == EINTR)
            continue;
        return errno == ECHILD ? 0 : -1;
    }
}

}  // namespace tavo

namespace {

using tavo::ChildReaping;
using tavo::ChildSetup;
using tavo::CollectChild;
using tavo::SpawnChild;

// TLIBCProcExec passes at most four arguments, the timed execution at most
// 30 vector entries (program included) before the terminating null.
constexpr int kExecMaxArgs = 4;
constexpr int kTimedMaxEntries = 30;
constexpr int kStillRunning = tavo::kChildStillRunning;

// Starts szProg and waits for it with SIGCHLD kept collectable.
int RunAndWait(const char *szProg, char *const argv[], const ChildSetup &setup)
{
    ChildReaping reaping;
    pid_t pid = SpawnChild(szProg, argv, setup);
    int result = pid < 0 ? -1 : CollectChild(pid, true);
    if (result == -1)
        TAVO_SETERR(ERR_OP_FAILURE);
    return result;
}

// Write end of the pipe of the running timed execution, for the handler.
volatile sig_atomic_t g_wakeFd = -1;

void WakeOnChildExit(int)
{
    int savedErrno = errno;
    if (g_wakeFd >= 0) {
        char b = 0;
        ssize_t n = write(g_wakeFd, &b, 1);
        (void)n;
    }
    errno = savedErrno;
}

void DrainPipe(int fd)
{
    char buf[64];
    while (read(fd, buf, sizeof(buf)) > 0) {
    }
}

}  // namespace

extern "C" {

int TLIBCProcExec(const char *szProg, ...)
{
    try {
        const char *argv[kExecMaxArgs + 2] = {szProg};
        va_list ap;
        va_start(ap, szProg);
        for (int i = 1; i <= kExecMaxArgs; ++i) {
            argv[i] = va_arg(ap, const char *);
            if (!argv[i])
                break;
        }
        va_end(ap);

        // Only PATH is carried over; build it before forking so that the
        // child does not allocate.
        std::string pathEntry;
        char *envp[2] = {nullptr, nullptr};
        if (const char *szPath = getenv("PATH")) {
            pathEntry = std::string("PATH=") + szPath;
            envp[0] = pathEntry.data();
        }
        return RunAndWait(szProg, const_cast<char *const *>(argv), {true, envp});
    } catch (const std::bad_alloc &) {
        TAVO_SETERR(ERR_OUT_OF_MEMORY);
        return -1;
    }
}

int TLIBCProcExecv(const char *szProg, char *const argv[], int fWait)
{
    if (fWait)
        return RunAndWait(szProg, argv, {false, nullptr});
    if (SpawnChild(szProg, argv, {false, nullptr}) < 0) {
        TAVO_SETERR(ERR_OP_FAILURE);
        return -1;
    }
    return 0;
}

int TLIBCProcTimedExecWithEnv(unsigned long ulSecTimeout, const char *szfProg, ...)
{
    if (TAVO_BAD_ARG(0 < ulSecTimeout) || TAVO_BAD_ARG(TAVO_NULL != szfProg) ||
        TAVO_BAD_ARG(0 != *szfProg))
        return -1;

    const char *argv[kTimedMaxEntries + 1] = {szfProg};
    va_list ap;
    va_start(ap, szfProg);
    for (int i = 1; i < kTimedMaxEntries; ++i) {
        argv[i] = va_arg(ap, const char *);
        if (!argv[i])
            break;
    }
    va_end(ap);

    int fds[2];
    if (pipe2(fds, O_NONBLOCK | O_CLOEXEC) != 0) {
        TAVO_LOGERR("pipe error, errno=%m");
        TAVO_SETERR(ERR_OP_FAILURE);
        return -1;
    }
    tavo::UniqueFd readEnd(fds[0]), writeEnd(fds[1]);

    int result = -1;
    bool fExpired = false;
    {
        ChildReaping reaping;
        g_wakeFd = writeEnd.Get();
        if (!reaping.Install(WakeOnChildExit)) {
            TAVO_LOGERR("sigaction error, errno=%m");
        } else if (pid_t pid = SpawnChild(szfProg, const_cast<char *const *>(argv), {true, nullptr});
                   pid >= 0) {
            using Clock = std::chrono::steady_clock;
            // Far beyond any real limit, and no overflow of the clock.
            unsigned long secs = ulSecTimeout < INT_MAX ? ulSecTimeout : INT_MAX;
            const Clock::time_point deadline = Clock::now() + std::chrono::seconds(secs);
            for (;;) {
                // Any child's exit wakes us: look whether it was ours.
                result = CollectChild(pid, false);
                if (result != kStillRunning)
                    break;
                auto left = deadline - Clock::now();
                if (left <= Clock::duration::zero()) {
                    fExpired = true;
                    break;
                }
                auto us = std::chrono::duration_cast<std::chrono::microseconds>(left).count();
                struct timeval tv;
                tv.tv_sec = static_cast<time_t>(us / 1000000);
                tv.tv_usec = static_cast<suseconds_t>(us % 1000000);
                fd_set rfds;
                FD_ZERO(&rfds);
                FD_SET(readEnd.Get(), &rfds);
                select(readEnd.Get() + 1, &rfds, nullptr, nullptr, &tv);
                DrainPipe(readEnd.Get());
            }
            if (fExpired) {
                // The child leads its own session: end what it started too.
                kill(-pid, SIGTERM);
                kill(-pid, SIGKILL);
                // Collect it so that no zombie stays behind; a program
                // that was ended by the time limit did not succeed.
                result = CollectChild(pid, true);
            }
        }
        g_wakeFd = -1;
    }

    if (fExpired) {
        TAVO_SETERR(ERR_TIMER_EXPIRED);
        return -1;
    }
    if (result == -1)
        TAVO_SETERR(ERR_OP_FAILURE);
    return result;
}

int TLIBCSystem(const char *szCmd)
{
    if (!szCmd)
        return 0;
    ChildReaping reaping;
    return system(szCmd);
}

}  // extern "C"
