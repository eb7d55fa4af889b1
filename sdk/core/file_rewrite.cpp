// Whole-file rewrite of configuration files through a temporary file.
#include "core/internal/file_rewrite.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "core/internal/line_reader.h"
#include "tavo/log.h"

namespace tavo {

// Only the path, the error to report for read failures and tmp_ (built from the same path) are set
// up here; nothing is opened until Open.
FileRewrite::FileRewrite(const char *szPath, TAVOERR readErr) : path_(szPath), readErr_(readErr), tmp_(path_) {}

FileRewrite::~FileRewrite()
{
    // Discard goes first, so unfinished output held by out_ and tmp_ is dropped before the input
    // stream is closed.
    Discard();
    if (in_)
        std::fclose(in_);
}

void FileRewrite::Discard()
{
    // Clearing finished_ makes a later Rename refuse to place a temporary file that has been
    // discarded.
    finished_ = false;
    if (out_)
        std::fclose(out_);
    out_ = nullptr;
    tmp_.Discard();
}

bool FileRewrite::Open()
{
    in_ = std::fopen(path_.c_str(), "r");
    if (!in_) {
        // missing_ separates a file that does not exist from other open failures; Finish then
        // gives a new file the caller's ids and newMode_.
        missing_ = errno == ENOENT;
        TAVO_SETERR(ERR_OPEN_FAILED);
        return false;
    }
    // st_ keeps the original owner and mode, which Finish copies onto the replacement.
    if (fstat(fileno(in_), &st_) != 0) {
        TAVO_SETERR(ERR_STAT_FAILED);
        return false;
    }
    if (S_ISDIR(st_.st_mode)) {
        TAVO_SETERR(ERR_OPEN_FAILED);
        return false;
    }
    return true;
}

bool FileRewrite::ReadLines(std::vector<std::string> &lines)
{
    if (!in_)
        return true;  // a file about to be created has no lines
    LineReader reader(in_);
    while (reader.Next())
        lines.emplace_back(reader.Line());
    // Next stops on both end of file and error; Failed tells them apart, and the error recorded is
    // readErr_ from the constructor.
    if (reader.Failed()) {
        TAVO_SETERR(readErr_);
        return false;
    }
    return true;
}

bool FileRewrite::Begin()
{
    // The stream writes through a descriptor of its own: closing it leaves
    // the temporary file (and the writer's lock on it) to tmp_.
    int fd = -1;
    // Each step short-circuits: create the temporary file, duplicate its descriptor close-on-exec,
    // then wrap the duplicate in a stream; a failure at any step closes the duplicate if one was
    // made and discards tmp_.
    if (tmp_.Create() && (fd = fcntl(tmp_.Fd(), F_DUPFD_CLOEXEC, 0)) >= 0 && (out_ = fdopen(fd, "w")))
        return true;
    if (fd >= 0)
        close(fd);
    tmp_.Discard();
    TAVO_SETERR(ERR_OPEN_FAILED);
    return false;
}

void FileRewrite::Wrote(std::string_view text)
{
    // Empty text leaves openLine_ as it was, so Write("a") followed by Write("") still leaves the
    // line open.
    if (!text.empty())
        openLine_ = text.back() != '\n';
}

bool FileRewrite::Write(std::string_view text)
{
    if (!text.empty() && std::fwrite(text.data(), 1, text.size(), out_) != text.size()) {
        TAVO_SETERR(ERR_WRITE_FAILED);
        return false;
    }
    Wrote(text);
    return true;
}

bool FileRewrite::EndLine()
{
    // A newline is added only while the last write left a line open, so calling EndLine twice adds
    // at most one.
    return !openLine_ || Write("\n");
}

bool FileRewrite::Transform(const std::function<bool(std::string_view line, const char *szLine)> &fn)
{
    if (!in_)
        return true;
    LineReader reader(in_);
    while (reader.Next()) {
        // Returning false from fn stops the walk at once, keeping whatever error fn recorded.
        if (!fn(reader.Line(), reader.CStr()))
            return false;
    }
    if (reader.Failed()) {
        TAVO_SETERR(readErr_);
        return false;
    }
    return true;
}

bool FileRewrite::CommitLines(const std::vector<std::string> &lines)
{
    if (!Begin())
        return false;
    // Write adds no separator, so each string must carry its own newline, as lines read with one
    // do.
    for (const auto &line : lines) {
        if (!Write(line))
            return false;
    }
    return Commit();
}

bool FileRewrite::Finish()
{
    int fd = tmp_.Fd();
    // A new file is the caller's, readable by all (unless told otherwise),
    // whatever the umask.
    uid_t uid = missing_ ? getuid() : st_.st_uid;
    gid_t gid = missing_ ? getgid() : st_.st_gid;
    mode_t mode = missing_ ? newMode_ : (st_.st_mode & 07777);
    if (secret_)
        mode &= ~mode_t{077};
    // The owner first: changing it may clear set-id bits the mode restores.
    if (std::fflush(out_) != 0 || fsync(fd) != 0 || fchown(fd, uid, gid) != 0 || fchmod(fd, mode) != 0) {
        TAVO_SETERR(ERR_WRITE_FAILED);
        return false;
    }
    // The stream is closed before Link so every buffered byte is in the file, and out_ is cleared
    // at once so Discard and the destructor do not close it again.
    int rc = std::fclose(out_);
    out_ = nullptr;
    if (rc != 0 || !tmp_.Link()) {
        tmp_.Discard();
        TAVO_SETERR(ERR_WRITE_FAILED);
        return false;
    }
    finished_ = true;
    return true;
}

bool FileRewrite::Rename()
{
    if (!finished_)
        return false;
    // finished_ is cleared before Place, so a failed placement cannot be retried without a new
    // Finish.
    finished_ = false;
    if (!tmp_.Place()) {
        TAVO_SETERR(ERR_RENAME_FAILED);
        return false;
    }
    return true;
}

bool RewriteChangedLines(const char *szPath, const std::function<bool(std::string &line)> &fn)
{
    FileRewrite rw(szPath);
    // A missing file counts as success with nothing to change; any other open failure returns
    // false.
    if (!rw.Open())
        return rw.Missing();
    std::vector<std::string> lines;
    if (!rw.ReadLines(lines))
        return false;
    bool changed = false;
    for (std::string &line : lines)
        changed = fn(line) || changed;
    return !changed || rw.CommitLines(lines);
}

int RemoveMatchingLines(const char *szPath, const std::function<bool(std::string_view line)> &matches)
{
    // Read failures in this function are reported as ERR_WRITE_FAILED.
    FileRewrite rw(szPath, ERR_WRITE_FAILED);
    std::vector<std::string> lines;
    if (!rw.Open() || !rw.ReadLines(lines))
        return -1;
    int removed = 0;
    // matches runs twice per line, once here and once in erase_if, so it must answer the same way
    // both times; with 3 of 10 lines matching, 3 is returned and 7 lines are written.
    for (const auto &line : lines)
        removed += matches(line);
    // When nothing matches the file is left alone and 0 is returned with ERR_KEY_NOT_FOUND
    // recorded, apart from the -1 of real failures.
    if (removed == 0) {
        TAVO_SETERR(ERR_KEY_NOT_FOUND);
        return 0;
    }
    std::erase_if(lines, [&](const std::string &line) { return matches(line); });
    return rw.CommitLines(lines) ? removed : -1;
}

}  // namespace tavo
