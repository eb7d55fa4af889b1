// Request entry of postvane: the gate, the account-type rule, the two
// action tables and the answer helpers every handler uses.
#include <exception>
#include <string>
#include <string_view>

#include "postvane_handler.h"

const char gszFakePass[] =
    "\xE2\x97\x8F\xE2\x97\x8F\xE2\x97\x8F\xE2\x97\x8F\xE2\x97\x8F\xE2\x97\x8F\xE2\x97\x8F\xE2\x97\x8F";

namespace {

// Fixed numbers of the unknown-action answers; the pages show them.
constexpr int kLineUnknownForm = 2154;
constexpr int kLineUnknownJson = 2197;

}  // namespace

// Moves the request object into the ServerFormHandler base.
PostvaneHandler::PostvaneHandler(std::unique_ptr<WebMan> web) : ServerFormHandler(std::move(web)) {}

// Admits only admin and local normal accounts on the desktop position; Process returns at once
// when this is false.
bool PostvaneHandler::Authenticate()
{
    return Web().IsAuthorized(nullptr, CGI_USER_ADMIN | CGI_USER_LOCAL_NORMAL, CGI_POS_DESKTOP);
}

// After the gate and the account-type rule, JSON object bodies go to ProcessJsonReq and everything
// else to ProcessHttpReq.
void PostvaneHandler::Process()
{
    try {
        if (!Authenticate())
            return;
        const Json::Value &request = Web().In();
        const bool isJson = request.isObject();
        if (!Web().IsAdmin()) {
            // A local normal user keeps to the personal settings of their
            // own account.
            std::string action = isJson ? tavo::cgi::JsonString(request, "action") : Web().In("action", "load");
            std::string owner = isJson ? tavo::cgi::JsonString(request, "user") : Web().In("user", "");
            // A non-admin may call only "save_personal" as JSON or "load_personal" as a form
            // request, and only with "user" equal to the login name. A form request without an
            // action reads as "load" and is refused here.
            bool personal = isJson ? action == "save_personal" : action == "load_personal";
            if (!personal || owner != Web().GetLoginUserName()) {
                TAVO_LOGERR("user [%s] may not call [%s] for [%s]", Web().GetLoginUserName().c_str(), action.c_str(),
                            owner.c_str());
                AnswerSystemError();
                return;
            }
        }
        if (isJson)
            ProcessJsonReq(request);
        else
            ProcessHttpReq();
    } catch (const std::exception &e) {
        TAVO_LOGERR("request failed: %s", e.what());
        // A handler that already wrote its answer before throwing is left as it is, so the body is
        // never written twice.
        if (!Web().BodyWritten())
            AnswerSystemError();
    }
}

void PostvaneHandler::ProcessHttpReq()
{
    // Looked up by a linear scan in table order. An action missing from the table falls through to
    // the error below.
    static constexpr struct {
        std::string_view action;
        void (PostvaneHandler::*handler)();
    } kActions[] = {
        {"overview_load", &PostvaneHandler::OverviewInfoGet},
        {"alias_enum", &PostvaneHandler::AliasLoad},
        {"alias_mem_enum", &PostvaneHandler::AliasMemberLoad},
        {"load_extaddr", &PostvaneHandler::AliasExtAddrLoad},
        {"load_protocol", &PostvaneHandler::LoadReceiveProtocol},
        {"load_smtp", &PostvaneHandler::LoadSMTP},
        {"enum_domain", &PostvaneHandler::EnumDomain},
        {"load_log", &PostvaneHandler::MailLogLoad},
        {"export_log", &PostvaneHandler::MailLogExport},
        {"load_personal", &PostvaneHandler::PersonalLoad},
        {"load_spam", &PostvaneHandler::SpamFilterLoad},
        {"enum_dnsb", &PostvaneHandler::DNSBListLoad},
        {"enum_white_list", &PostvaneHandler::WhiteListLoad},
        {"search_log", &PostvaneHandler::MailLogSearch},
    };
    // The default "load" names no entry, so a form request without an action ends in the
    // unknown-form error.
    const std::string action = Web().In("action", "load");
    for (const auto &a : kActions) {
        if (a.action == action) {
            (this->*a.handler)();
            return;
        }
    }
    TAVO_LOGERR("Invalid parameters (%s)", action.c_str());
    Json::Value response(Json::objectValue);
    SetError(response, "common", "error_system", kLineUnknownForm);
    PrintResponse(response, "");
}

void PostvaneHandler::ProcessJsonReq(const Json::Value &request)
{
    // Actions of JSON bodies (saves, edits, deletions); each handler gets the whole request
    // object.
    static constexpr struct {
        std::string_view action;
        void (PostvaneHandler::*handler)(const Json::Value &);
    } kActions[] = {
        {"save_protocol", &PostvaneHandler::SaveReceiveProtocol},
        {"save_smtp", &PostvaneHandler::SaveSMTP},
        {"delete_domain", &PostvaneHandler::DeleteDomain},
        {"add_domain", &PostvaneHandler::AddDomain},
        {"edit_domain", &PostvaneHandler::EditDomain},
        {"clear_log", &PostvaneHandler::MailLogClear},
        {"apply_alias_info", &PostvaneHandler::ApplyAliasInfo},
        {"alias_del", &PostvaneHandler::AliasDelete},
        {"save_personal", &PostvaneHandler::PersonalSet},
        {"save_spam", &PostvaneHandler::SpamFilterSave},
        {"add_dnsb", &PostvaneHandler::DNSBAdd},
        {"edit_dnsb", &PostvaneHandler::DNSBEdit},
        {"del_dnsb", &PostvaneHandler::DNSBDel},
        {"add_white_list", &PostvaneHandler::WhiteListAdd},
        {"edit_white_list", &PostvaneHandler::WhiteListEdit},
        {"del_white_list", &PostvaneHandler::WhiteListDel},
    };
    // Same linear lookup as the form table, keyed by the body's "action" member.
    const std::string action = tavo::cgi::JsonString(request, "action");
    for (const auto &a : kActions) {
        if (a.action == action) {
            (this->*a.handler)(request);
            return;
        }
    }
    // Unknown actions get the fixed kLineUnknownJson number, which tells them apart from unknown
    // form actions (kLineUnknownForm).
    TAVO_LOGERR("Invalid parameters (%s)", action.c_str());
    Json::Value response(Json::objectValue);
    SetError(response, "common", "error_system", kLineUnknownJson);
    PrintResponse(response, "");
}

void PostvaneHandler::SetSuccess(Json::Value &response, bool flag)
{
    response["success"] = flag;
}

// Writes the errinfo section and key. A later call replaces both, while a "line" member written
// earlier stays.
void PostvaneHandler::SetError(Json::Value &response, const char *sec, const char *key)
{
    response["errinfo"]["sec"] = sec;
    response["errinfo"]["key"] = key;
}

void PostvaneHandler::SetError(Json::Value &response, const char *sec, const char *key, int line)
{
    SetError(response, sec, key);
    response["errinfo"]["line"] = line;
}

void PostvaneHandler::PrintResponse(const Json::Value &response, const char *contentType)
{
    Web().WriteHeader(contentType);
    Web().WriteBody(response);
}

// For handlers with a plain success flag: a failure always gets the generic common/error_system
// error.
void PostvaneHandler::AnswerResult(Json::Value &response, bool ok)
{
    if (!ok)
        SetError(response, "common", "error_system");
    SetSuccess(response, ok);
    PrintResponse(response, "");
}

// Builds its own response, so it can answer after a handler fails midway. The header is written
// only if nothing wrote it yet.
void PostvaneHandler::AnswerSystemError()
{
    Json::Value response(Json::objectValue);
    SetError(response, "common", "error_system");
    SetSuccess(response, false);
    if (!Web().HeaderWritten())
        Web().WriteHeader("");
    Web().WriteBody(response);
}
