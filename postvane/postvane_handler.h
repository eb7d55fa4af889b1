/* The mail server's administration back end: one PostvaneHandler per CGI
 * run. Administrators reach every action; a local normal user only
 * "load_personal" and "save_personal" for their own account. Form
 * requests read, JSON requests change; every handler answers once with
 * "success" and, on failure, "errinfo" naming a UI text. */
#ifndef POSTVANE_HANDLER_H
#define POSTVANE_HANDLER_H

#include <json/value.h>

#include <memory>

#include "tavo/cgi/json_member.h"
#include "tavo/cgi/server_form_handler.h"
#include "tavo/log.h"

#undef TAVO_LOG_UNIT
#define TAVO_LOG_UNIT "postvane"

/* Stands in for the stored relay password in answers: 8 times U+25CF, 24
 * bytes of UTF-8 that nobody types. A save that receives exactly this
 * text keeps the stored password. */
extern const char gszFakePass[];

class PostvaneHandler : public ServerFormHandler {
public:
    /* web: null serves the process's own request. */
    explicit PostvaneHandler(std::unique_ptr<WebMan> web = nullptr);

    /* Admits the caller, applies the account-type rule and runs the
     * action's handler; never throws. */
    void Process() override;
    /* The framework's own load/apply road is not used. */
    void HandleLoadAction() override {}
    void HandleApplyAction() override {}
    /* Administrators and local normal users from the web desktop. */
    bool Authenticate() override;

    /* The form action "action" (default "load"); unknown: "line" 2154. */
    void ProcessHttpReq();
    /* The JSON member "action" (missing: ""); unknown: "line" 2197. */
    void ProcessJsonReq(const Json::Value &request);

    /* "success" = flag. */
    void SetSuccess(Json::Value &response, bool flag);
    /* "errinfo" {"sec", "key"} and, in the second form, "line"; "success"
     * is left to the caller. */
    void SetError(Json::Value &response, const char *sec, const char *key);
    void SetError(Json::Value &response, const char *sec, const char *key, int line);
    /* Header with contentType ("" for the default) and the body. */
    void PrintResponse(const Json::Value &response, const char *contentType);
    /* The end of most handlers: "errinfo" "common"/"error_system" when !ok,
     * "success" = ok, and the answer printed with the default type. */
    void AnswerResult(Json::Value &response, bool ok);

    /* Form actions. */
    void OverviewInfoGet();
    void AliasLoad();
    void AliasMemberLoad();
    void AliasExtAddrLoad();
    void LoadReceiveProtocol();
    void LoadSMTP();
    void EnumDomain();
    void MailLogLoad();
    void MailLogExport();
    void PersonalLoad();
    void SpamFilterLoad();
    void DNSBListLoad();
    void WhiteListLoad();
    void MailLogSearch();

    /* JSON actions. */
    void SaveReceiveProtocol(const Json::Value &request);
    void SaveSMTP(const Json::Value &request);
    void DeleteDomain(const Json::Value &request);
    void AddDomain(const Json::Value &request);
    void EditDomain(const Json::Value &request);
    void MailLogClear(const Json::Value &request);
    void ApplyAliasInfo(const Json::Value &request);
    void AliasDelete(const Json::Value &request);
    void PersonalSet(const Json::Value &request);
    void SpamFilterSave(const Json::Value &request);
    void DNSBAdd(const Json::Value &request);
    void DNSBEdit(const Json::Value &request);
    void DNSBDel(const Json::Value &request);
    void WhiteListAdd(const Json::Value &request);
    void WhiteListEdit(const Json::Value &request);
    void WhiteListDel(const Json::Value &request);

private:
    /* "load_log" and "search_log" (search). */
    void MailLogList(bool search);
    /* The generic failure answer: "errinfo" "common"/"error_system",
     * "success" false. */
    void AnswerSystemError();
};

#endif
