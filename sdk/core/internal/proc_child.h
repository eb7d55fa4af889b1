// Set-up shared by every unit that starts a child process.
#ifndef TAVO_INTERNAL_PROC_CHILD_H
#define TAVO_INTERNAL_PROC_CHILD_H

#include <fcntl.h>
#include <unistd.h>

namespace tavo {

// Points descriptors 0-2 at /dev/null so that a child never reads from or
// writes to the caller's terminal or pipes. Only async-signal-safe calls:
// it runs between fork and exec.
inline void RedirectStdioToDevNull()
{
    int fd = open("/dev/null", O_RDWR);
    if (fd < 0)
        return;
    dup2(fd, STDIN_FILENO);
    dup2(fd, STDOUT_FILENO);
    dup2(fd, STDERR_FILENO);
    // When 0-2 were closed, open() handed out one of them: keep it.
    if (fd > STDERR_FILENO)
        close(fd);
}

}  // namespace tavo

#endif
