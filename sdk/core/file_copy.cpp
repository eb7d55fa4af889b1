// Making folders and copying files with system calls.
#include "core/internal/file_copy.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "core/internal/file_rewrite.h"
#include "core/internal/unique_handles.h"
#include "tavo/log.h"

namespace tavo {

// Every prefix that ends just before a slash is created in turn, like mkdir -p. For "a/b/c" the
// loop tries "a", then "a/b", then "a/b/c". On failure it returns false with errno set.
bool MakeDirs(std::string_view dir, mode_t mode)
{
    if (dir.empty()) {
        errno = ENOENT;
        return false;
    }
    std::string path;
    size_t at = 0;
    while (at != std::string_view::npos) {
        size_t slash = dir.find('/', at + 1);
        path.assign(dir.substr(0, slash));
        at = slash;
        // For "a//b" the prefix "a/" ends in a slash and is skipped. A leading slash makes the
        // first prefix empty, and that is skipped too.
        if (path.empty() || path.back() == '/')
            continue;  // the root, or a doubled slash
        if (mkdir(path.c_str(), mode) == 0)
            continue;
        int err = errno;
        struct stat st;
        // If a prefix exists but is not a directory, the error is reported as ENOTDIR instead of
        // EEXIST.
        if (err != EEXIST || stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
            errno = err == EEXIST ? ENOTDIR : err;
            return false;
        }
    }
    return true;
}

// szDst is replaced through FileRewrite. A missing destination is allowed, since Open then fails
// with Missing() true.
bool CopyFileReplacing(const char *szSrc, const char *szDst)
{
    UniqueFd src(open(szSrc, O_RDONLY | O_CLOEXEC));
    struct stat st;
    if (!src || fstat(src.Get(), &st) != 0) {
        TAVO_SETERR(ERR_OPEN_FAILED);
        return false;
    }
    FileRewrite rw(szDst);
    if (!rw.Open() && !rw.Missing())
        return false;
    // The mask keeps the permission, setuid, setgid and sticky bits of the source and drops the
    // file-type bits.
    rw.NewFileMode(st.st_mode & 07777);
    if (!rw.Begin())
        return false;
    // If the copy fails, && skips Commit, so the destination is not replaced.
    return CopyFdTo(src.Get(), [&](std::string_view piece) { return rw.Write(piece); }) && rw.Commit();
}

// The file is read in 64 KiB pieces until end of file, which returns true. An EINTR read is
// retried. When the sink returns false, the loop stops and returns false without setting an error
// here.
bool CopyFdTo(int fd, const std::function<bool(std::string_view)> &sink)
{
    char buf[65536];
    for (;;) {
        ssize_t n = read(fd, buf, sizeof(buf));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            TAVO_SETERR(ERR_READ_FAILED);
            return false;
        }
        if (n == 0)
            return true;
        if (!sink({buf, static_cast<size_t>(n)}))
            return false;
    }
}

}  // namespace tavo
