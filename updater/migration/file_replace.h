// A file rebuilt by a step: written to a temporary file next to it and
// renamed over it only when complete, so that a failure half-way leaves
// the old file as it was (and a crash no temporary file that the next
// rebuild does not remove).
#pragma once

#include <sys/types.h>

#include <cstdio>
#include <string>

#include "core/internal/temp_file.h"

class FileReplace {
public:
    explicit FileReplace(std::string path) : path_(std::move(path)), tmp_(path_) {}
    ~FileReplace();  // removes the temporary file unless it was renamed
    FileReplace(const FileReplace &) = delete;
    FileReplace &operator=(const FileReplace &) = delete;

    // Makes the temporary file (errno kept on failure) and opens a stream
    // on it.
    bool Create();
    bool Open();
    FILE *Out() const { return out_; }
    int Fd() const;

    // The owner and mode the file has now (or the given ones when it does
    // not exist) for the temporary file, so that a file of secrets never
    // gets the temporary file's or the umask's.
    bool KeepOwnerAndMode(mode_t modeIfNew);
    // The same for a file of secrets, less any group or world access.
    bool KeepOwnerSecretMode();
    // fflush and fsync of the stream (errno kept on failure).
    bool Flush();
    bool Sync();
    // Closes the stream; false when a write was lost.
    bool Close();
    // Renames the temporary file over the file.
    bool Rename();

private:
    std::string path_;
    tavo::TempFile tmp_;
    FILE *out_ = nullptr;
};

// The end of a step that rebuilt a settings file (mode 0644) in out: logs
// "<szStep>, ret: <ret>", gives the file its owner and mode and, when ret
// is 0, puts it in place. The step's result: ret, or -1 when the file
// could not be closed or renamed.
int FinishSettingsFile(FileReplace &out, int ret, const char *szStep);

// Creates an empty file with mode when there is none.
bool EnsureFile(const char *szPath, mode_t mode);
