/* Copying folder trees between the fixture and tmpfs volumes, keeping
 * what a program may look at: type, owner, mode, times, link targets. */
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <cerrno>

#include "harness/sandbox_internal.h"

namespace tavo::harness::internal {

namespace {

// lchown and AT_SYMLINK_NOFOLLOW act on a link itself. chmod is skipped for links because it would
// follow them to their targets.
void CopyAttributes(const struct stat &st, const fs::path &to)
{
    // chown first: it clears set-id bits that chmod then restores.
    if (::lchown(to.c_str(), st.st_uid, st.st_gid) != 0)
        ThrowErrno("chown " + to.string());
    if (!S_ISLNK(st.st_mode) && ::chmod(to.c_str(), st.st_mode & 07777) != 0)
        ThrowErrno("chmod " + to.string());
    // Times are set last, after the chown and chmod calls and, for folders, after the children
    // were added, so the copied mtime stays.
    const struct timespec times[2] = {st.st_atim, st.st_mtim};
    if (::utimensat(AT_FDCWD, to.c_str(), times, AT_SYMLINK_NOFOLLOW) != 0)
        ThrowErrno("set times of " + to.string());
}

// A folder's children are all copied before CopyAttributes runs on the folder, so adding them
// cannot disturb its times afterwards.
void CopyEntry(const fs::path &from, const fs::path &to)
{
    struct stat st;
    if (::lstat(from.c_str(), &st) != 0)
        ThrowErrno("lstat " + from.string());
    switch (st.st_mode & S_IFMT) {
    case S_IFDIR:
        // Created 0700 and widened later by CopyAttributes; an existing folder is merged into
        // rather than replaced.
        if (::mkdir(to.c_str(), 0700) != 0 && errno != EEXIST)
            ThrowErrno("mkdir " + to.string());
        for (const auto &e : fs::directory_iterator(from))
            CopyEntry(e.path(), to / e.path().filename());
        break;
    case S_IFREG: {
        std::error_code ec;
        // Copies contents only and overwrites an existing regular file; attributes come from
        // CopyAttributes.
        fs::copy_file(from, to, fs::copy_options::overwrite_existing, ec);
        if (ec)
            throw SandboxError("copy " + from.string() + " to " + to.string() + ": " + ec.message());
        break;
    }
    case S_IFLNK: {
        std::error_code ec;
        fs::path target = fs::read_symlink(from, ec);
        if (ec)
            throw SandboxError("readlink " + from.string() + ": " + ec.message());
        // Fails if anything already exists at the destination.
        if (::symlink(target.c_str(), to.c_str()) != 0)
            ThrowErrno("symlink " + to.string());
        break;
    }
    default:
        // Devices, fifos and sockets are recreated with mknod, keeping the same type and device
        // number.
        if (::mknod(to.c_str(), st.st_mode, st.st_rdev) != 0)
            ThrowErrno("mknod " + to.string());
        break;
    }
    CopyAttributes(st, to);
}

}  // namespace

void CopyTree(const fs::path &from, const fs::path &to)
{
    CopyEntry(from, to);
}

// Removes the folder's contents but keeps the folder itself with its mode and owner. Errors throw
// std::filesystem_error.
void ClearFolder(const fs::path &dir)
{
    for (const auto &e : fs::directory_iterator(dir))
        fs::remove_all(e.path());
}

}  // namespace tavo::harness::internal
