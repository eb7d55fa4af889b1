// The key-value file grammar: trimming, key lines and write formats.
#include "core/internal/key_line.h"

#include <cstring>

#include "tavo/log.h"
#include "tavo/str.h"

namespace tavo {

std::string TrimText(std::string_view text)
{
    std::string s(text);
    // Trims inside the string's own buffer; the count returned becomes the length, and a count of
    // zero or less leaves the string empty.
    int n = TLIBCStrTrimSpace(s.data(), nullptr);
    s.resize(n > 0 ? static_cast<size_t>(n) : 0);
    return s;
}

std::optional<KeyLine> SplitKeyLine(std::string_view line, const char *szSeps)
{
    if (IsCommentLine(line))
        return std::nullopt;
    // strsep(3) repeated until a non-empty piece: the piece is the key
    // only when a separator ends it.
    size_t pos = 0;
    // For "=a=b\n": a separator at 0 gives an empty piece, so pos becomes 1; the next one at 2
    // ends "a", so the key is "a" and the value "b\n".
    for (;;) {
        size_t end = line.find_first_of(szSeps, pos);
        // No separator ends a non-empty piece: "==\n" and "abc\n" give nothing.
        if (end == std::string_view::npos)
            return std::nullopt;
        if (end > pos)
            return KeyLine{line.substr(pos, end - pos), line.substr(end + 1)};
        pos = end + 1;
    }
}

bool IsKeyLineFor(std::string_view line, std::string_view key)
{
    auto kl = SplitKeyLine(line);
    // Only "=" separates here, and the key is trimmed and unquoted before comparing, so ` "Port"
    // =80` is a key line for Port.
    return kl && TrimText(kl->rawKey) == key;
}

namespace {

// Widths beyond this are taken as a broken format rather than padding.
constexpr size_t kMaxWidth = 1 << 16;

// Stops at the first non-digit, leaving p on it; false once the number passes kMaxWidth.
bool ReadNumber(const char *&p, size_t &n)
{
    n = 0;
    while (*p >= '0' && *p <= '9') {
        n = n * 10 + static_cast<size_t>(*p++ - '0');
        if (n > kMaxWidth)
            return false;
    }
    return true;
}

}  // namespace

bool AppendKeyValue(std::string &out, const char *szFormat, std::string_view key, std::string_view value)
{
    // Checked before anything is appended, so on failure out is left as it was.
    if (!IsOneLine(key) || !IsOneLine(value)) {
        TAVO_SETERR(ERR_BAD_PARAMETERS);
        return false;
    }
    const std::string_view args[2] = {key, value};
    size_t used = 0;
    const char *p = szFormat ? szFormat : kDefaultKeyFormat;
    while (*p) {
        if (*p != '%') {
            const char *next = std::strchr(p, '%');
            size_t n = next ? static_cast<size_t>(next - p) : std::strlen(p);
            out.append(p, n);
            p += n;
            continue;
        }
        if (p[1] == '%') {
            out += '%';
            p += 2;
            continue;
        }
        // %[-][width][.precision]s
        const char *q = p + 1;
        bool left = false;
        while (*q == '-') {
            left = true;
            ++q;
        }
        size_t width = 0, prec = 0;
        bool hasPrec = false, ok = ReadNumber(q, width);
        if (ok && *q == '.') {
            ++q;
            hasPrec = true;
            ok = ReadNumber(q, prec);
        }
        // Only the "%" is written and scanning resumes after it, so "%5d" comes out as the text
        // "%5d".
        if (!ok || *q != 's' || used == 2) {
            out += '%';
            ++p;
            continue;
        }
        std::string_view arg = args[used++];
        // "%-6.3s" with key "abcdef" gives "abc" and three blanks after it.
        if (hasPrec && arg.size() > prec)
            arg = arg.substr(0, prec);
        size_t pad = width > arg.size() ? width - arg.size() : 0;
        if (!left)
            out.append(pad, ' ');
        out.append(arg);
        if (left)
            out.append(pad, ' ');
        // q stands on the "s".
        p = q + 1;
    }
    return true;
}

}  // namespace tavo
