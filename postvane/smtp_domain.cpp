// Mail domains, SMTP with its relay, and the receive protocols.
#include <string>
#include <vector>

#include "libpostvane/domain.h"
#include "libpostvane/receive_protocol.h"
#include "libpostvane/smtp.h"
#include "list_answer.h"
#include "postvane_handler.h"

using tavo::cgi::JsonArray;
using tavo::cgi::JsonBool;
using tavo::cgi::JsonInt;
using tavo::cgi::JsonString;

namespace {

// Wire names of the receive protocols, in Protocol order.
constexpr struct {
    // The member names are the JSON members that the load answer writes and that the save reads,
    // one per protocol.
    const char *member;
    Protocol protocol;
} kProtocols[] = {{"pop3", POP3}, {"pop3s", POP3S}, {"imap", IMAP}, {"imaps", IMAPS}};

// The changing domain actions: load, change, save. A change the library
// refuses (an invalid or already listed name) logs why and returns false;
// nothing is saved then, so that an edit never loses the old name.
template <class Change>
bool ChangeDomains(Change change)
{
    // A fresh Domain is loaded on each call, so every change applies to the list as it is stored
    // at that moment.
    Domain domain;
    if (domain.load() < 0) {
        TAVO_LOGERR("domain load fail");
        return false;
    }
    // When the change returns false, the load is simply dropped and the stored list stays exactly
    // as it was.
    if (!change(domain))
        return false;
    if (domain.save() < 0) {
        TAVO_LOGERR("domain save fail");
        return false;
    }
    return true;
}

// The library's answer rc to one change: false, with szFailure logged,
// when it refused.
bool Changed(int rc, const char *szFailure)
{
    // The library reports failure with a negative result, so 0 and any positive value both count
    // as done.
    if (rc >= 0)
        return true;
    TAVO_LOGERR("%s", szFailure);
    return false;
}

}  // namespace

void PostvaneHandler::LoadSMTP()
{
    Json::Value response(Json::objectValue);
    SMTP smtp;
    // On a failed load no setting member is written, and AnswerResult adds the
    // "common"/"error_system" errinfo with success false.
    const bool ok = smtp.load() >= 0;
    if (ok) {
        response["smtp_enable"] = smtp.isEnabled();
        response["smtp_auth"] = smtp.isSMTPAuthEnabled();
        response["smtp_ignore_lan_auth"] = smtp.isSMTPIgnoreAuth();
        response["hostname"] = smtp.getHostName();
        response["message_size_limit"] = smtp.getMessageSizeLimit();
        response["smtp_ssl_enable"] = smtp.isEnabledSMTPS();
        response["relay_enable"] = smtp.isRelayEnabled();
        response["relay_server"] = smtp.getRelayServer();
        response["relay_port"] = smtp.getRelayServerPort();
        response["relay_auth"] = smtp.isRelayAuthEnabled();
        response["relay_tls"] = smtp.isSecureConnEnabled();
        response["relay_account"] = smtp.getRelayAccount();
        // The stored password never leaves the program.
        response["relay_password"] = gszFakePass;
    } else {
        TAVO_LOGERR("Fail to load SMTP setting");
    }
    AnswerResult(response, ok);
}

void PostvaneHandler::SaveSMTP(const Json::Value &request)
{
    // Every member is read before anything is loaded, so a bad request never touches the library.
    const bool smtpEnable = JsonBool(request, "smtp_enable");
    const bool smtpAuth = JsonBool(request, "smtp_auth");
    const bool ignoreLanAuth = JsonBool(request, "smtp_ignore_lan_auth");
    const bool smtpsEnable = JsonBool(request, "smtp_ssl_enable");
    const bool relayEnable = JsonBool(request, "relay_enable");
    const bool relayTls = JsonBool(request, "relay_tls");
    const bool relayAuth = JsonBool(request, "relay_auth");
    const int sizeLimit = JsonInt(request, "message_size_limit");
    const std::string hostName = JsonString(request, "hostname");
    const std::string relayServer = JsonString(request, "relay_server");
    // The port arrives as text and goes to setRelayServerInfo together with the server name, not
    // on its own.
    const std::string relayPort = JsonString(request, "relay_port");
    const std::string relayAccount = JsonString(request, "relay_account");
    const std::string relayPassword = JsonString(request, "relay_password");

    Json::Value response(Json::objectValue);
    SMTP smtp;
    // Loading first is what lets the stored relay password survive a request that carries
    // gszFakePass; the settings set below are all overwritten from the request.
    bool ok = smtp.load() >= 0;
    if (!ok) {
        TAVO_LOGERR("load smtp fail");
    } else {
        // A value the library refuses makes the save fail: nothing of the
        // request is stored then.
        smtp.setSMTP(smtpEnable);
        smtp.setSMTPAuth(smtpAuth);
        smtp.setSMTPIgnoreAuth(ignoreLanAuth);
        smtp.setHostName(hostName);
        smtp.setMessageSizeLimit(sizeLimit);
        smtp.setSMTPS(smtpsEnable);
        smtp.setRelay(relayEnable);
        smtp.setRelayServerInfo(relayServer, relayPort);
        smtp.setSecureConn(relayTls);
        smtp.setRelayAuthEnable(relayAuth);
        smtp.setRelayAccount(relayAccount);
        // The placeholder means "keep the stored password".
        if (relayPassword != gszFakePass)
            smtp.setRelayPassword(relayPassword);
        // The setters' results are not checked here: only the save's result decides the answer.
        ok = smtp.save() >= 0;
        if (!ok)
            TAVO_LOGERR("Save smtp fail");
    }
    AnswerResult(response, ok);
}

void PostvaneHandler::LoadReceiveProtocol()
{
    Json::Value response(Json::objectValue);
    ReceiveProtocol receive;
    const bool ok = receive.load() >= 0;
    if (ok) {
        // For example, the member "pop3" receives getProtocol(POP3); the four members follow the
        // kProtocols table.
        for (const auto &p : kProtocols)
            response[p.member] = receive.getProtocol(p.protocol);
    } else {
        TAVO_LOGERR("Fail to load receive protocol");
    }
    AnswerResult(response, ok);
}

void PostvaneHandler::SaveReceiveProtocol(const Json::Value &request)
{
    Json::Value response(Json::objectValue);
    // Nothing is loaded first, because each of the four protocols in kProtocols is set from its
    // request member before saving.
    ReceiveProtocol receive;
    for (const auto &p : kProtocols)
        receive.setProtocol(p.protocol, JsonBool(request, p.member));
    const bool ok = receive.save() >= 0;
    if (!ok)
        TAVO_LOGERR("Save protocol fail");
    AnswerResult(response, ok);
}

void PostvaneHandler::EnumDomain()
{
    Json::Value response(Json::objectValue);
    Domain domain;
    const bool ok = domain.load() >= 0;
    if (ok) {
        Json::Value items(Json::arrayValue);
        // Each stored name becomes an object {"domain": name}, in the order getDomain returns
        // them.
        for (const std::string &name : domain.getDomain()) {
            Json::Value item(Json::objectValue);
            item["domain"] = name;
            items.append(item);
        }
        // The placeholder has the same single member as an item, with an empty name, and is handed
        // to SetListItems beside the items.
        Json::Value placeholder(Json::objectValue);
        placeholder["domain"] = "";
        postvane::SetListItems(response, items, placeholder);
    } else {
        TAVO_LOGERR("domain load fail");
    }
    AnswerResult(response, ok);
}

void PostvaneHandler::AddDomain(const Json::Value &request)
{
    Json::Value response(Json::objectValue);
    const bool ok = ChangeDomains([&](Domain &domain) {
        return Changed(domain.addDomain(JsonString(request, "domain")), "domain add fail");
    });
    AnswerResult(response, ok);
}

void PostvaneHandler::EditDomain(const Json::Value &request)
{
    Json::Value response(Json::objectValue);
    const bool ok = ChangeDomains([&](Domain &domain) {
        // An edit is a delete followed by an add within one load and save. If orgDomain is not
        // removable, && skips the add. If newDomain is refused, ChangeDomains saves nothing. For
        // example, renaming "a.example" to an already listed name leaves "a.example" stored.
        return Changed(domain.delDomain(JsonString(request, "orgDomain")), "domain delete fail") &&
               Changed(domain.addDomain(JsonString(request, "newDomain")), "domain add fail");
    });
    AnswerResult(response, ok);
}

void PostvaneHandler::DeleteDomain(const Json::Value &request)
{
    Json::Value response(Json::objectValue);
    const bool ok = ChangeDomains([&](Domain &domain) {
        std::vector<std::string> names;
        // Each element of "domainList" is an object whose "domain" member gives one name. All the
        // names go to the library in a single delDomain call.
        for (const Json::Value &entry : JsonArray(request, "domainList"))
            names.push_back(JsonString(entry, "domain"));
        return Changed(domain.delDomain(names), "domain delete fail");
    });
    AnswerResult(response, ok);
}
