// Following a user's new name in the Samba configuration and the group file.
#include "accounts/internal/user_rename.h"

#include <string>
#include <vector>

#include "accounts/internal/account_files.h"
#include "accounts/internal/account_name.h"
#include "core/internal/file_rewrite.h"
#include "core/internal/key_line.h"

namespace tavo::accounts {

namespace {

// Keys of the Samba configuration whose values are user lists. They are matched after trimming, in
// any letter case.
constexpr std::string_view kUserListKeys[] = {"valid users", "invalid users", "read list",
                                              "write list",  "admin users",   "forbidden"};

// Names match when their NameKey forms are equal, and a name with no key matches nothing. Copies
// are made because NameKey takes a terminated C string.
bool SameName(std::string_view a, std::string_view b)
{
    std::optional<std::string> ka = NameKey(std::string(a).c_str()), kb = NameKey(std::string(b).c_str());
    return ka && kb && *ka == *kb;
}

}  // namespace

// Replaces every item equal to oldName with newName and keeps the blanks around it: "alice, bob
// ,carol" with bob renamed to dave gives "alice, dave ,carol". With no match it returns false and
// leaves the list alone.
bool RenameInList(std::string &list, std::string_view oldName, std::string_view newName)
{
    std::vector<std::string> items;
    bool renamed = false;
    for (std::string_view item : SplitFields(list, ',')) {
        // Blanks around an item are kept as they were.
        size_t begin = item.find_first_not_of(" \t");
        size_t end = item.find_last_not_of(" \t");
        // An item of blanks only has no name and is kept as it is.
        std::string_view name = begin == std::string_view::npos ? std::string_view() : item.substr(begin, end - begin + 1);
        if (!name.empty() && SameName(name, oldName)) {
            items.push_back(std::string(item.substr(0, begin)) + std::string(newName) +
                            std::string(item.substr(end + 1)));
            renamed = true;
        } else {
            items.emplace_back(item);
        }
    }
    // The list is rebuilt only after a rename, so unchanged lists stay byte for byte.
    if (renamed) {
        list.clear();
        for (size_t i = 0; i < items.size(); ++i)
            list += (i ? "," : "") + items[i];
    }
    return renamed;
}

bool TAVOUserModifySmbConf(std::string_view oldName, std::string_view newName)
{
    // The callback returns true only when it has changed the line.
    return RewriteChangedLines(kSmbConfFile, [&](std::string &line) {
        auto keyLine = SplitKeyLine(line);
        if (!keyLine)
            return false;
        std::string key = TrimText(keyLine->rawKey);
        bool isList = false;
        for (std::string_view k : kUserListKeys)
            isList = isList || EqualsNoCase(key, k);
        if (!isList)
            return false;
        // rawValue points into line, so its offset gives the place where the value starts.
        size_t valueAt = static_cast<size_t>(keyLine->rawValue.data() - line.data());
        std::string value = line.substr(valueAt);
        // The line break is taken off so that the last item compares as a plain name. It is put
        // back afterwards.
        bool newline = !value.empty() && value.back() == '\n';
        if (newline)
            value.pop_back();
        if (!RenameInList(value, oldName, newName))
            return false;
        line = line.substr(0, valueAt) + value + (newline ? "\n" : "");
        return true;
    });
}

bool TAVOUserModifyGroup(std::string_view oldName, std::string_view newName)
{
    return RewriteChangedLines(kGroupFile, [&](std::string &line) {
        if (line.empty() || line.front() == '#')
            return false;
        bool newline = line.back() == '\n';
        std::string text = newline ? line.substr(0, line.size() - 1) : line;
        auto fields = SplitFields(text, ':');
        // Only member lines of exactly four fields are touched.
        if (fields.size() != 4)
            return false;
        std::string members(fields[3]);
        if (!RenameInList(members, oldName, newName))
            return false;
        // Everything before the member field is kept: "staff:x:100:bob,carol\n" with bob renamed
        // to dave becomes "staff:x:100:dave,carol\n".
        line = text.substr(0, text.size() - fields[3].size()) + members + (newline ? "\n" : "");
        return true;
    });
}

}  // namespace tavo::accounts
