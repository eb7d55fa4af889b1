// Reading a whole block from a descriptor, for the image files and flash
// devices the updater streams.
#pragma once

#include <unistd.h>

#include <cerrno>

// Reads len bytes unless the file ends first (interrupted reads are
// retried): the count read, or -1 with errno on a read error. A short
// count with errno 0 means the end of the file came first.
inline ssize_t ReadFull(int fd, void *buf, size_t len)
{
    size_t got = 0;
    errno = 0;
    while (got < len) {
        ssize_t n = read(fd, static_cast<char *>(buf) + got, len - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return -1;
        if (n == 0)
            break;
        got += static_cast<size_t>(n);
    }
    return static_cast<ssize_t>(got);
}
