// Owning handles for C library resources, closed on scope exit.
#ifndef TAVO_INTERNAL_UNIQUE_HANDLES_H
#define TAVO_INTERNAL_UNIQUE_HANDLES_H

#include <dirent.h>
#include <unistd.h>

#include <cstdio>
#include <memory>

namespace tavo {

// FileStream closes its stream with fclose on scope exit; unique_ptr never calls the deleter for a
// null pointer, so a failed fopen may be stored as it is.
struct FileCloser {
    void operator()(FILE *fp) const { std::fclose(fp); }
};
using FileStream = std::unique_ptr<FILE, FileCloser>;

struct DirCloser {
    void operator()(DIR *dir) const { closedir(dir); }
};
using DirStream = std::unique_ptr<DIR, DirCloser>;

// A descriptor; -1 when empty.
class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : fd_(fd) {}
    UniqueFd(UniqueFd &&other) noexcept : fd_(other.Release()) {}
    // Release empties the other handle before Reset closes ours, so moving a handle into itself
    // keeps its descriptor open.
    UniqueFd &operator=(UniqueFd &&other) noexcept
    {
        Reset(other.Release());
        return *this;
    }
    UniqueFd(const UniqueFd &) = delete;
    UniqueFd &operator=(const UniqueFd &) = delete;
    ~UniqueFd() { Reset(); }

    int Get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }
    // Hands the descriptor out without closing it: the caller then owns it, and this handle reads
    // as empty (-1).
    int Release()
    {
        int fd = fd_;
        fd_ = -1;
        return fd;
    }
    // Closes the descriptor held, if any, before taking fd; the result of close is not checked.
    void Reset(int fd = -1)
    {
        if (fd_ >= 0)
            close(fd_);
        fd_ = fd;
    }

private:
    int fd_ = -1;
};

}  // namespace tavo

#endif
