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
    else if (fd_ >= 0)
        close(fd_);
    if (!tmp_.empty() && !renamed_)
        unlink(tmp_.c_str());
}

bool FileReplace::Create()
{
    tmp_ = path_ + ".XXXXXX";
    fd_ = mkstemp(tmp_.data());
    if (fd_ < 0) {
        tmp_.clear();
        return false;
    }
    return true;
}

bool FileReplace::Open()
{
    out_ = fdopen(fd_, "w");
    return out_ != nullptr;
}

bool FileReplace::KeepOwnerAndMode(mode_t modeIfNew)
{
    struct stat st;
    if (stat(path_.c_str(), &st) != 0) {
        if (errno != ENOENT)
            return false;
        return fchmod(fd_, modeIfNew) == 0;
    }
    // The owner first: changing it may clear set-id bits the mode restores.
    return fchown(fd_, st.st_uid, st.st_gid) == 0 && fchmod(fd_, st.st_mode & 07777) == 0;
}

bool FileReplace::Flush()
{
    return std::fflush(out_) == 0;
}

bool FileReplace::Sync()
{
    return fsync(fd_) == 0;
}

bool FileReplace::Close()
{
    int r = std::fclose(out_);
    out_ = nullptr;
    fd_ = -1;
    return r == 0;
}

bool FileReplace::Rename()
{
    if (rename(tmp_.c_str(), path_.c_str()) != 0)
        return false;
    renamed_ = true;
    return true;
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
