// Plain line files: reading, adding, replacing and removing whole lines.
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/internal/api_guard.h"
#include "core/internal/file_rewrite.h"
#include "core/internal/key_line.h"
#include "core/internal/line_reader.h"
#include "tavo/conf.h"
#include "tavo/log.h"

using namespace tavo;

namespace {

// Index of the first line that matches (the last with TLIB_MATCH_ALL), or -1.
long FindMatch(const std::vector<std::string> &lines, const char *szPattern, int flags)
{
    long found = -1;
    for (size_t i = 0; i < lines.size(); ++i) {
        // Only a positive result counts, so an error (-1) from TLIBCFileLineMatch is treated as no
        // match.
        if (TLIBCFileLineMatch(lines[i].c_str(), szPattern, flags) > 0) {
            found = static_cast<long>(i);
            if (!(flags & TLIB_MATCH_ALL))
                break;
        }
    }
    return found;
}

// A missing file becomes one holding just text.
int CreateWith(FileRewrite &rw, std::string_view text)
{
    // The result is 1 on success and -1 on failure, matching the line functions below.
    return rw.Begin() && rw.Write(text) && rw.Commit() ? 1 : -1;
}

// Appends "line\n" to the file itself, after ending an unfinished last line.
int AppendInPlace(const char *szFile, const char *szLine)
{
    // "r+" writes into the existing file itself without rewriting it, and a missing file fails
    // here.
    FileStream fp(std::fopen(szFile, "r+"));
    if (!fp) {
        TAVO_SETERR(ERR_OPEN_FAILED);
        return -1;
    }
    // The file's last byte is read. An empty file makes the fseek fail, so no leading newline is
    // added. For a file ending in "a" with no newline, adding "b" writes "\nb\n".
    bool openLine = std::fseek(fp.get(), -1, SEEK_END) == 0 && std::fgetc(fp.get()) != '\n';
    std::string text = openLine ? "\n" : "";
    text.append(szLine).append("\n");
    // An update stream needs a reposition between reading and writing, which this fseek also
    // provides.
    if (std::fseek(fp.get(), 0, SEEK_END) != 0 || std::fwrite(text.data(), 1, text.size(), fp.get()) != text.size() ||
        std::fflush(fp.get()) != 0 || fsync(fileno(fp.get())) != 0 || std::fclose(fp.release()) != 0) {
        TAVO_SETERR(ERR_WRITE_FAILED);
        return -1;
    }
    return 1;
}

}  // namespace

extern "C" {

// It returns 1 or 0, and invalid arguments also give 0.
int TLIBCFileLineKeyMatch(const char *szLine, const char *szKey)
{
    if (TAVO_BAD_ARG_QUIET(szLine && szKey))
        return 0;
    return CallNoThrow(0, [&] { return IsKeyLineFor(szLine, szKey) ? 1 : 0; });
}

// The matched line is copied without its newline, and the result is its length plus one. The
// buffer is zeroed first so the terminator is already there. For "abc\n" the result is 4. A later
// match that does not fit leaves the buffer zeroed.
int TLIBCFileGetLine(const char *szFile, const char *szPattern, char *szBuf, int cbBuf, int flags)
{
    if (TAVO_BAD_ARG_QUIET(szFile && szPattern && szBuf && flags >= 0))
        return -1;
    return CallNoThrow(-1, [&] {
        long result = 0;
        bool ok = ForEachLine(szFile, [&](std::string_view line, const char *szLine) {
            if (TLIBCFileLineMatch(szLine, szPattern, flags) <= 0)
                return true;
            if (cbBuf > 0)
                std::memset(szBuf, 0, static_cast<size_t>(cbBuf));
            std::string_view text = WithoutNewline(line);
            result = static_cast<long>(text.size()) + 1;
            if (result <= cbBuf)
                std::memcpy(szBuf, text.data(), text.size());
            return (flags & TLIB_MATCH_ALL) != 0;
        });
        if (!ok)
            return -1;
        return FoundLength(result, result <= cbBuf);
    });
}

// Whole lines equal to szLine, ignoring their newline, are removed.
int TLIBCFileRemoveLine(const char *szFile, const char *szLine)
{
    if (TAVO_BAD_ARG_QUIET(szFile && szLine))
        return -1;
    return CallNoThrow(-1, [&] {
        return RemoveMatchingLines(szFile, [&](std::string_view line) { return WithoutNewline(line) == szLine; });
    });
}

int TLIBCFileReplaceSubStr(const char *szFile, const char *szOld, const char *szNew)
{
    // szOld must be non-empty, because an empty pattern would match at the same place forever in
    // the loop below.
    if (TAVO_BAD_ARG_QUIET(szFile && szOld && *szOld && szNew))
        return -1;
    return CallNoThrow(-1, [&] {
        FileRewrite rw(szFile);
        std::vector<std::string> lines;
        if (!rw.Open() || !rw.ReadLines(lines))
            return -1;
        const std::string_view oldText(szOld);
        int replaced = 0;
        for (auto &line : lines) {
            std::string out;
            size_t from = 0;
            // Non-overlapping occurrences are replaced from left to right. For the line "aaa" with
            // old "aa" and new "b", the result is "ba" with one replacement.
            for (size_t at; (at = line.find(oldText, from)) != std::string::npos; from = at + oldText.size()) {
                out.append(line, from, at - from).append(szNew);
                ++replaced;
            }
            // from moves only when something was replaced. The tail is appended from there, and it
            // carries the line's own newline.
            if (from > 0)
                line = out.append(line, from);
        }
        // When nothing matched, the file is left untouched and the result is 0.
        if (replaced == 0) {
            TAVO_SETERR(ERR_KEY_NOT_FOUND);
            return 0;
        }
        return rw.CommitLines(lines) ? replaced : -1;
    });
}

// A missing file is created holding the line. With no pattern, TLIB_MATCH_AFTER appends the line
// in place, and otherwise the line is inserted at the top. With a pattern, the line goes before
// the match, or after it with TLIB_MATCH_AFTER. No match gives 0.
int TLIBCFileAddLine(const char *szFile, const char *szPattern, const char *szLine, int flags)
{
    if (TAVO_BAD_ARG_QUIET(szFile && szLine && flags >= 0))
        return -1;
    return CallNoThrow(-1, [&] {
        const std::string added = std::string(szLine) + "\n";
        FileRewrite rw(szFile);
        if (!rw.Open())
            return rw.Missing() ? CreateWith(rw, added) : -1;
        if (!szPattern && (flags & TLIB_MATCH_AFTER))
            return AppendInPlace(szFile, szLine);
        std::vector<std::string> lines;
        if (!rw.ReadLines(lines))
            return -1;
        size_t at = 0;
        if (szPattern) {
            long found = FindMatch(lines, szPattern, flags);
            if (found < 0) {
                TAVO_SETERR(ERR_KEY_NOT_FOUND);
                return 0;
            }
            // For lines "x\n", "y\n", a match on y with TLIB_MATCH_AFTER gives at = 2, which
            // places the new line after the last line.
            at = static_cast<size_t>(found) + ((flags & TLIB_MATCH_AFTER) ? 1 : 0);
        }
        if (!rw.Begin())
            return -1;
        // The loop runs up to lines.size() inclusive so that at == lines.size() is reached.
        for (size_t i = 0; i <= lines.size(); ++i) {
            // After a last line without newline the new line still starts a line.
            if (i == at && !(rw.EndLine() && rw.Write(added)))
                return -1;
            if (i < lines.size() && !rw.Write(lines[i]))
                return -1;
        }
        return rw.Commit() ? 1 : -1;
    });
}

// The matched line is replaced, and a null szLine removes it. A missing file is created holding
// the replacement. It returns 1, 0 when nothing matched, or -1.
int TLIBCFileSetLine(const char *szFile, const char *szPattern, const char *szLine, int flags)
{
    if (TAVO_BAD_ARG_QUIET(szFile && szPattern && flags >= 0))
        return -1;
    return CallNoThrow(-1, [&] {
        const std::string replacement = szLine ? std::string(szLine) + "\n" : std::string();
        FileRewrite rw(szFile);
        if (!rw.Open())
            return rw.Missing() ? CreateWith(rw, replacement) : -1;
        std::vector<std::string> lines;
        if (!rw.ReadLines(lines))
            return -1;
        long found = FindMatch(lines, szPattern, flags);
        if (found < 0) {
            TAVO_SETERR(ERR_KEY_NOT_FOUND);
            return 0;
        }
        if (!rw.Begin())
            return -1;
        for (size_t i = 0; i < lines.size(); ++i) {
            if (!rw.Write(static_cast<long>(i) == found ? std::string_view(replacement) : std::string_view(lines[i])))
                return -1;
        }
        return rw.Commit() ? 1 : -1;
    });
}

}  // extern "C"
