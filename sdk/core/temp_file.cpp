// Temporary files that become a file's replacement, and the removal of
// what a crash left of them.
#include "core/internal/temp_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <string_view>

namespace tavo {

namespace {

// Temporary names are the target path, then this marker, then kRandomChars letters from kAlphabet.
// IsTempNameOf accepts exactly that shape, so the clean-up only touches names RandomName could
// have made. For example, target "/d/a.db" gives "/d/a.db.~tmpXy3Q0b".
constexpr std::string_view kMarker = ".~tmp";
constexpr size_t kRandomChars = 6;
constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
constexpr int kNameTries = 100;

// Gives "." for "a.db", "/" for "/a.db" and "/d" for "/d/a.db", so the folder is never empty and
// the root keeps its slash.
std::string FolderOf(const std::string &path)
{
    size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string NameOf(const std::string &path)
{
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Uses getrandom without blocking. If it fills fewer bytes, it seeds from the pid, a call counter
// and the time, steps a linear congruential generator and keeps bits 16 to 23 of each step. The
// static counter makes two fallback calls in the same second differ.
std::string RandomName(const std::string &target)
{
    static unsigned counter = 0;
    unsigned char bytes[kRandomChars];
    if (getrandom(bytes, sizeof bytes, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof bytes)) {
        unsigned seed = static_cast<unsigned>(getpid()) * 2654435761u + counter++ * 40503u +
                        static_cast<unsigned>(time(nullptr));
        for (unsigned char &b : bytes) {
            seed = seed * 1103515245u + 12345u;
            b = static_cast<unsigned char>(seed >> 16);
        }
    }
    std::string name = target;
    name += kMarker;
    for (unsigned char b : bytes)
        name += kAlphabet[b % kAlphabet.size()];
    return name;
}

// The length must match exactly: base "a.db" (4 chars) needs 4 + 5 + 6 = 15 chars, and the last
// six must all be alphabet characters.
bool IsTempNameOf(std::string_view entry, std::string_view base)
{
    if (entry.size() != base.size() + kMarker.size() + kRandomChars || entry.substr(0, base.size()) != base ||
        entry.substr(base.size(), kMarker.size()) != kMarker)
        return false;
    return entry.substr(base.size() + kMarker.size()).find_first_not_of(kAlphabet) == std::string_view::npos;
}

// Device and inode pair identify the file, so a name that was replaced by another file after the
// open does not count as the same file.
bool SameFile(const struct stat &a, const struct stat &b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Removes path when it is a regular file that nobody holds.
void RemoveIfAbandoned(const std::string &path)
{
    // O_NOFOLLOW stops a symlink from leading elsewhere, and O_NONBLOCK keeps the open of a FIFO
    // with that name from hanging.
    UniqueFd fd(open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat held, named;
    if (!fd || fstat(fd.Get(), &held) != 0 || !S_ISREG(held.st_mode))
        return;
    if (flock(fd.Get(), LOCK_EX | LOCK_NB) != 0)
        return;  // a writer is at work on it
    // The lock was taken on the open file, so the name is unlinked only if it still points at that
    // same file.
    if (lstat(path.c_str(), &named) == 0 && SameFile(held, named))
        unlink(path.c_str());
}

}  // namespace

void RemoveTempLeftovers(const std::string &target)
{
    const std::string folder = FolderOf(target), base = NameOf(target);
    DirStream dir(opendir(folder.c_str()));
    if (!dir)
        return;
    // readdir and the removals may change errno, so the caller's value is put back afterwards.
    int saved = errno;
    while (struct dirent *e = readdir(dir.get())) {
        if (IsTempNameOf(e->d_name, base))
            RemoveIfAbandoned(folder == "/" ? "/" + std::string(e->d_name) : folder + "/" + e->d_name);
    }
    errno = saved;
}

// Any earlier file is dropped first. Every TempFile holds LOCK_EX on its file for its whole life,
// and that lock is what makes another process's RemoveIfAbandoned leave the file alone.
bool TempFile::Create(mode_t mode)
{
    Discard();
    RemoveTempLeftovers(target_);
    // The descriptor that links it into place needs /proc; without it the
    // file is named from the start.
    if (access("/proc/self/fd", X_OK) == 0) {
        // O_TMPFILE makes a file with no name in the target's folder; Link gives it a name later.
        // These three errno values mean unnamed files are unsupported here; any other error is a
        // real failure.
        fd_.Reset(open(FolderOf(target_).c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, mode));
        if (fd_)
            return flock(fd_.Get(), LOCK_EX) == 0;
        // No unnamed files on this file system (or this kernel).
        if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)
            return false;
    }
    return CreateNamed(mode);
}

// O_EXCL makes a clash show up as EEXIST, which simply leads to another name. After kNameTries
// clashes, it reports EEXIST.
bool TempFile::CreateNamed(mode_t mode)
{
    for (int tries = 0; tries < kNameTries; ++tries) {
        std::string name = RandomName(target_);
        UniqueFd fd(open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
        if (!fd && errno == EEXIST)
            continue;
        if (!fd || flock(fd.Get(), LOCK_EX) != 0)
            return false;
        // Between the open and the lock another writer's clean-up may have
        // taken it for a leftover: then it is gone, and another is made.
        struct stat held, named;
        if (fstat(fd.Get(), &held) != 0)
            return false;
        if (lstat(name.c_str(), &named) != 0 || !SameFile(held, named))
            continue;
        fd_ = std::move(fd);
        name_ = std::move(name);
        return true;
    }
    errno = EEXIST;
    return false;
}

bool TempFile::Link()
{
    if (!fd_)
        return false;
    // A file made by CreateNamed already has a name.
    if (!name_.empty())
        return true;
    // linkat with AT_SYMLINK_FOLLOW on the /proc descriptor link gives the open unnamed file a
    // name. A clash with an existing name only leads to a retry.
    const std::string proc = "/proc/self/fd/" + std::to_string(fd_.Get());
    for (int tries = 0; tries < kNameTries; ++tries) {
        std::string name = RandomName(target_);
        if (linkat(AT_FDCWD, proc.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0) {
            name_ = std::move(name);
            return true;
        }
        if (errno != EEXIST)
            return false;
    }
    errno = EEXIST;
    return false;
}

// rename swaps the target in one step. On failure, the temporary name is removed but the caller
// still sees rename's errno. On success, name_ is cleared first so that Discard can never unlink
// the new target.
bool TempFile::Place()
{
    if (!Link())
        return false;
    if (rename(name_.c_str(), target_.c_str()) != 0) {
        int err = errno;
        Discard();
        errno = err;
        return false;
    }
    name_.clear();
    fd_.Reset();
    return true;
}

// Leaves errno unchanged. An unnamed O_TMPFILE file disappears once its descriptor closes, so only
// a named one needs an unlink.
void TempFile::Discard()
{
    int saved = errno;
    if (!name_.empty())
        unlink(name_.c_str());
    name_.clear();
    fd_.Reset();
    errno = saved;
}

}  // namespace tavo
