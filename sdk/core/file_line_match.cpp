// Matching one line of a text file against a pattern.
#include "tavo/conf.h"

#include <cstring>
#include <new>
#include <optional>
#include <string>
#include <string_view>

#include "tavo/log.h"
#include "tavo/unicode.h"

namespace {

// These are bits tested in flags. When both begin and end are set, the line must both start and
// end with the pattern.
constexpr int kMatchBegin = 0x002;
constexpr int kMatchEnd = 0x004;
constexpr int kMatchNoCase = 0x400;

std::optional<std::string> UpperCase(const char *szText)
{
    // Upper-casing may lengthen a text (one letter can become two), so
    // ask again with the size the first pass reported.
    std::string out(std::strlen(szText) * 2 + 16, '\0');
    for (int pass = 0; pass < 2; ++pass) {
        int n = TLIBCUnicodeUTF8StrUpper(szText, out.data(), static_cast<int>(out.size()));
        if (n < 0)
            return std::nullopt;
        // A count below the buffer size means the text fitted. Otherwise the second pass retries
        // with the reported length plus one. A 10-byte text starts with a 36-byte buffer.
        if (static_cast<size_t>(n) < out.size()) {
            out.resize(static_cast<size_t>(n));
            return out;
        }
        out.assign(static_cast<size_t>(n) + 1, '\0');
    }
    return std::nullopt;
}

// With neither anchor set, the pattern may appear anywhere in the line. The end test ignores one
// trailing newline, so "key=1\n" ends with "=1".
bool Matches(std::string_view line, std::string_view pattern, int flags)
{
    if (flags & (kMatchBegin | kMatchEnd)) {
        if ((flags & kMatchBegin) && !line.starts_with(pattern))
            return false;
        if (flags & kMatchEnd) {
            if (line.ends_with('\n'))
                line.remove_suffix(1);
            if (!line.ends_with(pattern))
                return false;
        }
        return true;
    }
    return line.find(pattern) != std::string_view::npos;
}

}  // namespace

extern "C" {

int TLIBCFileLineMatch(const char *szLine, const char *szPattern, int flags)
{
    if (TAVO_BAD_ARG_QUIET(szLine && szPattern && flags >= 0))
        return -1;
    // Lines starting with '#' or ';' are comments, and they never match.
    if (szLine[0] == '#' || szLine[0] == ';')
        return 0;
    if (!(flags & kMatchNoCase))
        return Matches(szLine, szPattern, flags) ? 1 : 0;
    try {
        auto line = UpperCase(szLine);
        auto pattern = UpperCase(szPattern);
        // If upper-casing fails, the line is reported as not matching rather than as an error.
        if (!line || !pattern)
            return 0;
        return Matches(*line, *pattern, flags) ? 1 : 0;
    } catch (const std::bad_alloc &) {
        TAVO_SETERR(ERR_OUT_OF_MEMORY);
        return -1;
    }
}

}  // extern "C"
