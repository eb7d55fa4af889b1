// Reading text files line by line, whatever the length of a line.
#ifndef TAVO_INTERNAL_LINE_READER_H
#define TAVO_INTERNAL_LINE_READER_H

#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "core/internal/unique_handles.h"
#include "tavo/log.h"

namespace tavo {

// Lines of a stream, each with its newline (the last may lack it). The
// line stays valid until the next call.
class LineReader {
public:
    explicit LineReader(FILE *fp) : fp_(fp) {}
    ~LineReader() { std::free(buf_); }
    LineReader(const LineReader &) = delete;
    LineReader &operator=(const LineReader &) = delete;

    // False at the end of the stream or when reading failed (Failed()).
    bool Next()
    {
        ssize_t n = getline(&buf_, &cap_, fp_);
        if (n < 0) {
            // getline's own allocation failure sets neither flag.
            failed_ = !std::feof(fp_);
            len_ = 0;
            return false;
        }
        len_ = static_cast<size_t>(n);
        return true;
    }
    std::string_view Line() const { return {buf_ ? buf_ : "", len_}; }
    // The same line NUL-terminated, for the C interfaces.
    const char *CStr() const { return buf_ ? buf_ : ""; }
    bool Failed() const { return failed_; }

private:
    FILE *fp_;
    char *buf_ = nullptr;
    size_t cap_ = 0;
    size_t len_ = 0;
    bool failed_ = false;
};

// The line without its newline.
inline std::string_view WithoutNewline(std::string_view line)
{
    if (!line.empty() && line.back() == '\n')
        line.remove_suffix(1);
    return line;
}

// Blanks, tabs and line ends off both ends.
inline std::string_view TrimBlanks(std::string_view s)
{
    constexpr std::string_view kBlanks = " \t\r\n";
    size_t b = s.find_first_not_of(kBlanks);
    if (b == std::string_view::npos)
        return {};
    return s.substr(b, s.find_last_not_of(kBlanks) - b + 1);
}

// Calls fn(line, szLine) for every line of a file until fn returns false.
// False, with ERR_OPEN_FAILED or ERR_READ_FAILED recorded, when the file
// cannot be opened or reading stops before its end.
template <class Fn>
bool ForEachLine(const char *szPath, Fn &&fn)
{
    FileStream fp(std::fopen(szPath, "r"));
    if (!fp) {
        TAVO_SETERR(ERR_OPEN_FAILED);
        return false;
    }
    LineReader reader(fp.get());
    while (reader.Next()) {
        if (!fn(reader.Line(), reader.CStr()))
            return true;
    }
    if (reader.Failed()) {
        TAVO_SETERR(ERR_READ_FAILED);
        return false;
    }
    return true;
}

// The answer of a lookup that copied the text it found into a caller's
// buffer: length (with the NUL) when it fit, -1 with ERR_NOT_ENOUGH_MEMORY
// when it did not, 0 with ERR_KEY_NOT_FOUND when nothing was found.
inline int FoundLength(long length, bool fits)
{
    if (!fits) {
        TAVO_SETERR(ERR_NOT_ENOUGH_MEMORY);
        return -1;
    }
    if (length == 0) {
        TAVO_SETERR(ERR_KEY_NOT_FOUND);
        return 0;
    }
    return static_cast<int>(length);
}

}  // namespace tavo

#endif
