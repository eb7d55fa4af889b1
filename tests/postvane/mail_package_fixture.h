// postvane through lighttpd with the mail server package installed in the
// sandbox: Postfix's folder with a small main.cf and Debian's service
// table, Postfix's own tools as the package's, and ways to read what was
// written back with them.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "web_server_fixture.h"

namespace tavo::test {

inline constexpr const char *kPackage = "/var/packages/Postvane/target";

// The generic failure and plain success answers.
extern const Json::Value kSystemError;
extern const Json::Value kSuccess;
// What the web framework answers a request without a session.
extern const Json::Value kNotLoggedIn;

class MailPackageTest : public WebServerTest {
protected:
    void SetUp() override;

    // Postfix's tools refuse to run without its own account and groups:
    // the host's lines appended to the sandbox's account files (again
    // after a test rewrote them).
    void AddPostfixAccounts();

    // Postfix's reading of a main.cf setting of the package.
    std::string Postconf(const std::string &name);
    // Postfix's answer for key in a table of the package (rel to the
    // package's Postfix folder), by tool ("postalias" or "postmap"); ""
    // when there is none.
    std::string Lookup(const char *tool, const std::string &key, const std::string &table);
    // Every file of the package with its content (the lock file and the
    // tools aside), to show that a refused request changed nothing.
    std::map<std::string, std::string> PackageFiles() const;

    // A request of the Part made for one caller.
    using MakeRequest = std::function<HttpRequest(const Login &)>;
    // Sends each request as the administrator, as the local user alice, as
    // the domain account DOM\carol and without a session. Only the
    // administrator may pass: the others must get the account-type
    // refusal, 403 and 401; the administrator's answers come back.
    std::vector<HttpResponse> SendAsEveryCaller(const std::vector<MakeRequest> &requests);

    HttpRequest FormOf(const std::string &query) const { return Form(admin_, query); }
    HttpRequest JsonOf(const Json::Value &body) const { return JsonRequest(admin_, body.toStyledString()); }

    // Sessions of an administrator, of the local user alice and of the
    // domain account DOM\carol.
    Login admin_;
    Login alice_;
    Login carol_;
};

}  // namespace tavo::test
