// Candidates of the alias member picker from the SDK's user and group
// databases and the stored aliases.
#include "alias_candidates.h"

#include <vector>

#include "core/internal/sz_container.h"
#include "libpostvane/alias.h"
#include "postvane_handler.h"
#include "query_match.h"
#include "tavo/group.h"
#include "tavo/user.h"

namespace postvane {

namespace {

using tavo::SzListPtr;
using tavo::WithAddress;

// Initial size of the SDK lists and hashes; they grow as needed.
constexpr int kListBytes = 1024;

// The stored aliases into alias, for the SDK list or hash at pp; false
// (logged) without one or when the aliases cannot be read.
template <class T>
bool LoadAliasesFor(T **pp, Alias &alias)
{
    if (!pp || !*pp) {
        TAVO_LOGERR("Invalid parameters");
        return false;
    }
    if (alias.load() < 0) {
        TAVO_LOGERR("Fail to load alias info");
        return false;
    }
    return true;
}

// The stored alias names but excluded, pushed onto *ppList; their number,
// or -1.
int EnumAliases(const std::string &excluded, PTLIBSZLIST *ppList)
{
    Alias alias;
    if (!LoadAliasesFor(ppList, alias))
        return -1;
    int count = 0;
    for (const std::string &name : alias.getAliasNameList()) {
        // Names are unique without letter case: the alias being edited is
        // never offered as its own member.
        if (SameMailName(name, excluded))
            continue;
        if (TLIBCSzListPush(ppList, name.c_str()) < 0) {
            TAVO_LOGERR("TLIBCSzListPush error. tavoerr=0x%04X", TLIBCErrGet());
            return -1;
        }
        ++count;
    }
    return count;
}

// Whether a stored account name can name a mail recipient: no blank, no
// byte outside ASCII.
bool SupportedName(const char *szName)
{
    for (const unsigned char *p = reinterpret_cast<const unsigned char *>(szName); *p; ++p) {
        if (*p == ' ' || *p > 127)
            return false;
    }
    return true;
}

}  // namespace

MemberType CandidateRole(const std::string &roleFilter)
{
    if (roleFilter == "localgrp")
        return GROUP;
    if (roleFilter == "alias")
        return ALIAS;
    return USER;
}

int EnumCandidates(const std::string &aliasName, MemberType role, const Page &page, const std::string &query,
                   PTLIBSZLIST *ppPage)
{
    if (!ppPage || !*ppPage) {
        TAVO_LOGERR("Invalid parameters");
        return -1;
    }
    SzListPtr candidates(TLIBCSzListAlloc(kListBytes));
    if (!candidates) {
        TAVO_LOGERR("Out of memory");
        return -1;
    }
    switch (role) {
    case USER:
        if (WithAddress(candidates, [](PTLIBSZLIST *pp) { return TAVOUserEnum(pp, AUTH_LOCAL); }) < 0) {
            TAVO_LOGERR("Fail to enumerate local users");
            return -1;
        }
        break;
    case GROUP:
        if (WithAddress(candidates, [](PTLIBSZLIST *pp) { return TAVOGroupEnum(pp, AUTH_LOCAL); }) < 0) {
            TAVO_LOGERR("Fail to enumerate local groups");
            return -1;
        }
        break;
    case ALIAS:
        if (WithAddress(candidates, [&](PTLIBSZLIST *pp) { return EnumAliases(aliasName, pp); }) < 0) {
            TAVO_LOGERR("Fail to enumerate alias");
            return -1;
        }
        break;
    default:
        TAVO_LOGERR("unknown type");
        return -1;
    }
    int counter = 0;
    for (int i = 0; i < candidates->nItem; ++i) {
        const char *szName = TLIBCSzListGet(candidates.get(), i);
        if (!szName || !QueryMatch(szName, query))
            continue;
        // A page that cannot be filled is a failure, not a shorter page
        // under a wrong total.
        if (page.Holds(counter) && TLIBCSzListPush(ppPage, szName) < 0) {
            TAVO_LOGERR("TLIBCSzListPush failed");
            return -1;
        }
        ++counter;
    }
    return counter;
}

int JoinedMembers(MemberType role, const std::string &aliasName, PTLIBSZHASH *ppHash)
{
    Alias alias;
    if (!LoadAliasesFor(ppHash, alias))
        return -1;
    std::vector<MemberInfo> members;
    if (alias.loadMember(aliasName, members) < 0) {
        TAVO_LOGERR("Fail to load member");
        return -1;
    }
    for (const MemberInfo &m : members) {
        if (m.type == role && TLIBCSzHashSetValue(ppHash, m.strName.c_str(), "") < 0) {
            TAVO_LOGERR("Out of memory");
            return -1;
        }
    }
    return static_cast<int>(members.size());
}

int UserStatus(const char *szName)
{
    if (!szName || !*szName)
        return kStatusFailed;
    PTAVOUSER pUser = nullptr;
    if (TAVOUserGet(szName, &pUser) < 0) {
        TAVO_LOGERR("Fail to get user info (%s)", szName);
        return kStatusFailed;
    }
    int status = kStatusOk;
    if (!SupportedName(pUser->szName))
        status = kStatusBadName;
    else if (TAVOUserIsExpired(pUser->expire) == 1)
        status = kStatusExpired;
    TAVOUserFree(pUser);
    return status;
}

int GroupStatus(const char *szName)
{
    if (!szName || !*szName)
        return kStatusFailed;
    SzListPtr members(TLIBCSzListAlloc(kListBytes));
    if (!members) {
        TAVO_LOGERR("Out of memory");
        return kStatusFailed;
    }
    if (WithAddress(members, [&](PTLIBSZLIST *pp) { return TAVOGroupListMember(szName, pp); }) < 0) {
        TAVO_LOGERR("fail to get member list");
        return kStatusFailed;
    }
    for (int i = 0; i < members->nItem; ++i) {
        if (UserStatus(TLIBCSzListGet(members.get(), i)) != kStatusOk)
            return kStatusBadMember;
    }
    return kStatusOk;
}

}  // namespace postvane
