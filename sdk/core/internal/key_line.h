// The key-value file grammar shared by the readers and writers of
// configuration files: comment lines, key lines and write formats.
#ifndef TAVO_INTERNAL_KEY_LINE_H
#define TAVO_INTERNAL_KEY_LINE_H

#include <optional>
#include <string>
#include <string_view>

namespace tavo {

inline constexpr const char *kDefaultKeyFormat = "%s=%s\n";

// "#" or ";" as the very first character; an indented "#" is text.
inline bool IsCommentLine(std::string_view line)
{
    return !line.empty() && (line.front() == '#' || line.front() == ';');
}

// Whitespace at both ends removed, then one pair of enclosing double quotes.
std::string TrimText(std::string_view text);

// A key line cut at its separator, both parts untrimmed.
struct KeyLine {
    std::string_view rawKey;    // the key as it stands before the separator
    std::string_view rawValue;  // the rest of the line, newline included
};

// Cuts a line at the first separator character that follows a non-empty
// piece (so a line that begins with "=" takes its key from the piece after
// it). Nothing for comment lines and for lines without such a separator.
std::optional<KeyLine> SplitKeyLine(std::string_view line, const char *szSeps = "=");

// True when the line is a key line whose trimmed, unquoted key is szKey.
bool IsKeyLineFor(std::string_view line, std::string_view key);

// Holds no newline, so it can be written into one line.
inline bool IsOneLine(std::string_view text) { return text.find('\n') == std::string_view::npos; }

// Appends fmt with its "%s" conversions replaced by key, then value, as
// printf would ("%%", "-", width and precision included). Any other
// conversion, and a third "%s", is copied as text, so a bad format never
// reads a missing argument. A null format is kDefaultKeyFormat. False,
// with ERR_BAD_PARAMETERS, when the key or value holds a newline: the
// line would turn into two and could not be read back.
bool AppendKeyValue(std::string &out, const char *szFormat, std::string_view key, std::string_view value);

}  // namespace tavo

#endif
