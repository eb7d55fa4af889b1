/* The member picker of the alias pages: the users, groups or aliases that
 * may become members of an alias, one page of them, their account status,
 * and which of them already belong to the alias. */
#ifndef POSTVANE_ALIAS_CANDIDATES_H
#define POSTVANE_ALIAS_CANDIDATES_H

#include <string>

#include "libpostvane/types.h"
#include "paging.h"
#include "tavo/list.h"

namespace postvane {

/* Account status of a candidate ("status" of the picker's items). */
inline constexpr int kStatusFailed = -1;       // no name, or unreadable
inline constexpr int kStatusOk = 1;            // usable
inline constexpr int kStatusExpired = 2;       // user: account expired
inline constexpr int kStatusBadName = 3;       // user: stored name unusable
inline constexpr int kStatusBadMember = 4;     // group: a member is not usable

/* The role a "rolefilter" names: "localgrp" groups, "alias" aliases,
 * anything else users. */
MemberType CandidateRole(const std::string &roleFilter);

/* The candidates of role that match query, those on page pushed onto
 * *ppPage in the order of the account databases (aliases: stored order,
 * without the alias aliasName itself). The number of matching candidates,
 * or -1 (logged). */
int EnumCandidates(const std::string &aliasName, MemberType role, const Page &page, const std::string &query,
                   PTLIBSZLIST *ppPage);

/* The members of the alias aliasName whose type is role, set in *ppHash
 * as keys. The number of all its members (of every type), or -1. */
int JoinedMembers(MemberType role, const std::string &aliasName, PTLIBSZHASH *ppHash);

/* Account status of a local user or group. */
int UserStatus(const char *szName);
int GroupStatus(const char *szName);

}  // namespace postvane

#endif
