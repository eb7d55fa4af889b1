// Mail aliases and their members: the paged alias list with its member
// summary, the member picker, the external addresses of an alias, and the
// changes.
#include <memory>
#include <string>
#include <vector>

#include "alias_candidates.h"
#include "core/internal/sz_container.h"
#include "html_text.h"
#include "libpostvane/alias.h"
#include "paging.h"
#include "postvane_handler.h"
#include "query_match.h"

using tavo::cgi::JsonArray;
using tavo::cgi::JsonBool;
using tavo::cgi::JsonInt;
using tavo::cgi::JsonString;

namespace {

// Fixed number of the alias deletion failure; the pages show it.
constexpr int kLineAliasDelete = 2046;
// Size handed to TLIBCSzListAlloc and TLIBCSzHashAlloc for the picker's name list and its
// joined-member hash.
constexpr int kHashBytes = 1024;

// One text per alias for the list: its members in stored order, groups and
// aliases coloured. Every name is escaped, since the page shows the text
// as HTML.
std::string MemberSummary(const std::vector<MemberInfo> &members)
{
    // The separator goes in only once the text is non-empty, so members bob (USER) and staff
    // (GROUP) give "bob, <font color=#115ba6>staff</font>", and no members give an empty string.
    std::string summary;
    for (const MemberInfo &m : members) {
        if (!summary.empty())
            summary += ", ";
        const std::string name = postvane::HtmlEscape(m.strName);
        if (m.type == GROUP)
            summary += "<font color=#115ba6>" + name + "</font>";
        else if (m.type == ALIAS)
            summary += "<font color=#7a3d99>" + name + "</font>";
        else
            summary += name;
    }
    return summary;
}

// Whether any member name matches query under QueryMatch. It is false for an alias without
// members, so such an alias is listed only when its own name matches.
bool AnyMemberMatches(const std::vector<MemberInfo> &members, const std::string &query)
{
    for (const MemberInfo &m : members) {
        if (postvane::QueryMatch(m.strName, query))
            return true;
    }
    return false;
}

// Whether another alias than the one named orgAlias is already called
// name. Postfix folds alias names to lower case, so "Sales" and "sales"
// are one address.
bool NameTaken(const Alias &alias, const std::string &name, const std::string &orgAlias)
{
    // Example: renaming "sales" to "Sales" finds "sales", which equals orgAlias without case and
    // is skipped, so it is not taken. Creating "Sales" with orgAlias empty finds "sales" and
    // reports it taken.
    for (const std::string &existing : alias.getAliasNameList()) {
        if (postvane::SameMailName(existing, name) &&
            (orgAlias.empty() || !postvane::SameMailName(existing, orgAlias)))
            return true;
    }
    return false;
}

// The members of an "apply_alias_info" request, split by "is_join". False
// (logged) for a member whose type is no MemberType.
bool SplitMembers(const Json::Value &request, std::vector<MemberInfo> &add, std::vector<MemberInfo> &del)
{
    // Entries go into add or del in request order. On a bad entry this stops early with both
    // vectors partly filled, and the caller then drops them.
    for (const Json::Value &entry : JsonArray(request, "member")) {
        const int type = JsonInt(entry, "type", -1);
        // The range check relies on USER and EXTADDR bounding the MemberType values. A missing
        // "type" reads as -1 and is rejected here.
        if (type < USER || type > EXTADDR) {
            TAVO_LOGERR("Invalid member type %d", type);
            return false;
        }
        MemberInfo m{JsonString(entry, "name"), static_cast<MemberType>(type)};
        (JsonBool(entry, "is_join") ? add : del).push_back(std::move(m));
    }
    return true;
}

}  // namespace

// Every alias is read with its members and filtered by query. Only the matches on the requested
// page are sent, while "total" counts all matches.
void PostvaneHandler::AliasLoad()
{
    const std::string query = Web().In("query", "");
    const postvane::Page page = postvane::ParsePage(Web().In("start", "0"), Web().In("limit", "0"));
    Json::Value response(Json::objectValue);
    Alias alias;
    if (alias.load() < 0) {
        TAVO_LOGERR("Fail to load alias info");
        SetError(response, "error", "error_system");
        SetSuccess(response, false);
        PrintResponse(response, "");
        return;
    }
    Json::Value items(Json::arrayValue);
    Json::Int64 counter = 0;
    for (const std::string &name : alias.getAliasNameList()) {
        std::vector<MemberInfo> members;
        // One alias whose members cannot be read fails the whole list: the items gathered so far
        // are dropped and a separate failure answer is printed.
        if (alias.loadMember(name, members) < 0) {
            TAVO_LOGERR("Fail to load member");
            Json::Value failed(Json::objectValue);
            SetError(failed, "error", "error_system");
            SetSuccess(failed, false);
            PrintResponse(failed, "");
            return;
        }
        if (!postvane::QueryMatch(name, query) && !AnyMemberMatches(members, query))
            continue;
        // counter is this match's position among all matches, so page.Holds decides by position in
        // the filtered list, not in the stored list.
        if (page.Holds(counter)) {
            Json::Value item(Json::objectValue);
            item["alias_name"] = name;
            item["alias_member"] = MemberSummary(members);
            items.append(item);
        }
        ++counter;
    }
    response["items"] = items;
    response["total"] = counter;
    SetSuccess(response, true);
    PrintResponse(response, "");
}

void PostvaneHandler::AliasMemberLoad()
{
    // Anything but "edit" skips the joined-member lookup below, so for a new alias every item has
    // is_join false and joined_num 0.
    const std::string actionOp = Web().In("actionop", "new");
    const std::string aliasName = Web().In("aliasname", "");
    const std::string query = Web().In("query", "");
    const postvane::Page page = postvane::ParsePage(Web().In("start", "0"), Web().In("limit", "0"));
    const MemberType role = postvane::CandidateRole(Web().In("rolefilter", ""));

    Json::Value response(Json::objectValue);
    auto fail = [&] {
        SetSuccess(response, false);
        PrintResponse(response, "");
    };
    tavo::SzListPtr names(TLIBCSzListAlloc(kHashBytes));
    if (!names) {
        TAVO_LOGERR("Out of memory");
        return fail();
    }
    // EnumCandidates fills names with just this page's candidates and returns the count of all
    // matching ones, which becomes "total".
    const int total = tavo::WithAddress(
        names, [&](PTLIBSZLIST *pp) { return postvane::EnumCandidates(aliasName, role, page, query, pp); });
    if (total < 0) {
        TAVO_LOGERR("Fail to enumerate members");
        return fail();
    }
    tavo::SzHashPtr joined;
    int joinedNum = 0;
    if (actionOp == "edit") {
        joined.reset(TLIBCSzHashAlloc(kHashBytes));
        if (!joined) {
            TAVO_LOGERR("Out of memory");
            return fail();
        }
        joinedNum = tavo::WithAddress(
            joined, [&](PTLIBSZHASH *pp) { return postvane::JoinedMembers(role, aliasName, pp); });
        if (joinedNum < 0) {
            TAVO_LOGERR("Fail to load members");
            return fail();
        }
    }
    Json::Value items(Json::arrayValue);
    for (int i = 0; i < names->nItem; ++i) {
        const char *szName = TLIBCSzListGet(names.get(), i);
        Json::Value item(Json::objectValue);
        item["name"] = szName;
        // joined is null unless actionOp is "edit", and the short-circuit keeps the hash lookup
        // from running on it.
        item["is_join"] = joined && TLIBCSzHashGetValue(joined.get(), szName) != nullptr;
        // Status comes from the account database of the role. Aliases, and any other role, are
        // reported as kStatusOk.
        if (role == USER)
            item["status"] = postvane::UserStatus(szName);
        else if (role == GROUP)
            item["status"] = postvane::GroupStatus(szName);
        else
            item["status"] = postvane::kStatusOk;
        items.append(item);
    }
    response["items"] = items;
    response["joined_num"] = joinedNum;
    response["total"] = total;
    SetSuccess(response, true);
    PrintResponse(response, "");
}

void PostvaneHandler::AliasExtAddrLoad()
{
    const std::string aliasName = Web().In("aliasname", "");
    Json::Value response(Json::objectValue);
    Alias alias;
    std::vector<MemberInfo> members;
    // ok carries the outcome through the chain. The member load runs only after the alias load
    // succeeded, and a failure leaves ext_addr unset.
    bool ok = alias.load() >= 0;
    if (!ok) {
        TAVO_LOGERR("Fail to load alias info");
    } else if (!(ok = alias.loadMember(aliasName, members) >= 0)) {
        TAVO_LOGERR("Fail to load member");
    } else {
        std::vector<std::string> addresses;
        for (const MemberInfo &m : members) {
            if (m.type == EXTADDR)
                addresses.push_back(m.strName);
        }
        response["ext_addr"] = StringJoin(addresses, ",");
    }
    SetSuccess(response, ok);
    PrintResponse(response, "");
}

// Steps run in this order: name check, optional rename, additions, removals, then a single save.
// Any failing step answers at once, and save is never reached.
void PostvaneHandler::ApplyAliasInfo(const Json::Value &request)
{
    const std::string aliasName = JsonString(request, "aliasname");
    const std::string orgAlias = JsonString(request, "orgalias");
    Json::Value response(Json::objectValue);
    // A step that already set its own errinfo, such as alias_conflict, keeps it. Other failures
    // get the generic system error.
    auto answer = [&](bool ok) {
        if (!ok && !response.isMember("errinfo"))
            SetError(response, "common", "error_system");
        SetSuccess(response, ok);
        PrintResponse(response, "");
    };

    Alias alias;
    if (alias.load() < 0) {
        TAVO_LOGERR("Fail to load alias info");
        return answer(false);
    }
    // The name check runs for a new alias (orgAlias empty) and for a rename, and an edit keeping
    // the exact name skips it. A rename that only changes letter case passes, since NameTaken
    // skips orgAlias.
    if (orgAlias.empty() || orgAlias != aliasName) {
        if (NameTaken(alias, aliasName, orgAlias)) {
            TAVO_LOGERR("Alias name %s is in use", aliasName.c_str());
            SetError(response, "error", "alias_conflict");
            return answer(false);
        }
        // A rename the library refuses (an invalid name, an alias that is
        // gone) stops here: the members must not land on a new alias.
        if (!orgAlias.empty() && alias.changeAliasName(orgAlias, aliasName) < 0) {
            TAVO_LOGERR("Fail to rename alias %s", orgAlias.c_str());
            return answer(false);
        }
    }
    // Members are applied only after the rename, so they go to aliasName, which by then is the
    // alias's current name.
    std::vector<MemberInfo> add, del;
    if (!SplitMembers(request, add, del))
        return answer(false);
    if (!add.empty() && alias.addMember(aliasName, add) < 0) {
        TAVO_LOGERR("Fail to add member");
        return answer(false);
    }
    if (!del.empty() && alias.delMember(aliasName, del) < 0) {
        TAVO_LOGERR("Fail to delete member");
        return answer(false);
    }
    if (alias.save() < 0) {
        TAVO_LOGERR("Fail to save alias");
        return answer(false);
    }
    answer(true);
}

// All named aliases go to one delAlias call followed by one save. Non-string entries of "alias"
// are skipped without error.
void PostvaneHandler::AliasDelete(const Json::Value &request)
{
    Json::Value response(Json::objectValue);
    std::vector<std::string> names;
    for (const Json::Value &entry : JsonArray(request, "alias")) {
        if (entry.isString())
            names.push_back(entry.asString());
    }
    Alias alias;
    bool ok = alias.load() >= 0;
    if (!ok)
        TAVO_LOGERR("Fail to load alias info");
    else if (!(ok = alias.delAlias(names) >= 0))
        TAVO_LOGERR("Fail to delete alias");
    else if (!(ok = alias.save() >= 0))
        TAVO_LOGERR("Fail to save alias");
    if (!ok)
        SetError(response, "msg", "error_system", kLineAliasDelete);
    SetSuccess(response, ok);
    PrintResponse(response, "");
}
