// The library's own state files: "key=value" lines in order, keys may
// repeat (lists). Values are escaped ("\\", "\n", "\r") so that any text,
// also a multi-line message, stays on its line.
#ifndef LIBPOSTVANE_INTERNAL_KEY_FILE_H
#define LIBPOSTVANE_INTERNAL_KEY_FILE_H

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace pvlib {

class KeyFile {
public:
    using Entry = std::pair<std::string, std::string>;

    static KeyFile Parse(std::string_view text);
    std::string Text() const;

    const std::vector<Entry> &Entries() const { return entries_; }
    // The first value of key, or fallback.
    std::string Get(std::string_view key, std::string_view fallback = {}) const;
    bool GetBool(std::string_view key, bool fallback = false) const;
    void Add(std::string key, std::string value) { entries_.emplace_back(std::move(key), std::move(value)); }
    void AddBool(std::string key, bool on) { Add(std::move(key), on ? "yes" : "no"); }

private:
    std::vector<Entry> entries_;
};

}  // namespace pvlib

#endif
