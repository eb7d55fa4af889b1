// Files rebuilt by the migration steps: temporary file, then rename.
#include "migration/file_replace.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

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
