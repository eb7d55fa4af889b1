// The spam filter switches, DNS block lists and the white list.
#include <strings.h>

#include <string>
#include <vector>

#include "libpostvane/spam_filter.h"
#include "postvane_handler.h"

using tavo::cgi::JsonArray;
using tavo::cgi::JsonBool;
using tavo::cgi::JsonString;

namespace {

// Wire names of the three switches with their getters and setters.
constexpr struct {
    const char *member;
    bool (SpamFilter::*get)() const;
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
    return strcasecmp(text.c_str(), "rhsbl") == 0 ? RHSBL : RBL;
}

const char *DNSBTypeName(DNSBType type)
{
    return type == RHSBL ? "RHSBL" : "RBL";
}

void Answer(PostvaneHandler &handler, Json::Value &response, bool ok)
{
    if (!ok)
        handler.SetError(response, "common", "error_system");
    handler.SetSuccess(response, ok);
    handler.PrintResponse(response, "");
}

// The list answers: the entries, or one empty entry when there is none.
void AnswerList(Json::Value &response, const std::vector<Json::Value> &entries, const Json::Value &empty)
{
    if (entries.empty()) {
        response["items"] = empty;
        response["total"] = 1;
        return;
    }
    Json::Value items(Json::arrayValue);
    for (const Json::Value &e : entries)
        items.append(e);
    response["items"] = items;
    response["total"] = static_cast<Json::UInt>(entries.size());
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

DNSB EntryOf(const Json::Value &v, const char *server, const char *type)
{
    return DNSB{JsonString(v, server), ParseDNSBType(JsonString(v, type))};
}

}  // namespace

void PostvaneHandler::SpamFilterLoad()
{
    Json::Value response(Json::objectValue);
    SpamFilter filter;
    const bool ok = filter.load() >= 0;
    if (ok) {
        for (const auto &s : kSwitches)
            response[s.member] = (filter.*s.get)();
    } else {
        TAVO_LOGERR("spam filter load fail");
    }
    Answer(*this, response, ok);
}

void PostvaneHandler::SpamFilterSave(const Json::Value &request)
{
    Json::Value response(Json::objectValue);
    SpamFilter filter;
    bool ok = filter.load() >= 0;
    if (!ok) {
        TAVO_LOGERR("spam filter load fail");
    } else {
        for (const auto &s : kSwitches)
            (filter.*s.set)(JsonBool(request, s.member));
        // Only exactly 0 is a saved filter.
        ok = filter.save() == 0;
        if (!ok)
            TAVO_LOGERR("spam filter save fail");
    }
    Answer(*this, response, ok);
}

void PostvaneHandler::DNSBListLoad()
{
    Json::Value response(Json::objectValue);
    SpamFilter filter;
    const bool ok = filter.load() >= 0;
    if (ok) {
        std::vector<Json::Value> entries;
        for (const DNSB &d : filter.getDNSBList()) {
            Json::Value e(Json::objectValue);
            e["server"] = d.strServerName;
            e["type"] = DNSBTypeName(d.type);
            entries.push_back(e);
        }
        Json::Value empty(Json::objectValue);
        empty["server"] = "";
        empty["type"] = "";
        AnswerList(response, entries, empty);
    } else {
        TAVO_LOGERR("spam filter load fail");
    }
    Answer(*this, response, ok);
}

void PostvaneHandler::WhiteListLoad()
{
    Json::Value response(Json::objectValue);
    SpamFilter filter;
    const bool ok = filter.load() >= 0;
    if (ok) {
        std::vector<Json::Value> entries;
        for (const std::string &w : filter.getWhiteList()) {
            Json::Value e(Json::objectValue);
            e["server"] = w;
            entries.push_back(e);
        }
        Json::Value empty(Json::objectValue);
        empty["server"] = "";
        AnswerList(response, entries, empty);
    } else {
        TAVO_LOGERR("spam filter load fail");
    }
    Answer(*this, response, ok);
}

void PostvaneHandler::DNSBAdd(const Json::Value &request)
{
    Json::Value response(Json::objectValue);
    const bool ok = ChangeSpamFilter(
        [&](SpamFilter &filter) { return filter.addDNSBList({EntryOf(request, "server", "type")}); });
    Answer(*this, response, ok);
}

void PostvaneHandler::DNSBEdit(const Json::Value &request)
{
    Json::Value response(Json::objectValue);
    const bool ok = ChangeSpamFilter([&](SpamFilter &filter) {
        const DNSB org = EntryOf(request, "orgServer", "orgType");
        std::vector<DNSB> list = filter.getDNSBList();
        // The first entry equal in name (byte for byte) and kind; none
        // stores the list unchanged.
        for (DNSB &d : list) {
            if (d == org) {
                d = EntryOf(request, "newServer", "newType");
                break;
            }
        }
        return filter.setDNSBList(list);
    });
    Answer(*this, response, ok);
}

void PostvaneHandler::DNSBDel(const Json::Value &request)
{
    Json::Value response(Json::objectValue);
    const bool ok = ChangeSpamFilter([&](SpamFilter &filter) {
        std::vector<DNSB> list;
        for (const Json::Value &entry : JsonArray(request, "dnsbList"))
            list.push_back(EntryOf(entry, "server", "type"));
        return filter.delDNSBList(list);
    });
    Answer(*this, response, ok);
}

void PostvaneHandler::WhiteListAdd(const Json::Value &request)
{
    Json::Value response(Json::objectValue);
    const bool ok =
        ChangeSpamFilter([&](SpamFilter &filter) { return filter.addWhiteList({JsonString(request, "server")}); });
    Answer(*this, response, ok);
}

void PostvaneHandler::WhiteListEdit(const Json::Value &request)
{
    Json::Value response(Json::objectValue);
    const bool ok = ChangeSpamFilter([&](SpamFilter &filter) {
        const std::string org = JsonString(request, "orgServer");
        std::vector<std::string> list = filter.getWhiteList();
        for (std::string &w : list) {
            if (w == org) {
                w = JsonString(request, "newServer");
                break;
            }
        }
        return filter.setWhiteList(list);
    });
    Answer(*this, response, ok);
}

void PostvaneHandler::WhiteListDel(const Json::Value &request)
{
    Json::Value response(Json::objectValue);
    const bool ok = ChangeSpamFilter([&](SpamFilter &filter) {
        std::vector<std::string> list;
        for (const Json::Value &entry : JsonArray(request, "whiteList"))
            list.push_back(JsonString(entry, "server"));
        return filter.delWhiteList(list);
    });
    Answer(*this, response, ok);
}
