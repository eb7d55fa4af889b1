// Editing of Postfix's main.cf and master.cf line by line.
#include "internal/postfix_cf.h"

namespace pvlib {

namespace {

bool IsBlank(char c)
{
    return c == ' ' || c == '\t';
}

// Strips spaces, tabs and carriage returns from both ends, so a line from a file with CRLF endings
// still compares equal by name and value; an input made only of these characters comes back empty.
std::string_view Trim(std::string_view s)
{
    while (!s.empty() && (IsBlank(s.front()) || s.front() == '\r'))
        s.remove_prefix(1);
    while (!s.empty() && (IsBlank(s.back()) || s.back() == '\r'))
        s.remove_suffix(1);
    return s;
}

// A continuation: begins with a blank and holds more than blanks, and is
// not a comment.
bool IsContinuation(std::string_view line)
{
    if (line.empty() || !IsBlank(line.front()))
        return false;
    std::string_view t = Trim(line);
    return !t.empty() && t.front() != '#';
}

// A newline follows every line, the last one included, so text without a final newline gains one
// on output; an empty vector gives an empty string.
std::string JoinLines(const std::vector<std::string> &lines)
{
    std::string text;
    for (const std::string &l : lines) {
        text += l;
        text += '\n';
    }
    return text;
}

// The first two blank-separated fields of a master.cf line.
bool ServiceFields(std::string_view line, std::string_view &name, std::string_view &type)
{
    // A line that starts with a blank belongs to the entry above it and is never a service line.
    if (line.empty() || IsBlank(line.front()))
        return false;
    size_t e1 = line.find_first_of(" \t");
    // A line holding a single field, with no blank after it, has no type and is rejected.
    if (e1 == std::string_view::npos)
        return false;
    name = line.substr(0, e1);
    size_t s2 = line.find_first_not_of(" \t", e1);
    if (s2 == std::string_view::npos)
        return false;
    size_t e2 = line.find_first_of(" \t", s2);
    // The type runs to the next blank, or to the end of the line when no blank follows.
    type = line.substr(s2, e2 == std::string_view::npos ? std::string_view::npos : e2 - s2);
    return true;
}

}  // namespace

// The newline is dropped from each line. A final newline adds no empty element, so "a\nb\n" gives
// {"a","b"}, while "a\n\nb" keeps its empty middle line; empty text gives an empty vector. With
// JoinLines, text that ends in a newline comes back unchanged.
std::vector<std::string> SplitLines(std::string_view text)
{
    std::vector<std::string> lines;
    while (!text.empty()) {
        size_t end = text.find('\n');
        lines.emplace_back(text.substr(0, end));
        if (end == std::string_view::npos)
            break;
        text.remove_prefix(end + 1);
    }
    return lines;
}

// Spaces, tabs and commas all separate items, and a run of them counts as one separator, so "a,
// b,,c" gives {"a","b","c"}. No item is ever empty.
std::vector<std::string> SplitList(std::string_view value)
{
    std::vector<std::string> items;
    size_t i = 0;
    while (i < value.size()) {
        size_t s = value.find_first_not_of(" \t,", i);
        if (s == std::string_view::npos)
            break;
        size_t e = value.find_first_of(" \t,", s);
        items.emplace_back(value.substr(s, e == std::string_view::npos ? std::string_view::npos : e - s));
        i = e == std::string_view::npos ? value.size() : e;
    }
    return items;
}

// The file is held as lines; every edit works on lines_, and Text() joins them again.
MainCf::MainCf(std::string_view text) : lines_(SplitLines(text)) {}

std::string MainCf::Text() const
{
    return JoinLines(lines_);
}

// Returns one half-open [first, last) range for each setting of name, in file order: the "name =
// ..." line plus the continuation lines after it. A setting can only start on a line that begins
// with neither a blank nor '#'. Continuation lines start with a blank, so the loop never takes
// them as the start of a setting.
std::vector<std::pair<size_t, size_t>> MainCf::Find(std::string_view name) const
{
    std::vector<std::pair<size_t, size_t>> found;
    for (size_t i = 0; i < lines_.size(); ++i) {
        std::string_view line = lines_[i];
        if (line.empty() || IsBlank(line.front()) || line.front() == '#')
            continue;
        size_t eq = line.find('=');
        // The key is the text before the first '=', trimmed and compared exactly, case included; a
        // line without '=' is ignored.
        if (eq == std::string_view::npos || Trim(line.substr(0, eq)) != name)
            continue;
        size_t last = i + 1;
        while (last < lines_.size() && IsContinuation(lines_[last]))
            ++last;
        found.emplace_back(i, last);
    }
    return found;
}

// Continuation lines are trimmed and joined with single spaces, so "a = x,\n  y" reads as "x, y".
// When the first line has an empty value, no leading space is added: "a =\n  y" reads as "y".
std::optional<std::string> MainCf::Get(std::string_view name) const
{
    auto found = Find(name);
    if (found.empty())
        return std::nullopt;
    // Postfix takes the last setting of a name.
    auto [first, last] = found.back();
    std::string_view line = lines_[first];
    // Find only returns lines that contain '=', so find cannot return npos here.
    std::string value(Trim(line.substr(line.find('=') + 1)));
    for (size_t i = first + 1; i < last; ++i) {
        if (!value.empty())
            value += ' ';
        value += Trim(lines_[i]);
    }
    return value;
}

// The fallback is used only when the name is absent; a setting that is present but empty returns
// "".
std::string MainCf::Get(std::string_view name, std::string_view fallback) const
{
    return Get(name).value_or(std::string(fallback));
}

// Only the exact strings "yes" and "true" count as true. Any other value that is present, such as
// "no", "Yes" or "", gives false, and the fallback applies only when the name is absent.
bool MainCf::GetBool(std::string_view name, bool fallback) const
{
    auto v = Get(name);
    if (!v)
        return fallback;
    return *v == "yes" || *v == "true";
}

void MainCf::Set(std::string_view name, std::string_view value)
{
    std::string line = std::string(name) + " = " + std::string(value);
    auto found = Find(name);
    if (found.empty()) {
        lines_.push_back(line);
        return;
    }
    // Later settings first, so that earlier ranges stay valid.
    for (size_t k = found.size(); k-- > 1;)
        lines_.erase(lines_.begin() + static_cast<long>(found[k].first), lines_.begin() + static_cast<long>(found[k].second));
    auto [first, last] = found.front();
    // Drops the first setting's own continuation lines; when last is first + 1, the range is empty
    // and nothing is erased.
    lines_.erase(lines_.begin() + static_cast<long>(first) + 1, lines_.begin() + static_cast<long>(last));
    lines_[first] = line;
}

// Erases every setting of name together with its continuation lines, working from the back so that
// earlier ranges keep their indexes; an absent name changes nothing.
void MainCf::Remove(std::string_view name)
{
    auto found = Find(name);
    for (size_t k = found.size(); k-- > 0;)
        lines_.erase(lines_.begin() + static_cast<long>(found[k].first), lines_.begin() + static_cast<long>(found[k].second));
}

MasterCf::MasterCf(std::string_view text) : lines_(SplitLines(text)) {}

std::string MasterCf::Text() const
{
    return JoinLines(lines_);
}

// A service line matches on exact name and type. A line commented out by one leading '#' matches
// too, after that '#' is removed. The first active match is returned at once; otherwise the first
// commented match is returned, or nullopt when there is neither.
std::optional<MasterCf::Entry> MasterCf::Find(std::string_view name, std::string_view type) const
{
    std::optional<Entry> commented;
    for (size_t i = 0; i < lines_.size(); ++i) {
        std::string_view line = lines_[i];
        // An empty line counts as active, but it has no fields and so never matches.
        bool on = line.empty() || line.front() != '#';
        if (!on)
            line.remove_prefix(1);
        std::string_view n, t;
        if (!ServiceFields(line, n, t) || n != name || t != type)
            continue;
        size_t last = i + 1;
        while (last < lines_.size()) {
            std::string_view next = lines_[last];
            // The continuation lines of a commented entry must also start with '#'; the first line
            // without one ends the entry.
            if (!on) {
                if (next.empty() || next.front() != '#')
                    break;
                next.remove_prefix(1);
            }
            if (!IsContinuation(next))
                break;
            ++last;
        }
        if (on)
            return Entry{i, last, true};  // an active entry wins over a commented one
        if (!commented)
            commented = Entry{i, last, false};
    }
    return commented;
}

// False both when the service is missing and when its only entry is commented out.
bool MasterCf::Enabled(std::string_view name, std::string_view type) const
{
    auto e = Find(name, type);
    return e && e->enabled;
}

// Toggles an entry by adding or removing one leading '#' on each of its lines. A missing service
// gets entryLines appended, but only when it is being switched on; switching off a missing
// service, or asking for the state an entry already has, changes nothing.
void MasterCf::SetEnabled(std::string_view name, std::string_view type, bool on,
                          const std::vector<std::string> &entryLines)
{
    auto e = Find(name, type);
    if (!e) {
        if (on)
            lines_.insert(lines_.end(), entryLines.begin(), entryLines.end());
        return;
    }
    if (e->enabled == on)
        return;
    for (size_t i = e->first; i < e->last; ++i) {
        // Find only accepted a commented entry whose lines all begin with '#', so the character
        // removed here is always that '#'.
        if (on)
            lines_[i].erase(0, 1);
        else
            lines_[i].insert(0, "#");
    }
}

}  // namespace pvlib
