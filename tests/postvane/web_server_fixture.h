// postvane behind a real web server: each Send starts lighttpd on a free
// port of 127.0.0.1 inside the appliance sandbox (CGI for postvane, web
// root and session store in the fixture), runs the requests with curl in
// order, and stops it. The fixture's accounts stand for the appliance's.
#pragma once

#include <json/value.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "harness/account_files.h"

namespace tavo::test {

// A session made by tavo-session.
struct Login {
    std::string id;
    std::string token;
};

struct HttpRequest {
    std::string method = "GET";
    // Path on the server; empty: postvane's CGI.
    std::string path;
    // Query string, already url-encoded (without "?").
    std::string query;
    // Sent when set, also when empty.
    std::optional<std::string> body;
    // Content-Type; none at all when unset.
    std::optional<std::string> contentType;
    // Cookie value of the session (raw), none when empty.
    std::string sessionCookie;
    // X-Tavo-Token, none when empty.
    std::string token;
    // Further header lines ("Name: value").
    std::vector<std::string> headers;
};

struct HttpResponse {
    int status = 0;
    std::string contentType;
    // Every header line of the final answer ("Name: value").
    std::vector<std::string> headers;
    std::string body;
    // body parsed (isJson), else null.
    Json::Value json;
    bool isJson = false;
    // Syslog lines written while this request ran.
    std::vector<std::string> syslog;
};

inline constexpr const char *kLoginPath = "/cgi-bin/login.cgi";

// Parses JSON text of a test's expectation; a broken text fails the test.
Json::Value J(std::string_view text);

class WebServerTest : public AccountFilesTest {
protected:
    void SetUp() override;

    // Fixture accounts (passwd, group, shadow):
    //   admin (in "administrators"), boss (primary group "administrators"),
    //   alice, bob and eve (local normal), old (local, expired), today (expires
    //   at the end of today), DOM\carol (domain), dave@example.com (LDAP).
    // The web root also serves the login step at kLoginPath.
    // The session of user (tavo-session create); fails the test on error.
    Login CreateSession(const std::string &user, const std::string &lang = "");
    // The host path of a session's file in the store.
    std::string SessionFile(const Login &login) const;

    // A form request (GET with query) and a JSON request (POST with the
    // session's token) of a login.
    static HttpRequest Form(const Login &who, std::string query);
    static HttpRequest JsonRequest(const Login &who, std::string body);

    std::vector<HttpResponse> Send(const std::vector<HttpRequest> &requests);
    HttpResponse Send(const HttpRequest &request) { return Send(std::vector<HttpRequest>{request})[0]; }
};

}  // namespace tavo::test
