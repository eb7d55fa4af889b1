// The spam filter switches, DNS block lists and the white list.
#include <strings.h>

#include <algorithm>
#include <string>
#include <vector>

#include "libpostvane/spam_filter.h"
#include "list_answer.h"
#include "postvane_handler.h"

using tavo::cgi::JsonArray;
using tavo::cgi::JsonBool;
using tavo::cgi::JsonString;

namespace {

// Wire names of the three switches with their getters and setters.
constexpr struct {
    // member is the JSON name; get and set are member pointers, so the load and the save each walk
    // this one table.
    const char *member;
    bool (SpamFilter::*get)() const;
    // The setter's int result is ignored by SpamFilterSave.
    int (SpamFilter::*set)(bool);
} kSwitches[] = {
    {"spam_enable", &SpamFilter::isSpamassinEnabled, &SpamFilter::setSpamassin},
    {"dnsb_enable", &SpamFilter::isDNSBLEnabled, &SpamFilter::setDNSB},
    {"white_list_enable", &SpamFilter::isGreyListEnable, &SpamFilter::setGreyList},
};

// "rhsbl" in any letter case is a host-name list; anything else an
// address list.
DNSBType ParseDNSBType(const std::string &text)
{
    // "RhSbl" gives RHSBL, while "dnsbl", "rbl" or "" all give RBL.
    return strcasecmp(text.c_str(), "rhsbl") == 0 ? RHSBL : RBL;
}

const char *DNSBTypeName(DNSBType type)
{
    // The names go out in upper case. ParseDNSBType ignores case, so a name sent back in an edit
    // or delete parses to the same type.
    return type == RHSBL ? "RHSBL" : "RBL";
}

// Entries of the lists on the wire.
Json::Value WhiteEntry(const std::string &server)
{
    Json::Value e(Json::objectValue);
    e["server"] = server;
    return e;
}

Json::Value DNSBEntry(const std::string &server, const char *type)
{
    // A block-list entry is a white-list entry plus a "type" member.
    Json::Value e = WhiteEntry(server);
    e["type"] = type;
    return e;
}

// The list answers: items(filter) of the loaded filter, or the placeholder
// when there is none.
template <class Items>
void AnswerFilterList(PostvaneHandler &handler, Items items, const Json::Value &placeholder)
{
    // items is a callable taking the loaded filter and returning the JSON array of entries; it is
    // called only after a successful load.
    Json::Value response(Json::objectValue);
    SpamFilter filter;
    const bool ok = filter.load() >= 0;
    if (ok)
        postvane::SetListItems(response, items(filter), placeholder);
    else
        TAVO_LOGERR("spam filter load fail");
    // AnswerResult is public, which is what lets this free function end the answer for the
    // handler.
    handler.AnswerResult(response, ok);
}

// The changing list actions: load, change, save. A change the library
// refuses (an invalid server name or white-list entry) is logged and
// nothing is saved, so that every file stays as it was.
template <class Change>
bool ChangeSpamFilter(Change change)
{
    SpamFilter filter;
    if (filter.load() < 0) {
        TAVO_LOGERR("spamFilter load fail");
        return false;
    }
    // change returns the library's int result, and a negative value means refused.
    if (change(filter) < 0) {
        TAVO_LOGERR("spamFilter change refused");
        return false;
    }
    if (filter.save() < 0) {
        TAVO_LOGERR("spamFilter save fail");
        return false;
    }
    return true;
}

// The first entry equal to org (names byte for byte) becomes with; without
// one the list stays as it is.
template <class T>
void ReplaceFirst(std::vector<T> &list, const T &org, const T &with)
{
    // The comparison uses T's operator==. For example, in {"a","b","a"}, replacing "a" with "c"
    // gives {"c","b","a"}.
    auto it = std::find(list.begin(), list.end(), org);
    if (it != list.end())
        *it = with;
}

DNSB EntryOf(const Json::Value &v, const char *server, const char *type)
{
    // The member names are parameters, so one helper reads "server"/"type", "orgServer"/"orgType"
    // and "newServer"/"newType".
    return DNSB{JsonString(v, server), ParseDNSBType(JsonString(v, type))};
}

}  // namespace

void PostvaneHandler::SpamFilterLoad()
{
    Json::Value response(Json::objectValue);
    SpamFilter filter;
    const bool ok = filter.load() >= 0;
    if (ok) {
        // Each getter is called through its member pointer, so one answer member is written per
        // kSwitches entry.
        for (const auto &s : kSwitches)
            response[s.member] = (filter.*s.get)();
    } else {
        TAVO_LOGERR("spam filter load fail");
    }
    AnswerResult(response, ok);
}

void PostvaneHandler::SpamFilterSave(const Json::Value &request)
{
    Json::Value response(Json::objectValue);
    SpamFilter filter;
    // The filter is loaded before the switches are set so that the block and white lists stored
    // with it are saved unchanged.
    bool ok = filter.load() >= 0;
    if (!ok) {
        TAVO_LOGERR("spam filter load fail");
    } else {
        // The setters' results are not checked, and each switch takes its request member as a
        // bool.
        for (const auto &s : kSwitches)
            (filter.*s.set)(JsonBool(request, s.member));
        // Only exactly 0 is a saved filter.
        ok = filter.save() == 0;
        if (!ok)
            TAVO_LOGERR("spam filter save fail");
    }
    AnswerResult(response, ok);
}

void PostvaneHandler::DNSBListLoad()
{
    AnswerFilterList(
        *this,
        [](const SpamFilter &filter) {
            Json::Value items(Json::arrayValue);
            // Each DNSB becomes {"server": name, "type": "RBL" or "RHSBL"}.
            for (const DNSB &d : filter.getDNSBList())
                items.append(DNSBEntry(d.strServerName, DNSBTypeName(d.type)));
            return items;
        },
        DNSBEntry("", ""));
}

void PostvaneHandler::WhiteListLoad()
{
    AnswerFilterList(
        *this,
        [](const SpamFilter &filter) {
            Json::Value items(Json::arrayValue);
            for (const std::string &w : filter.getWhiteList())
                items.append(WhiteEntry(w));
            return items;
        },
        WhiteEntry(""));
}

void PostvaneHandler::DNSBAdd(const Json::Value &request)
{
    Json::Value response(Json::objectValue);
    const bool ok = ChangeSpamFilter(
        [&](SpamFilter &filter) { return filter.addDNSBList({EntryOf(request, "server", "type")}); });
    AnswerResult(response, ok);
}

void PostvaneHandler::DNSBEdit(const Json::Value &request)
{
    Json::Value response(Json::objectValue);
    const bool ok = ChangeSpamFilter([&](SpamFilter &filter) {
        // The server and the type must both match for an entry to be replaced. If nothing matches,
        // setDNSBList gets the unchanged copy and the filter is still saved.
        const DNSB org = EntryOf(request, "orgServer", "orgType");
        std::vector<DNSB> list = filter.getDNSBList();
        ReplaceFirst(list, org, EntryOf(request, "newServer", "newType"));
        return filter.setDNSBList(list);
    });
    AnswerResult(response, ok);
}

void PostvaneHandler::DNSBDel(const Json::Value &request)
{
    Json::Value response(Json::objectValue);
    const bool ok = ChangeSpamFilter([&](SpamFilter &filter) {
        std::vector<DNSB> list;
        for (const Json::Value &entry : JsonArray(request, "dnsbList"))
            list.push_back(EntryOf(entry, "server", "type"));
        // Every object in "dnsbList" becomes one entry, and they are removed in one delDNSBList
        // call.
        return filter.delDNSBList(list);
    });
    AnswerResult(response, ok);
}

void PostvaneHandler::WhiteListAdd(const Json::Value &request)
{
    Json::Value response(Json::objectValue);
    const bool ok =
        ChangeSpamFilter([&](SpamFilter &filter) { return filter.addWhiteList({JsonString(request, "server")}); });
    AnswerResult(response, ok);
}

void PostvaneHandler::WhiteListEdit(const Json::Value &request)
{
    Json::Value response(Json::objectValue);
    const bool ok = ChangeSpamFilter([&](SpamFilter &filter) {
        std::vector<std::string> list = filter.getWhiteList();
        // The whole list is replaced by the edited copy, so the order of the entries is kept.
        ReplaceFirst(list, JsonString(request, "orgServer"), JsonString(request, "newServer"));
        return filter.setWhiteList(list);
    });
    AnswerResult(response, ok);
}

void PostvaneHandler::WhiteListDel(const Json::Value &request)
{
    Json::Value response(Json::objectValue);
    const bool ok = ChangeSpamFilter([&](SpamFilter &filter) {
        std::vector<std::string> list;
        // "whiteList" holds objects with a "server" member, and every name goes to delWhiteList at
        // once.
        for (const Json::Value &entry : JsonArray(request, "whiteList"))
            list.push_back(JsonString(entry, "server"));
        return filter.delWhiteList(list);
    });
    AnswerResult(response, ok);
}
