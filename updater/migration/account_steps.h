// What the user, group and privilege steps share: the account files they
// read and rebuild (the SDK's own names for them), and the walk over the
// local accounts.
#pragma once

#include <functional>

#include "accounts/internal/account_files.h"
#include "tavo/sdk.h"

using tavo::accounts::kAppPrivFile;
using tavo::accounts::kGroupDescFile;
using tavo::accounts::kGroupFile;
using tavo::accounts::kPasswdFile;
using tavo::accounts::kShadowFile;
using tavo::accounts::kSmbPasswdFile;
using tavo::accounts::kUserConfFile;
using tavo::accounts::kGuestUid;
using tavo::accounts::kReservedUid;
using tavo::accounts::kUidFirst;

// How many names the lists the steps fill start with room for.
inline constexpr int kListSlots = 512;

// Calls fn with the name of every local account that enumAccounts
// (TAVOUserEnum or TAVOGroupEnum) lists. 0, or -1 (logged as "fail to
// enumerate all <szWhat>!") when they cannot be listed.
int ForEachLocalAccount(int (*enumAccounts)(PTLIBSZLIST *, int), const char *szWhat,
                        const std::function<void(const char *szName)> &fn);

// Removes the first line that begins with szKey (with TLIB_MATCH_NOCASE:
// in any letter case). Matching from the start of the line keeps "bob:"
// off "jimbob:". A file of password hashes loses group and world access.
void RemoveLine(const char *szFile, const char *szKey, int flags = 0);

// Takes group and world access away from a file of password hashes (the
// owner stays), before a step rewrites it: the rewrite carries the mode
// over, and such a file is never left readable by others.
void RestrictSecretFile(const char *szFile);
