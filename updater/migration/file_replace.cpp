// Files rebuilt by the migration steps: temporary file, then rename.
#include "migration/file_replace.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "tavo/log.h"

#undef TAVO_LOG_UNIT
#define TAVO_LOG_UNIT "updater_lib"

FileReplace::~FileReplace()
{
    if (out_)
        std::fclose(out_);
}

bool FileReplace::Create()
{
    return tmp_.Create();
}

bool FileReplace::Open()
{
    // The stream has a descriptor of its own: the temporary file stays
    // with tmp_ when it is closed.
    int fd = fcntl(tmp_.Fd(), F_DUPFD_CLOEXEC, 0);
    if (fd >= 0 && (out_ = fdopen(fd, "w")))
        return true;
    if (fd >= 0)
        close(fd);
    return false;
}

int FileReplace::Fd() const
{
    return tmp_.Fd();
}

bool FileReplace::KeepOwnerAndMode(mode_t modeIfNew)
{
    struct stat st;
    if (stat(path_.c_str(), &st) != 0) {
        if (errno != ENOENT)
            return false;
        return fchmod(Fd(), modeIfNew) == 0;
    }
    // The owner first: changing it may clear set-id bits the mode restores.
    return fchown(Fd(), st.st_uid, st.st_gid) == 0 && fchmod(Fd(), st.st_mode & 07777) == 0;
}

bool FileReplace::KeepOwnerSecretMode()
{
    struct stat st;
    return KeepOwnerAndMode(0600) && fstat(Fd(), &st) == 0 && fchmod(Fd(), st.st_mode & 07700) == 0;
}

bool FileReplace::Flush()
{
    return std::fflush(out_) == 0;
}

bool FileReplace::Sync()
{
    return fsync(Fd()) == 0;
}

bool FileReplace::Close()
{
    int r = std::fclose(out_);
    out_ = nullptr;
    return r == 0;
}

bool FileReplace::Rename()
{
    return tmp_.Place();
}

int FinishSettingsFile(FileReplace &out, int ret, const char *szStep)
{
    TAVO_LOGERR("%s, ret: %d", szStep, ret);
    if (ret == 0 && (!out.KeepOwnerAndMode(0644) || fchmod(out.Fd(), 0644) != 0))
        TAVO_LOGERR("fchmod failed. errno:%d, message:%m", errno);
    if (!out.Close())
        ret = -1;
    if (ret == 0 && !out.Rename())
        ret = -1;
    return ret;
}

bool EnsureFile(const char *szPath, mode_t mode)
{
    int fd = open(szPath, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, mode);
    return fd >= 0 && close(fd) == 0;
}
