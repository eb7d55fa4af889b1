// Following a share's new name in the settings that name shares.
#ifndef TAVO_ACCOUNTS_INTERNAL_SHARE_RENAME_H
#define TAVO_ACCOUNTS_INTERNAL_SHARE_RENAME_H

#include <string>

namespace tavo::accounts {

// Rights of the shares: "name=rights" lines.
inline constexpr const char *kShareRightMapFile = "/usr/tavo/etc/share_right.map";
// The shares that share synchronisation watches, one name a line.
inline constexpr const char *kS2SWatchListFile = "/usr/tavo/etc/s2s_watch.list";
// The key of the system information file naming the Time Machine share.
inline constexpr const char *kTimeMachineShareKey = "timemachine_share";

// Renames oldName (as written) to newName in each of them; a missing file
// or key has nothing to follow. False when one of them could not be
// rewritten (logged; the others are still done).
bool FollowShareRename(const std::string &oldName, const std::string &newName);

}  // namespace tavo::accounts

#endif
