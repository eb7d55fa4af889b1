/*
 * Serves login and session requests: a form-encoded POST is a login attempt, and anything else
 * goes through the session check for logout or a session query. Login checks the client address,
 * origin and body size, parses the form, consults the auto-block list, and verifies the account
 * and password. On success it creates a session whose id goes into a cookie and whose token goes
 * into the JSON body. The environment lookup and the streams are injected, so all request data is
 * read through Env, in_ and out_.
 */
#include "login_handler.h"

#include <json/writer.h>

#include <strings.h>

#include <cctype>
#include <cstdlib>
#include <ctime>
#include <iostream>
#include <string_view>

#include "account_lookup.h"
#include "password_check.h"
#include "tavo/autoblock.h"
#include "tavo/cgi/json_member.h"
#include "tavo/cgi/request_parser.h"
#include "tavo/cgi/session_store.h"
#include "tavo/log.h"

namespace postvane::login {

namespace {

using tavo::cgi::EqualNoCase;
using tavo::cgi::MediaType;
using tavo::cgi::RequestError;

// A login form is small: name, password, language.
constexpr std::size_t kMaxLoginBody = 8192;

// Reason phrase for the Status line. Any code not listed, such as 500, gets "Internal Server
// Error".
const char *StatusText(int status)
{
    switch (status) {
    case 200: return "OK";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 405: return "Method Not Allowed";
    case 413: return "Payload Too Large";
    default: return "Internal Server Error";
    }
}

// The session cookie; an empty id with Max-Age=0 clears it.
std::string SessionCookie(const std::string &id, bool https)
{
    // The cookie covers the whole site path, is hidden from scripts and is not sent on cross-site
    // requests. Secure is added only when the request came over HTTPS.
    std::string c = std::string(tavo::cgi::kSessionCookie) + "=" + id + "; Path=/; HttpOnly; SameSite=Strict";
    if (id.empty())
        c += "; Max-Age=0";
    if (https)
        c += "; Secure";
    return c;
}

// Wipes a copy of the password when it goes out of scope.
class SecretText {
public:
    explicit SecretText(std::string text) : text_(std::move(text)) {}
    // explicit_bzero is not dropped as a dead store the way a plain memset before destruction may
    // be.
    ~SecretText() { explicit_bzero(text_.data(), text_.size()); }
    SecretText(const SecretText &) = delete;
    SecretText &operator=(const SecretText &) = delete;
    const std::string &Get() const { return text_; }
    char *Data() { return text_.data(); }

private:
    std::string text_;
};

}  // namespace

LoginHandler::LoginHandler()
    : LoginHandler([](const char *name) -> const char * { return std::getenv(name); }, std::cin, std::cout,
                   tavo::cgi::kSessionDir)
{
}

LoginHandler::LoginHandler(WebMan::EnvLookup env, std::istream &in, std::ostream &out, std::string sessionDir)
    : env_(std::move(env)), in_(in), out_(out), sessionDir_(std::move(sessionDir))
{
}

const char *LoginHandler::Env(const char *name) const
{
    return env_ ? env_(name) : nullptr;
}

void LoginHandler::Process()
{
    try {
        std::string_view method = Env("REQUEST_METHOD") ? Env("REQUEST_METHOD") : "";
        if (method == "POST" && EqualNoCase(MediaType(Env("CONTENT_TYPE")), "application/x-www-form-urlencoded"))
            Login();
        else
            SessionRequest();
    } catch (const std::exception &e) {
        TAVO_LOGERR("login request failed: %s", e.what());
        Refuse(500, "error");
    }
    out_.flush();
}

void LoginHandler::Login()
{
    const char *addr = Env("REMOTE_ADDR");
    const std::string ip = addr ? addr : "";
    // Without REMOTE_ADDR the auto-block list cannot be consulted or updated, so the request is
    // refused before anything else.
    if (ip.empty()) {
        TAVO_LOGERR("login refused: the web server gave no client address");
        return Refuse(400, "malformed");
    }

    // A login form of another site would log the browser into an account
    // of that site's choosing: a browser names the page's origin, which
    // must be this server.
    const bool https = Env("HTTPS") && EqualNoCase(Env("HTTPS"), "on");
    const char *origin = Env("HTTP_ORIGIN");
    if (origin != nullptr && *origin != '\0') {
        const char *host = Env("HTTP_HOST");
        if (host == nullptr || std::string_view(origin) != std::string(https ? "https://" : "http://") + host) {
            TAVO_SYSLOG(LOG_WARNING, "login from [%s] refused: a page of another origin sent it", ip.c_str());
            return Refuse(403, "forbidden");
        }
    }

    std::string_view length = Env("CONTENT_LENGTH") ? Env("CONTENT_LENGTH") : "";
    std::size_t size = 0;
    // Digits are accumulated by hand, so a sign, blank or other character gives 400. The bound is
    // checked before each multiply, so size cannot overflow. Example: "8193" passes the loop and
    // is refused by the check after it.
    for (char c : length) {
        if (c < '0' || c > '9' || size > kMaxLoginBody)
            return Refuse(c < '0' || c > '9' ? 400 : 413, c < '0' || c > '9' ? "malformed" : "too_large");
        size = size * 10 + static_cast<std::size_t>(c - '0');
    }
    if (size > kMaxLoginBody)
        return Refuse(413, "too_large");
    // The raw body holds the password, so it is wiped like the password itself.
    SecretText body(std::string(size, '\0'));
    in_.read(body.Data(), static_cast<std::streamsize>(size));
    if (static_cast<std::size_t>(in_.gcount()) != size)
        return Refuse(400, "malformed");
    tavo::cgi::FormParams params;
    tavo::cgi::RequestLimits limits;
    limits.maxBody = kMaxLoginBody;
    if (params.Append(body.Get(), limits) != RequestError::None)
        return Refuse(400, "malformed");
    const std::string *action = params.Find("action");
    if (!action || *action != "login")
        return Refuse(400, "unknown_action");
    const std::string *userParam = params.Find("username");
    const std::string *passParam = params.Find("passwd");
    const std::string *langParam = params.Find("lang");
    SecretText password(passParam ? *passParam : "");
    const std::string user = userParam ? *userParam : "";
    std::string lang = langParam ? *langParam : "";
    // An unknown language is dropped rather than refused, and the answer then reports the default
    // language.
    if (!lang.empty() && !tavo::cgi::IsUILanguage(lang))
        lang.clear();

    // A blocked address is refused before any password check, so its guesses are never tried. An
    // unreadable block list refuses with 500.
    const int blocked = TAVOAutoBlockIPIsBlocked(ip.c_str());
    if (blocked != 0) {
        if (blocked < 0) {
            TAVO_LOGERR("login from [%s] refused: the auto-block list cannot be read, tavoerr=[0x%04X]",
                        ip.c_str(), TLIBCErrGet());
            return Refuse(500, "error");
        }
        TAVO_SYSLOG(LOG_WARNING, "login from [%s] refused: the address is blocked", ip.c_str());
        return Refuse(403, "blocked");
    }

    const std::time_t now = std::time(nullptr);
    std::optional<tavo::cgi::Account> account;
    // Empty names and names over 256 bytes are not looked up and end as bad_login.
    if (!user.empty() && user.size() <= 256)
        account = tavo::cgi::LookupAccount(user, now);
    const bool local =
        account && (account->type == CGI_USER_ADMIN || account->type == CGI_USER_LOCAL_NORMAL);
    // An unknown name is never logged: it may be a password typed into the
    // wrong field.
    PasswordResult result = CheckPassword(local ? account->name : std::string(), password.Get(), now);
    // CheckPassword runs on every path, with an empty name when no local account was found. Its
    // result is used only for local accounts.
    const char *reason = nullptr;
    if (!local) {
        TAVO_SYSLOG(LOG_WARNING, "login from [%s] refused: no local account of that name", ip.c_str());
        reason = "bad_login";
    } else if (result == PasswordResult::Wrong || result == PasswordResult::Locked) {
        TAVO_SYSLOG(LOG_WARNING, "login of [%s] from [%s] refused: %s", account->name.c_str(), ip.c_str(),
                    result == PasswordResult::Locked ? "the account is locked" : "wrong password");
        reason = "bad_login";
    } else if (result == PasswordResult::Expired || account->expired) {
        TAVO_SYSLOG(LOG_WARNING, "login of [%s] from [%s] refused: %s", account->name.c_str(), ip.c_str(),
                    account->expired ? "the account has expired" : "the password has expired");
        reason = "expired";
    }
    if (reason != nullptr) {
        // Every refusal reason, expiry included, counts against the address. A positive result is
        // logged as the address becoming blocked.
        const int r = TAVOAutoBlockLoginFailed(ip.c_str());
        if (r < 0)
            TAVO_LOGERR("failed login from [%s] not counted, tavoerr=[0x%04X]", ip.c_str(), TLIBCErrGet());
        else if (r > 0)
            TAVO_SYSLOG(LOG_WARNING, "address [%s] blocked after repeated failed logins", ip.c_str());
        return Refuse(401, reason);
    }

    tavo::cgi::SessionStore store(sessionDir_);
    // A session is created only after every check passed: its id travels in the cookie and its
    // token in the body.
    auto made = store.Create(account->name, lang, now);
    if (!made)
        return Refuse(500, "error");
    TAVO_SYSLOG(LOG_INFO, "login of [%s] from [%s]", account->name.c_str(), ip.c_str());
    Json::Value answer(Json::objectValue);
    answer["success"] = true;
    answer["user"] = account->name;
    answer["is_admin"] = account->type == CGI_USER_ADMIN;
    answer["lang"] = lang.empty() ? tavo::cgi::kDefaultUILanguage : lang;
    answer["token"] = made->token;
    Answer(200, answer, SessionCookie(made->id, https));
}

void LoginHandler::SessionRequest()
{
    WebMan web(env_, in_, out_, sessionDir_);
    if (!web.IsAuthorized(nullptr, CGI_USER_ADMIN | CGI_USER_LOCAL_NORMAL, CGI_POS_DESKTOP))
        return;
    const Json::Value &request = web.In();
    const std::string action = request.isObject() ? tavo::cgi::JsonString(request, "action") : web.In("action", "");
    Json::Value answer(Json::objectValue);
    // Logout is accepted only as a JSON body; a form request naming logout falls through to the
    // 400 below.
    if (request.isObject() && action == "logout") {
        // Only a page of the session holds the token: nobody else can log
        // the user out.
        const std::string user = web.GetLoginUserName();
        web.EndSession();
        TAVO_SYSLOG(LOG_INFO, "logout of [%s]", user.c_str());
        answer["success"] = true;
        const char *https = Env("HTTPS");
        return Answer(200, answer, SessionCookie("", https && EqualNoCase(https, "on")));
    }
    // The session query is accepted only as a form request and reports the user, admin flag and
    // language the session holds.
    if (!request.isObject() && action == "session") {
        answer["success"] = true;
        answer["user"] = web.GetLoginUserName();
        answer["is_admin"] = web.IsAdmin();
        answer["lang"] = web.GetUILanguage();
        return Answer(200, answer);
    }
    Refuse(400, "unknown_action");
}

// A blank line ends the headers before the JSON. The body is written compact, with UTF-8 kept as
// is rather than escaped.
void LoginHandler::Answer(int status, const Json::Value &body, const std::string &cookie)
{
    Json::StreamWriterBuilder builder;
    builder["indentation"] = "";
    builder["emitUTF8"] = true;
    out_ << "Status: " << status << ' ' << StatusText(status) << "\n"
         << "Content-Type: application/json; charset=utf-8\n"
         << "Cache-Control: no-store\n"
         << "X-Content-Type-Options: nosniff\n";
    if (!cookie.empty())
        out_ << "Set-Cookie: " << cookie << "\n";
    out_ << "\n" << Json::writeString(builder, body) << "\n";
}

void LoginHandler::Refuse(int status, const char *reason)
{
    Json::Value answer(Json::objectValue);
    answer["success"] = false;
    answer["reason"] = reason;
    Answer(status, answer);
}

}  // namespace postvane::login
