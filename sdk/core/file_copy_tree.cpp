// Copying a file or a folder tree with owners, modes, times and links.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "core/internal/api_guard.h"
#include "core/internal/file_copy.h"
#include "core/internal/unique_handles.h"
#include "tavo/fileutil.h"
#include "tavo/log.h"

using namespace tavo;

namespace {

// The loop repeats until every byte is written, because write may accept fewer bytes than asked. A
// return of 0 is treated as failure so the loop cannot spin forever.
bool WriteAll(int fd, const char *p, size_t cb)
{
    while (cb > 0) {
        ssize_t n = write(fd, p, cb);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        p += n;
        cb -= static_cast<size_t>(n);
    }
    return true;
}

// Owner, mode and times of st onto dst (a link keeps its own mode).
bool CopyAttributes(const std::string &dst, const struct stat &st)
{
    // The owner is changed before the mode, because chown can clear the setuid and setgid bits,
    // and the chmod after it sets them back. lchown acts on a link itself rather than on its
    // target.
    if (lchown(dst.c_str(), st.st_uid, st.st_gid) != 0)
        return false;
    if (!S_ISLNK(st.st_mode) && chmod(dst.c_str(), st.st_mode & 07777) != 0)
        return false;
    // Element 0 is the access time and element 1 the modification time. AT_SYMLINK_NOFOLLOW sets a
    // link's own times.
    struct timespec times[2] = {st.st_atim, st.st_mtim};
    return utimensat(AT_FDCWD, dst.c_str(), times, AT_SYMLINK_NOFOLLOW) == 0;
}

bool CopyRegular(const std::string &src, const std::string &dst, const struct stat &st)
{
    UniqueFd in(open(src.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    // O_EXCL requires that dst does not exist yet, and O_NOFOLLOW refuses a symlink at either
    // path. Mode 0600 holds only until CopyAttributes applies the source mode.
    UniqueFd out(open(dst.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!in || !out) {
        TAVO_SETERR(ERR_OPEN_FAILED);
        return false;
    }
    bool copied = CopyFdTo(in.Get(), [&](std::string_view piece) {
        if (WriteAll(out.Get(), piece.data(), piece.size()))
            return true;
        TAVO_SETERR(ERR_WRITE_FAILED);
        return false;
    });
    if (!copied)
        return false;
    // Release hands the descriptor over, so UniqueFd does not close it a second time and the
    // result of close can be checked.
    if (fsync(out.Get()) != 0 || close(out.Release()) != 0) {
        TAVO_SETERR(ERR_WRITE_FAILED);
        return false;
    }
    // The comma expression records ERR_WRITE_FAILED and then yields false.
    return CopyAttributes(dst, st) || (TAVO_SETERR(ERR_WRITE_FAILED), false);
}

// Copies src to dst, which does not exist yet; a folder with all it holds.
// Sockets, pipes and device nodes are left out.
bool CopyTree(const std::string &src, const std::string &dst, bool fDstMade)
{
    // lstat is used so that a symlink is copied as a link instead of being followed.
    struct stat st;
    if (lstat(src.c_str(), &st) != 0) {
        TAVO_SETERR(ERR_FILE_NOT_FOUND);
        return false;
    }
    if (S_ISREG(st.st_mode))
        return CopyRegular(src, dst, st);
    if (S_ISLNK(st.st_mode)) {
        // The size of a link is the length of its target. The buffer is one byte larger, so a
        // result that fills it shows the target grew after lstat. For a 3-byte target the buffer
        // holds 4, and n == 4 fails.
        std::string target(static_cast<size_t>(st.st_size) + 1, '\0');
        ssize_t n = readlink(src.c_str(), target.data(), target.size());
        if (n < 0 || static_cast<size_t>(n) >= target.size()) {
            TAVO_SETERR(ERR_READ_FAILED);
            return false;
        }
        target.resize(static_cast<size_t>(n));
        if (symlink(target.c_str(), dst.c_str()) != 0 || !CopyAttributes(dst, st)) {
            TAVO_SETERR(ERR_CREATE_FAILED);
            return false;
        }
        return true;
    }
    if (!S_ISDIR(st.st_mode))
        return true;
    // The top-level directory is already made by mkdtemp when fDstMade is true. Mode 0700 keeps a
    // new directory private until its final attributes are set.
    if (!fDstMade && mkdir(dst.c_str(), 0700) != 0) {
        TAVO_SETERR(ERR_MKDIR_FAILED);
        return false;
    }
    {
        // The inner block closes the directory stream before the destination is synced and given
        // its attributes.
        DirStream dir(opendir(src.c_str()));
        if (!dir) {
            TAVO_SETERR(ERR_OPEN_FAILED);
            return false;
        }
        // errno is cleared before each readdir, so a null result with errno 0 means end of
        // directory and any other value means a read error. The reset after each recursive call
        // discards errno values that the call left behind.
        errno = 0;
        while (struct dirent *e = readdir(dir.get())) {
            std::string name = e->d_name;
            if (name == "." || name == "..")
                continue;
            if (!CopyTree(src + "/" + name, dst + "/" + name, false))
                return false;
            errno = 0;
        }
        if (errno != 0) {
            TAVO_SETERR(ERR_READ_FAILED);
            return false;
        }
    }
    // The directory is synced so its new entries are stored. Its attributes are copied last,
    // because adding entries would otherwise change the modification time just set.
    UniqueFd fd(open(dst.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd || fsync(fd.Get()) != 0 || !CopyAttributes(dst, st)) {
        TAVO_SETERR(ERR_WRITE_FAILED);
        return false;
    }
    return true;
}

}  // namespace

extern "C" {

// It returns 0 on success and -1 with the error set. Both paths must be non-empty.
int TAVOFileCopy(const char *szSrc, const char *szDst)
{
    if (!szSrc || !*szSrc || !szDst || !*szDst) {
        TAVO_SETERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    return CallNoThrow(-1, [&] {
        struct stat st;
        if (lstat(szSrc, &st) != 0) {
            TAVO_SETERR(ERR_FILE_NOT_FOUND);
            return -1;
        }
        // The copy is made under a temporary name next to szDst and
        // renamed once whole, so szDst is never a part of it.
        std::string tmp = std::string(szDst) + ".XXXXXX";
        // mkdtemp creates the temporary directory itself, which is why CopyTree is told that dst
        // is already made. For a file, mkstemp only reserves a unique name.
        bool fDir = S_ISDIR(st.st_mode);
        if (fDir) {
            if (!mkdtemp(tmp.data())) {
                TAVO_SETERR(ERR_CREATE_FAILED);
                return -1;
            }
        } else {
            UniqueFd fd(mkstemp(tmp.data()));
            if (!fd) {
                TAVO_SETERR(ERR_CREATE_FAILED);
                return -1;
            }
            unlink(tmp.c_str());  // the name only; CopyRegular makes it anew
        }
        bool ok = CopyTree(szSrc, tmp, fDir);
        // Renaming onto a non-empty directory fails with ENOTEMPTY or EEXIST, and that is reported
        // as ERR_FILE_EXISTS.
        if (ok && rename(tmp.c_str(), szDst) != 0) {
            TAVO_SETERR(errno == ENOTEMPTY || errno == EEXIST ? ERR_FILE_EXISTS : ERR_RENAME_FAILED);
            ok = false;
        }
        if (!ok) {
            std::error_code ec;
            // The error_code overload does not throw. Whatever part of the copy exists is removed,
            // and a failed removal is ignored.
            std::filesystem::remove_all(tmp, ec);
            return -1;
        }
        return 0;
    });
}

}  // extern "C"
