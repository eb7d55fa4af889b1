// Postfix's main.cf and master.cf as line lists that keep everything the
// library does not change (comments, order, other settings).
#ifndef LIBPOSTVANE_INTERNAL_POSTFIX_CF_H
#define LIBPOSTVANE_INTERNAL_POSTFIX_CF_H

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pvlib {

// main.cf: "name = value" settings; a line that begins with blanks
// continues the setting above it.
class MainCf {
public:
    explicit MainCf(std::string_view text);
    std::string Text() const;

    // The value (continuations joined by one blank), or nothing.
    std::optional<std::string> Get(std::string_view name) const;
    std::string Get(std::string_view name, std::string_view fallback) const;
    bool GetBool(std::string_view name, bool fallback) const;
    // Replaces the first setting of name (later ones are dropped) or
    // appends one. The value must be checked by the caller.
    void Set(std::string_view name, std::string_view value);
    void SetBool(std::string_view name, bool on) { Set(name, on ? "yes" : "no"); }
    void Remove(std::string_view name);

private:
    // [first, last) line range of each setting of name.
    std::vector<std::pair<size_t, size_t>> Find(std::string_view name) const;
    std::vector<std::string> lines_;  // without newlines
};

// master.cf: a service entry is a line "name type ..." plus the lines after
// it that begin with blanks; a disabled entry is the same lines commented
// out with "#".
class MasterCf {
public:
    explicit MasterCf(std::string_view text);
    std::string Text() const;

    bool Enabled(std::string_view name, std::string_view type) const;
    // Comments the entry out or back in; an absent entry is appended from
    // entryLines (enabled form) when it is to be enabled.
    void SetEnabled(std::string_view name, std::string_view type, bool on,
                    const std::vector<std::string> &entryLines);

private:
    struct Entry {
        size_t first, last;
        bool enabled;
    };
    std::optional<Entry> Find(std::string_view name, std::string_view type) const;
    std::vector<std::string> lines_;
};

std::vector<std::string> SplitLines(std::string_view text);
// Items of a Postfix list (separated by blanks and/or commas).
std::vector<std::string> SplitList(std::string_view value);

}  // namespace pvlib

#endif
