/* The request and response of one CGI run of a web page's back end.
 *
 * IsAuthorized admits the request: a live login session (cookie
 * tavo::cgi::kSessionCookie, see session_store.h), an account that still
 * exists and has not expired, of a type in the caller's mask; a JSON
 * request (POST with Content-Type application/json) must also carry the
 * session's token in tavo::cgi::kTokenHeader. Only then is the request
 * read: the query string, a url-encoded form body or the JSON object,
 * within tavo::cgi::RequestLimits. Every refusal is answered here, once,
 * with an HTTP status and a short JSON body {"success": false, "reason":
 * ...}; the caller then writes nothing.
 *
 *   401 not_logged_in  no cookie, unknown or ended session, account gone
 *                      or expired
 *   403 forbidden      account type not in the mask, another user, an
 *                      unknown client position
 *   403 bad_token      JSON request without the session's token
 *   405 method_not_allowed, 413 too_large, 415 unsupported_media_type,
 *   400 malformed / too_many / too_long / too_deep */
#ifndef TAVO_CGI_WEB_MAN_H
#define TAVO_CGI_WEB_MAN_H

#include <json/value.h>

#include <functional>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "tavo/cgi/request_limits.h"
#include "tavo/cgi/request_parser.h"
#include "tavo/cgi/session_store.h"

/* Account-type bits of IsAuthorized's mask. */
enum : int {
    CGI_USER_ADMIN = 1,
    CGI_USER_LOCAL_NORMAL = 2,
    CGI_USER_DOMAIN = 4,
    CGI_USER_LDAP = 8,
};

/* Client positions: the appliance's own web desktop is the only one. */
enum : int {
    CGI_POS_DESKTOP = 1,
};

namespace tavo::cgi {

inline constexpr const char *kDefaultContentType = "application/json; charset=utf-8";
/* UI languages, also folder names of the text tables. */
inline constexpr const char *kDefaultUILanguage = "en";
bool IsUILanguage(std::string_view code);

}  // namespace tavo::cgi

class WebMan {
public:
    /* Looks up a CGI variable ("REQUEST_METHOD" ...); null when unset. */
    using EnvLookup = std::function<const char *(const char *name)>;

    /* The process's request: its environment, standard input and output,
     * and the appliance's session store. */
    WebMan();
    /* A request from elsewhere, for tests and tools. */
    WebMan(EnvLookup env, std::istream &in, std::ostream &out, std::string sessionDir,
           tavo::cgi::RequestLimits limits = {});
    ~WebMan();
    WebMan(const WebMan &) = delete;
    WebMan &operator=(const WebMan &) = delete;

    /* Admits the request as described above. user: null for any user,
     * otherwise the only user admitted. mask: CGI_USER_* bits. position:
     * CGI_POS_DESKTOP. A second call answers as the first. */
    bool IsAuthorized(const char *user, int mask, int position);
    /* The admitted caller is an administrator. */
    bool IsAdmin() const;
    /* The admitted caller's account name; empty before admission. */
    const std::string &GetLoginUserName() const;
    /* The UI language of the session, one of a fixed list ("en" when the
     * session names none or another). */
    std::string GetUILanguage() const;

    /* Ends the admitted request's login session (logout); false when
     * there is none to end. */
    bool EndSession();

    /* The JSON request object of an admitted JSON request; a null value
     * otherwise. */
    const Json::Value &In() const;
    /* A form parameter (query string or url-encoded body; the first of
     * repeated names) or def when missing. The int form reads a whole
     * decimal number and the bool form "true"/"false"/"1"/"0"; other text
     * reads as def. */
    std::string In(std::string_view name, const char *def) const;
    std::string In(std::string_view name, const std::string &def) const;
    int In(std::string_view name, int def) const;
    bool In(std::string_view name, bool def) const;

    /* Writes the header once: the content type (empty or null: the
     * default tavo::cgi::kDefaultContentType). */
    void WriteHeader(const char *contentType);
    /* Writes value as compact JSON, once; the default header first if
     * none was written. */
    void WriteBody(const Json::Value &value);
    /* The response stream for an answer that the caller writes whole,
     * header and body (a file download); counts as both written. */
    std::ostream &WriteRaw();
    bool HeaderWritten() const { return headerWritten_; }
    bool BodyWritten() const { return bodyWritten_; }

private:
    bool Admit(const char *user, int mask, int position);
    bool ReadRequest(const tavo::cgi::Session &session);
    bool ReadBody(std::string &body);
    bool Refuse(int status, const char *reason);
    bool RefuseRequest(tavo::cgi::RequestError error);
    const char *Env(const char *name) const;

    EnvLookup env_;
    std::istream &in_;
    std::ostream &out_;
    std::string sessionDir_;
    tavo::cgi::RequestLimits limits_;

    std::optional<bool> authorized_;
    int type_ = 0;
    std::string user_;
    std::string lang_;
    std::string sessionId_;
    tavo::cgi::FormParams params_;
    Json::Value json_;
    bool headerWritten_ = false;
    bool bodyWritten_ = false;
};

#endif
