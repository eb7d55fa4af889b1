// A file rebuilt by a step: written to a temporary file next to it and
// renamed over it only when complete, so that a failure half-way leaves
// the old file as it was.
#pragma once

#include <sys/types.h>

#include <cstdio>
#include <string>

class FileReplace {
public:
    explicit FileReplace(std::string path) : path_(std::move(path)) {}
    ~FileReplace();  // removes the temporary file unless it was renamed
    FileReplace(const FileReplace &) = delete;
    FileReplace &operator=(const FileReplace &) = delete;

    // Makes the temporary file "<path>.XXXXXX" (mkstemp; errno kept on
    // failure) and opens a stream on it.
    bool Create();
    bool Open();
    FILE *Out() const { return out_; }
    int Fd() const { return fd_; }

    // The owner and mode the file has now (or the given ones when it does
    // not exist) for the temporary file, so that a file of secrets never
    // gets the temporary file's or the umask's.
    bool KeepOwnerAndMode(mode_t modeIfNew);
    // fflush and fsync of the stream (errno kept on failure).
    bool Flush();
    bool Sync();
    // Closes the stream; false when a write was lost.
    bool Close();
    // Renames the temporary file over the file.
    bool Rename();

private:
    std::string path_;
    std::string tmp_;
    int fd_ = -1;
    FILE *out_ = nullptr;
    bool renamed_ = false;
};
