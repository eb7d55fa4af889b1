// The one way a configuration file is changed: its new content goes into a
// temporary file next to it (core/internal/temp_file.h), which gets the old
// file's owner and mode, is synced and is renamed over it. A reader sees
// the old file or the new one, never a part; on failure the old file stays
// as it was and the temporary file is removed; a crash leaves at most a
// temporary file that the next rewrite of the file removes.
#ifndef TAVO_INTERNAL_FILE_REWRITE_H
#define TAVO_INTERNAL_FILE_REWRITE_H

#include <sys/stat.h>

#include <cstdio>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/internal/temp_file.h"
#include "tavo/err.h"

namespace tavo {

class FileRewrite {
public:
    // readErr is what a read that stops before the end of the file records.
    explicit FileRewrite(const char *szPath, TAVOERR readErr = ERR_READ_FAILED);
    ~FileRewrite();
    FileRewrite(const FileRewrite &) = delete;
    FileRewrite &operator=(const FileRewrite &) = delete;

    // Opens the file for reading and reads its owner and mode: false with
    // ERR_OPEN_FAILED (also for a directory) or ERR_STAT_FAILED. Missing()
    // then tells a file that does not exist, which Begin() may create.
    bool Open();
    bool Missing() const { return missing_; }
    // Open() that lets a missing file through, then Begin(): for changes
    // that create the file when there is none.
    bool OpenOrNew() { return (Open() || Missing()) && Begin(); }

    // The whole file as lines, each with its newline.
    bool ReadLines(std::vector<std::string> &lines);

    // Creates the temporary file (ERR_OPEN_FAILED).
    bool Begin();
    // Writes to the temporary file (ERR_WRITE_FAILED).
    bool Write(std::string_view text);
    // A newline when what was written so far ends inside a line, so that
    // appended text starts on a line of its own.
    bool EndLine();
    FILE *Out() const { return out_; }
    // Notes text that went to Out() by other means.
    void Wrote(std::string_view text);

    // Copies every line through fn, which writes what the line becomes
    // and returns false after recording why it failed. Begin() first.
    bool Transform(const std::function<bool(std::string_view line, const char *szLine)> &fn);

    // Flush, fsync, owner, mode, close, rename (ERR_WRITE_FAILED,
    // ERR_RENAME_FAILED). A new file gets mode 0644 (or the one set with
    // NewFileMode) and the caller's real user and group.
    bool Commit() { return Finish() && Rename(); }
    // Begin(), the lines written, Commit(): the file becomes lines.
    bool CommitLines(const std::vector<std::string> &lines);
    // Commit in two halves, so that several files can all be made ready
    // before any of them replaces its original: Finish syncs the temporary
    // file and gives it its owner and mode, Rename puts it in place.
    bool Finish();
    bool Rename();

    // The mode of the file when it does not exist yet (files of secrets:
    // 0600). Call before Commit.
    void NewFileMode(mode_t mode) { newMode_ = mode; }
    // A file of secrets: it keeps its owner, but never group or world
    // access, even when it had them (a new one gets 0600).
    void SecretFile()
    {
        secret_ = true;
        newMode_ = 0600;
    }

private:
    void Discard();

    std::string path_;
    TAVOERR readErr_;
    FILE *in_ = nullptr;
    bool missing_ = false;
    struct stat st_ {};
    TempFile tmp_;
    FILE *out_ = nullptr;
    bool openLine_ = false;  // the last text written did not end a line
    mode_t newMode_ = 0644;
    bool secret_ = false;
    bool finished_ = false;  // the temporary file is complete and named
};

// Passes every line of szPath (with its newline) through fn, which may
// change it in place and tells whether it did; the file is rewritten only
// when a line changed. True also for a missing file, which has no lines.
bool RewriteChangedLines(const char *szPath, const std::function<bool(std::string &line)> &fn);

// Rewrites szPath without the lines that match (each seen with its
// newline): the number removed, 0 with ERR_KEY_NOT_FOUND when none does
// (the file is then left as it was), -1 when the file cannot be read or
// replaced.
int RemoveMatchingLines(const char *szPath, const std::function<bool(std::string_view line)> &matches);

}  // namespace tavo

#endif
