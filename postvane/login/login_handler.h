/* The login step of the mail administration pages, one CGI run per
 * request:
 *
 *   POST form  action=login&username=U&passwd=P[&lang=L]
 *       200 {"success": true, "user", "is_admin", "lang", "token"} and the
 *           session cookie (HttpOnly, SameSite=Strict; Secure over HTTPS).
 *           The token goes with every JSON request of the page.
 *       401 {"success": false, "reason": "bad_login"}  unknown user, wrong
 *           password, locked account, or an account of a kind that cannot
 *           log in here (domain, directory)
 *       401 reason "expired"  right password, but the account or its
 *           password has expired
 *       403 reason "blocked"  the client address is auto-blocked
 *       403 reason "forbidden"  sent by a page of another origin
 *       Every failed login is counted against the auto-block rule.
 *   GET  ?action=session      the logged-in caller: "user", "is_admin", "lang"
 *   POST JSON {"action": "logout"} with the token: ends the session and
 *       clears the cookie.
 *
 * Session answers and refusals of the last two come from the framework
 * (WebMan): 401 not_logged_in, 403 bad_token ... */
#ifndef POSTVANE_LOGIN_LOGIN_HANDLER_H
#define POSTVANE_LOGIN_LOGIN_HANDLER_H

#include <json/value.h>

#include <iosfwd>
#include <string>

#include "tavo/cgi/web_man.h"

namespace postvane::login {

class LoginHandler {
public:
    /* The process's own request. */
    LoginHandler();
    LoginHandler(WebMan::EnvLookup env, std::istream &in, std::ostream &out, std::string sessionDir);

    /* Answers the request once; never throws. */
    void Process();

private:
    void Login();
    void SessionRequest();
    void Answer(int status, const Json::Value &body, const std::string &cookie = "");
    void Refuse(int status, const char *reason);
    const char *Env(const char *name) const;

    WebMan::EnvLookup env_;
    std::istream &in_;
    std::ostream &out_;
    std::string sessionDir_;
};

}  // namespace postvane::login

#endif
