/*
 * Guards one CGI request of the web desktop and carries its input and output. IsAuthorized runs
 * Admit once: it checks the client position and the method, finds the session named by the session
 * cookie through SessionStore, checks that session's account and type, then ReadRequest parses the
 * query string and either a form body into params_ or a JSON body into json_. Every refusal goes
 * through Refuse, which writes a status header and a JSON failure body to out_. After a true
 * answer a page reads input with the In overloads and answers with WriteHeader and WriteBody, or
 * with WriteRaw; headerWritten_ and bodyWritten_ keep each part to one write.
 */
#include "tavo/cgi/web_man.h"

#include <json/writer.h>

#include <array>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <ctime>
#include <iostream>
#include <memory>

#include "account_lookup.h"
#include "tavo/log.h"

namespace tavo::cgi {

namespace {

constexpr std::array<std::string_view, 21> kUILanguages = {
    "en", "de", "fr", "it", "es", "nl", "sv", "da", "nb", "fi", "pl",
    "pt", "pt-BR", "ru", "cs", "hu", "tr", "ja", "ko", "zh-CN", "zh-TW",
};

// Strips only spaces and tabs, the blanks allowed around cookie pairs.
std::string_view Trim(std::string_view s)
{
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t'))
        s.remove_suffix(1);
    return s;
}

// The value of the cookie name in a Cookie header; the first one wins.
std::string_view CookieValue(std::string_view header, std::string_view name)
{
    // Walks the pieces between semicolons; a piece without '=' is skipped. For "a=1; sid=x; sid=y"
    // and name "sid" the answer is "x".
    while (!header.empty()) {
        std::size_t semi = header.find(';');
        std::string_view piece = Trim(header.substr(0, semi));
        // The last piece has no ';' after it, so the header is emptied and the loop ends after it.
        header = semi == std::string_view::npos ? std::string_view{} : header.substr(semi + 1);
        std::size_t eq = piece.find('=');
        if (eq != std::string_view::npos && Trim(piece.substr(0, eq)) == name)
            return Trim(piece.substr(eq + 1));
    }
    return {};
}

const char *StatusText(int status)
{
    switch (status) {
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 405: return "Method Not Allowed";
    case 413: return "Payload Too Large";
    case 415: return "Unsupported Media Type";
    default: return "Error";
    }
}

std::string CompactJson(const Json::Value &value)
{
    Json::StreamWriterBuilder builder;
    builder["indentation"] = "";
    builder["emitUTF8"] = true;
    return Json::writeString(builder, value);
}

}  // namespace

bool IsUILanguage(std::string_view code)
{
    for (std::string_view l : kUILanguages)
        if (l == code)
            return true;
    return false;
}

}  // namespace tavo::cgi

using namespace tavo::cgi;

// Reads the real process environment, std::cin and std::cout, and uses the default request limits.
WebMan::WebMan()
    : WebMan([](const char *name) -> const char * { return std::getenv(name); }, std::cin, std::cout,
             kSessionDir)
{
}

WebMan::WebMan(EnvLookup env, std::istream &in, std::ostream &out, std::string sessionDir, RequestLimits limits)
    : env_(std::move(env)), in_(in), out_(out), sessionDir_(std::move(sessionDir)), limits_(limits)
{
}

// Pushes any buffered answer out even when the page never flushed it.
WebMan::~WebMan()
{
    out_.flush();
}

// Without a lookup function every variable reads as unset.
const char *WebMan::Env(const char *name) const
{
    return env_ ? env_(name) : nullptr;
}

bool WebMan::IsAuthorized(const char *user, int mask, int position)
{
    // The first decision is cached, so the body on in_ is read at most once and a refusal is
    // written at most once; later calls get the same answer whatever their arguments.
    if (!authorized_) {
        try {
            authorized_ = Admit(user, mask, position);
        } catch (const std::exception &e) {
            // Only allocation can throw here.
            TAVO_LOGERR("request refused: %s", e.what());
            authorized_ = Refuse(400, "malformed");
        }
    }
    return *authorized_;
}

bool WebMan::Admit(const char *user, int mask, int position)
{
    // Only the desktop position is admitted.
    if (position != CGI_POS_DESKTOP) {
        TAVO_SYSLOG(LOG_WARNING, "request refused: unknown client position %d", position);
        return Refuse(403, "forbidden");
    }
    // A missing method reads as empty and is refused with 405 like any other method outside the
    // list.
    std::string_view method = Env("REQUEST_METHOD") ? Env("REQUEST_METHOD") : "";
    if (method != "GET" && method != "HEAD" && method != "POST")
        return Refuse(405, "method_not_allowed");

    const char *cookies = Env("HTTP_COOKIE");
    // A missing Cookie header or cookie gives an empty id, which skips the store lookup and leads
    // to 401.
    std::string id(CookieValue(cookies ? cookies : "", kSessionCookie));
    const std::time_t now = std::time(nullptr);
    SessionStore store(sessionDir_);
    std::optional<Session> session = id.empty() ? std::nullopt : store.Check(id, now);
    if (!session)
        return Refuse(401, "not_logged_in");

    // The account is checked on every request, so an account that expired after login loses its
    // session: the session is removed and the answer is 401.
    std::optional<Account> account = LookupAccount(session->user, now);
    if (!account || account->expired) {
        TAVO_SYSLOG(LOG_WARNING, "request refused: account [%s] %s", session->user.c_str(),
                    account ? "has expired" : "does not exist");
        store.Remove(id);
        return Refuse(401, "not_logged_in");
    }
    // The page admits an account when its type shares a bit with mask; a non-null user further
    // limits the page to that one login name.
    if ((account->type & mask) == 0 || (user != nullptr && session->user != user)) {
        TAVO_SYSLOG(LOG_WARNING, "request refused: account [%s] may not use this page", session->user.c_str());
        return Refuse(403, "forbidden");
    }
    // The input is read only after access is decided; on failure ReadRequest has already written
    // the refusal.
    if (!ReadRequest(*session))
        return false;
    // These fields are set only on success, so the getters return empty values after a refusal.
    type_ = account->type;
    user_ = session->user;
    lang_ = session->lang;
    sessionId_ = id;
    return true;
}

bool WebMan::ReadRequest(const Session &session)
{
    const char *query = Env("QUERY_STRING");
    // The query string is parsed for every method, POST included; the form body's pairs are
    // appended to the same params_ later.
    RequestError e = params_.Append(query ? query : "", limits_);
    if (e != RequestError::None)
        return RefuseRequest(e);
    // GET and HEAD end here; their body is never read.
    if (std::string_view(Env("REQUEST_METHOD")) != "POST")
        return true;

    std::string_view type = MediaType(Env("CONTENT_TYPE"));
    if (EqualNoCase(type, "application/json")) {
        // Only a page of this session knows the token: a cross-site form
        // cannot reach the JSON road, which changes settings.
        const char *token = Env(kTokenVariable);
        // The token comes from the kTokenVariable variable and is compared with the one the
        // session stored.
        if (token == nullptr || !session.TokenMatches(token)) {
            TAVO_SYSLOG(LOG_WARNING, "request refused: JSON request of [%s] without its token",
                        session.user.c_str());
            return Refuse(403, "bad_token");
        }
        std::string body;
        if (!ReadBody(body))
            return false;
        Json::Value request;
        e = ParseJsonRequest(body, limits_, request);
        if (e != RequestError::None)
            return RefuseRequest(e);
        json_ = std::move(request);
        return true;
    }
    // A POST with a type that is neither JSON nor form is refused before its body is read; with no
    // type at all the body is read and must be empty. For example, text/plain gives 415 at once,
    // and no type with 5 body bytes gives 415 after reading them.
    bool isForm = EqualNoCase(type, "application/x-www-form-urlencoded");
    if (!isForm && !type.empty())
        return Refuse(415, "unsupported_media_type");
    std::string body;
    if (!ReadBody(body))
        return false;
    if (!isForm && !body.empty())
        return Refuse(415, "unsupported_media_type");
    e = params_.Append(body, limits_);
    // RefuseRequest always returns false, so any parse error makes the result false.
    return e == RequestError::None || RefuseRequest(e);
}

bool WebMan::ReadBody(std::string &body)
{
    // Without CONTENT_LENGTH the body is empty.
    const char *length = Env("CONTENT_LENGTH");
    std::string_view text = length ? length : "";
    if (text.empty())
        return true;
    std::size_t size = 0;
    // Digits are added one by one and adding stops once maxBody is passed, so size cannot
    // overflow: with maxBody 1000, "99999999999999999999" stops after four digits and gives 413.
    for (char c : text) {
        if (c < '0' || c > '9')
            return Refuse(400, "malformed");
        if (size > limits_.maxBody)
            break;
        size = size * 10 + static_cast<std::size_t>(c - '0');
    }
    if (size > limits_.maxBody)
        return Refuse(413, "too_large");
    // Exactly size bytes are read; a shorter stream gives 400.
    body.resize(size);
    in_.read(body.data(), static_cast<std::streamsize>(size));
    if (static_cast<std::size_t>(in_.gcount()) != size)
        return Refuse(400, "malformed");
    return true;
}

bool WebMan::RefuseRequest(RequestError error)
{
    TAVO_SYSLOG(LOG_WARNING, "request refused: %s", RequestErrorText(error));
    // TooLarge maps to 413 and every other error to 400; the reason sent is the same text as the
    // one logged.
    return Refuse(error == RequestError::TooLarge ? 413 : 400, RequestErrorText(error));
}

// Each part is written once, so a refusal after a page's own header adds only the missing body. It
// always returns false, which lets callers write return Refuse(...).
bool WebMan::Refuse(int status, const char *reason)
{
    if (!headerWritten_) {
        out_ << "Status: " << status << ' ' << StatusText(status) << "\n"
             << "Content-Type: " << kDefaultContentType << "\n"
             << "Cache-Control: no-store\n\n";
        headerWritten_ = true;
    }
    if (!bodyWritten_) {
        Json::Value answer(Json::objectValue);
        answer["success"] = false;
        answer["reason"] = reason;
        out_ << CompactJson(answer) << "\n";
        bodyWritten_ = true;
    }
    out_.flush();
    return false;
}

bool WebMan::IsAdmin() const
{
    // False before IsAuthorized has run and after a refusal.
    return authorized_.value_or(false) && type_ == CGI_USER_ADMIN;
}

// Clearing the id makes a second call return false without touching the store.
bool WebMan::EndSession()
{
    if (!authorized_.value_or(false) || sessionId_.empty())
        return false;
    SessionStore store(sessionDir_);
    bool ended = store.Remove(sessionId_);
    sessionId_.clear();
    return ended;
}

const std::string &WebMan::GetLoginUserName() const
{
    return user_;
}

std::string WebMan::GetUILanguage() const
{
    // An empty or unknown stored language falls back to the default.
    return IsUILanguage(lang_) ? lang_ : kDefaultUILanguage;
}

// Stays a null value unless a JSON POST was accepted.
const Json::Value &WebMan::In() const
{
    return json_;
}

// A null def gives an empty string.
std::string WebMan::In(std::string_view name, const char *def) const
{
    const std::string *v = params_.Find(name);
    return v ? *v : std::string(def ? def : "");
}

std::string WebMan::In(std::string_view name, const std::string &def) const
{
    const std::string *v = params_.Find(name);
    return v ? *v : def;
}

// The whole value must be a decimal int: "12" gives 12 and "+5" gives 5, while " 12" (strtol would
// skip the blank, hence the isspace test), "12a" and "99999999999" give def.
int WebMan::In(std::string_view name, int def) const
{
    const std::string *v = params_.Find(name);
    if (!v || v->empty())
        return def;
    char *end = nullptr;
    errno = 0;
    long n = std::strtol(v->c_str(), &end, 10);
    if (errno != 0 || *end != '\0' || n < INT_MIN || n > INT_MAX || std::isspace(static_cast<unsigned char>((*v)[0])))
        return def;
    return static_cast<int>(n);
}

// Only the exact texts true, 1, false and 0 count; "yes" or "TRUE" give def, as does a missing
// name.
bool WebMan::In(std::string_view name, bool def) const
{
    const std::string *v = params_.Find(name);
    if (!v)
        return def;
    if (*v == "true" || *v == "1")
        return true;
    if (*v == "false" || *v == "0")
        return false;
    return def;
}

// A second call is logged and ignored.
void WebMan::WriteHeader(const char *contentType)
{
    if (headerWritten_) {
        TAVO_LOGERR("header already written");
        return;
    }
    std::string_view type = contentType ? contentType : "";
    // A CR or LF would end the header line early, so such a type is replaced by the default one.
    if (type.find_first_of("\r\n") != std::string_view::npos) {
        TAVO_LOGERR("refused a content type holding a line break");
        type = {};
    }
    // No Status line is written, so the server answers with the CGI default of 200.
    out_ << "Content-Type: " << (type.empty() ? std::string_view(kDefaultContentType) : type) << "\n"
         << "Cache-Control: no-store\n"
         << "X-Content-Type-Options: nosniff\n\n";
    headerWritten_ = true;
}

// The caller writes the whole answer itself; both flags are set so that a later WriteHeader or
// WriteBody is logged and ignored, and a later Refuse writes nothing.
std::ostream &WebMan::WriteRaw()
{
    if (headerWritten_ || bodyWritten_)
        TAVO_LOGERR("raw answer after a header or body");
    headerWritten_ = true;
    bodyWritten_ = true;
    return out_;
}

// Writes the default header first when the page has not written one.
void WebMan::WriteBody(const Json::Value &value)
{
    if (bodyWritten_) {
        TAVO_LOGERR("body already written");
        return;
    }
    if (!headerWritten_)
        WriteHeader(nullptr);
    out_ << CompactJson(value) << "\n";
    out_.flush();
    bodyWritten_ = true;
}
