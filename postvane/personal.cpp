// Forwarding and auto-reply of one account. Process admits a caller who is
// not an administrator only for their own account.
#include <string>

#include "libpostvane/personal.h"
#include "postvane_handler.h"

using tavo::cgi::JsonBool;
using tavo::cgi::JsonString;

namespace {

// Fixed number of the personal-settings save failure; the pages show it.
constexpr int kLinePersonalSave = 2108;

}  // namespace

// The account comes from the "user" input parameter, and the reply subject and message are
// answered only while auto-reply is on.
void PostvaneHandler::PersonalLoad()
{
    Json::Value response(Json::objectValue);
    Personal personal(Web().In("user", ""));
    const bool ok = personal.isValid();
    if (ok) {
        response["forward_enable"] = personal.isEnabledForward();
        response["forward_addr"] = personal.getForwardAddr();
        response["keep_copy"] = personal.isKeepCopy();
        response["reply_enable"] = personal.isEnabledReply();
        if (personal.isEnabledReply()) {
            response["subject"] = personal.getReplySubject();
            response["message"] = personal.getReplyMessage();
        }
    } else {
        TAVO_LOGERR("load personal setting fail");
        SetError(response, "common", "error_system");
    }
    // Success and failure both set the success flag and print the response, so the caller always
    // gets an answer.
    SetSuccess(response, ok);
    PrintResponse(response, "");
}

// All six settings are taken from the request and then stored by a single save, which reports
// failure with a negative value.
void PostvaneHandler::PersonalSet(const Json::Value &request)
{
    Json::Value response(Json::objectValue);
    Personal personal(JsonString(request, "user"));
    personal.setForward(JsonBool(request, "forward_enable"));
    personal.setForwardAddr(JsonString(request, "forward_addr"));
    personal.setKeepCopy(JsonBool(request, "keep_copy"));
    personal.setReply(JsonBool(request, "reply_enable"));
    personal.setReplySubject(JsonString(request, "subject"));
    personal.setReplyMessage(JsonString(request, "message"));
    const bool ok = personal.save() >= 0;
    if (!ok) {
        TAVO_LOGERR("Fail to save personal setting");
        // Every save failure is reported as "no_user_home" with the fixed number the pages show,
        // whatever its cause.
        SetError(response, "error", "no_user_home", kLinePersonalSave);
    }
    SetSuccess(response, ok);
    PrintResponse(response, "");
}
