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

// The end of a step that rebuilt a settings file (mode 0644) in out: logs
// "<szStep>, ret: <ret>", gives the file its owner and mode and, when ret
// is 0, puts it in place. The step's result: ret, or -1 when the file
// could not be closed or renamed.
int FinishSettingsFile(FileReplace &out, int ret, const char *szStep);

// Creates an empty file with mode when there is none.
bool EnsureFile(const char *szPath, mode_t mode);
