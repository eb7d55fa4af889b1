// Mail aliases and their members. The typed member lists are the library's
// record; Postfix's aliases table is made from them on save (groups
// expanded to their member users, external addresses as they are) and
// compiled with postalias.
#ifndef LIBPOSTVANE_ALIAS_H
#define LIBPOSTVANE_ALIAS_H

#include <functional>
#include <string>
#include <vector>

#include "libpostvane/types.h"

class Alias {
public:
    // Reads the stored aliases. 0, or -1.
    int load();
    // Alias names in stored order.
    std::vector<std::string> getAliasNameList() const;
    // The alias's members in stored order into list (replaced). 0, or -1
    // when there is no such alias (names compare without case).
    int loadMember(const std::string &name, std::vector<MemberInfo> &list) const;
    // Adds the members not yet there, creating the alias when it is new.
    // 0, or -1 (nothing changed) for an invalid alias name or member.
    int addMember(const std::string &name, const std::vector<MemberInfo> &list);
    // Removes the listed members (absent ones are no failure). 0, or -1 for
    // an unknown alias.
    int delMember(const std::string &name, const std::vector<MemberInfo> &list);
    // Renames an alias and the members that name it. 0, or -1 for an
    // unknown alias, an invalid new name or one used by another alias.
    int changeAliasName(const std::string &oldName, const std::string &newName);
    // Removes the aliases (unknown names are no failure). 0.
    int delAlias(const std::vector<std::string> &names);
    // Writes the changes since load over the stored aliases and rebuilds
    // Postfix's table, atomically under the package lock. 0, or -1 with
    // nothing written.
    int save();

    struct Entry {
        std::string name;
        std::vector<MemberInfo> members;
    };

private:
    using Change = std::function<bool(std::vector<Entry> &)>;
    int Apply(Change change);
    std::vector<Entry> aliases_;
    std::vector<Change> changes_;
    bool loaded_ = false;
};

#endif
