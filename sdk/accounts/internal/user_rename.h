// Following a user's new name in the files that name users.
#ifndef TAVO_ACCOUNTS_INTERNAL_USER_RENAME_H
#define TAVO_ACCOUNTS_INTERNAL_USER_RENAME_H

#include <string_view>

namespace tavo::accounts {

// The user lists of the Samba configuration's sections ("valid users",
// "invalid users", "read list", "write list", "admin users", "forbidden").
// The caller holds the Samba lock. True also when the file is missing.
bool TAVOUserModifySmbConf(std::string_view oldName, std::string_view newName);
// The member lists of /etc/group. The caller holds the group lock.
bool TAVOUserModifyGroup(std::string_view oldName, std::string_view newName);

// Renames the list item equal to oldName (any letter case) in a comma
// list; true when one was renamed.
bool RenameInList(std::string &list, std::string_view oldName, std::string_view newName);

}  // namespace tavo::accounts

#endif
