// Room on a file system and bytes held by a folder tree.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <memory>

#include "tavo/log.h"
#include "tavo/storage.h"

uint64_t TAVOFSGetFSAvailSize(const char *szPath)
{
    if (!szPath) {
        syslog(LOG_ERR, "%s(%d)bad parameter", __func__, __LINE__);
        return 0;
    }
    struct statfs st;
    if (statfs(szPath, &st) != 0)
        return 0;
    return static_cast<uint64_t>(st.f_bavail) * static_cast<uint64_t>(st.f_bsize);
}

namespace {

// Links to folders above a folder would make the walk revisit them; the
// depth bound ends such a loop.
constexpr int kMaxDepth = 64;

struct DirCloser {
    void operator()(DIR *d) const { closedir(d); }
};
using Dir = std::unique_ptr<DIR, DirCloser>;

// Sizes of the regular files (links followed) under the folder open at
// dirFd, names beginning with "." skipped; takes ownership of dirFd.
uint64_t DirSize(int dirFd, int depth)
{
    Dir dir(fdopendir(dirFd));
    if (!dir) {
        close(dirFd);
        return 0;
    }
    uint64_t sum = 0;
    while (dirent *e = readdir(dir.get())) {
        if (e->d_name[0] == '.')
            continue;
        struct stat st;
        if (fstatat(dirfd(dir.get()), e->d_name, &st, 0) != 0)
            continue;
        if (S_ISREG(st.st_mode)) {
            sum += static_cast<uint64_t>(st.st_size);
        } else if (S_ISDIR(st.st_mode) && depth < kMaxDepth) {
            int fd = openat(dirfd(dir.get()), e->d_name, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            if (fd >= 0)
                sum += DirSize(fd, depth + 1);
        }
    }
    return sum;
}

}  // namespace

// Walks by descriptors, so the caller's working directory never changes.
uint64_t TAVOFSGetFullDirSize(const char *szDir)
{
    if (!szDir || !*szDir) {
        TAVO_SETERR(ERR_BAD_PARAMETERS);
        return 0;
    }
    struct stat st;
    if (stat(szDir, &st) != 0 || !S_ISDIR(st.st_mode)) {
        TAVO_SETERR(ERR_INVALID_PATH);
        return 0;
    }
    int fd = open(szDir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        TAVO_SETERR(ERR_INVALID_PATH);
        return 0;
    }
    return DirSize(fd, 0);
}
