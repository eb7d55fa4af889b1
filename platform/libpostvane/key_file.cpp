// The library's own escaped key=value state files.
#include "internal/key_file.h"

namespace pvlib {

// Text is read line by line. Empty lines, lines starting with "#" and lines without "=" are
// skipped. The key is everything before the first "=", so a value may itself contain "=".
// Backslash escapes in the value are undone; for example the stored text a=x\ny gives key "a" and
// a two-line value "x", "y".
KeyFile KeyFile::Parse(std::string_view text)
{
    KeyFile file;
    while (!text.empty()) {
        size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        size_t eq = line.find('=');
        if (line.empty() || line[0] == '#' || eq == std::string_view::npos)
            continue;
        std::string value;
        for (size_t i = eq + 1; i < line.size(); ++i) {
            char c = line[i];
            // "\n" and "\r" become newline and carriage return, and any other escaped character
            // stands for itself, so "\\" gives one backslash. A backslash at the very end of a
            // line is kept literally.
            if (c == '\\' && i + 1 < line.size()) {
                char n = line[++i];
                c = n == 'n' ? '\n' : n == 'r' ? '\r' : n;
            }
            value += c;
        }
        file.Add(std::string(line.substr(0, eq)), std::move(value));
    }
    return file;
}

// This is the inverse of Parse. Backslash, newline and carriage return in a value are escaped so
// each entry stays on one line and Parse restores the value exactly. Keys are written unescaped.
std::string KeyFile::Text() const
{
    std::string text;
    for (const auto &[key, value] : entries_) {
        text += key;
        text += '=';
        for (char c : value) {
            if (c == '\\')
                text += "\\\\";
            else if (c == '\n')
                text += "\\n";
            else if (c == '\r')
                text += "\\r";
            else
                text += c;
        }
        text += '\n';
    }
    return text;
}

// The first entry with the key wins.
std::string KeyFile::Get(std::string_view key, std::string_view fallback) const
{
    for (const auto &[k, v] : entries_) {
        if (k == key)
            return v;
    }
    return std::string(fallback);
}

// Only the exact value "yes" reads as true; "Yes" or "1" read as false.
bool KeyFile::GetBool(std::string_view key, bool fallback) const
{
    for (const auto &[k, v] : entries_) {
        if (k == key)
            return v == "yes";
    }
    return fallback;
}

}  // namespace pvlib
