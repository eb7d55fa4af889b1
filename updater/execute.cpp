// External programs of the updater. Every command runs as an argument
// vector without a shell: partition names come from flash, the update
// folder from the program's path and the volume from an option, and none
// of them may change what a command does.
#include <sys/wait.h>

#include <cerrno>

#include "core/internal/proc_spawn.h"
#include "core/internal/unique_handles.h"
#include "tavo/sdk.h"
#include "updater.h"

#undef TAVO_LOG_UNIT
#define TAVO_LOG_UNIT "updater_lib"

namespace {

// Unlike the SDK's collector, a signal's number is kept: the boot-loader
// script's end, whatever it was, must not read as a shell that could not
// be started.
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

// Programs run in the working folder, with the updater's environment.
const tavo::ChildSetup kSetup{false, nullptr};

}  // namespace

int UPDTRunProgram(const char *const argv[])
{
    if (!argv || !argv[0])
        return -1;
    tavo::ChildReaping reaping;
    pid_t pid = tavo::SpawnChild(argv[0], const_cast<char *const *>(argv), kSetup);
    return pid < 0 ? -1 : WaitFor(pid);
}

int UPDTRunProgramToFd(const char *const argv[], int fdOut)
{
    if (!argv || !argv[0] || fdOut < 0)
        return -1;
    tavo::ChildSetup setup = kSetup;
    setup.stdoutFd = fdOut;
    tavo::ChildReaping reaping;
    pid_t pid = tavo::SpawnChild(argv[0], const_cast<char *const *>(argv), setup);
    return pid < 0 ? -1 : WaitFor(pid);
}

int UPDTRunProgramOutput(const char *const argv[], char *szOut, int cbOut)
{
    if (!argv || !argv[0] || !szOut || cbOut <= 0)
        return -1;
    szOut[0] = '\0';
    tavo::UniqueFd readEnd;
    tavo::ChildReaping reaping;
    pid_t pid = tavo::SpawnWithOutputPipe(argv[0], const_cast<char *const *>(argv), kSetup, readEnd);
    if (pid < 0)
        return -1;
    size_t kept = tavo::ReadChildOutput(readEnd.Get(), szOut, static_cast<size_t>(cbOut) - 1, true);
    szOut[kept] = '\0';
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
