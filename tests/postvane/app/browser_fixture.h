// The mail pages in a real browser: headless Chromium driven over its
// DevTools protocol (on a pipe: no network port of its own, no npm), with
// lighttpd serving the pages and the CGI programs from the mail package's
// app folder. Everything runs inside one appliance sandbox with a private
// network, in a child of the test (BrowserTest::InBrowser).
#pragma once

#include <json/value.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "postvane/mail_package_fixture.h"

namespace tavo::test {

// The browser, its one page and the DevTools messages between them.
class Browser {
public:
    Browser() = default;
    ~Browser();
    Browser(const Browser &) = delete;
    Browser &operator=(const Browser &) = delete;

    // Starts Chromium headless with the profile and downloads under dir;
    // false (with the reason in Error()) when it does not answer.
    bool Start(const std::string &dir);
    const std::string &Error() const { return error_; }

    // Loads url and waits until the page's scripts have set up the page
    // (body class "ready", or the document complete when no script does).
    bool Open(const std::string &url);
    // The value of a JavaScript expression (promises awaited); null and a
    // test failure when it throws.
    Json::Value Eval(const std::string &expression);
    // Waits until the expression is true; false (a test failure, with
    // what) when it never becomes true.
    bool WaitFor(const std::string &expression, const std::string &what);
    // A real click (mouse events at the element's centre), as a person
    // would; the element is scrolled into view first.
    bool Click(const std::string &selector);
    // Focuses the field, selects what it holds and types text over it.
    bool Type(const std::string &selector, const std::string &text);
    // Sets a select element's value and fires its change event.
    bool Select(const std::string &selector, const std::string &value);
    // The whole page as PNG into path.
    bool Screenshot(const std::string &path);
    // Waits for a download to finish; its file name under the download
    // folder, or nothing.
    std::optional<std::string> WaitForDownload();
    // Errors the page threw or logged since the last call.
    std::vector<std::string> TakePageErrors();
    // The texts of every dialog (alert, confirm) the page opened; confirm
    // dialogs are accepted.
    const std::vector<std::string> &Dialogs() const { return dialogs_; }

private:
    std::optional<Json::Value> Call(const std::string &method, const Json::Value &params = Json::objectValue,
                                    bool onPage = true);
    bool Write(const Json::Value &message);
    std::optional<Json::Value> Read(int timeoutMs);
    void Handle(const Json::Value &event);

    int pid_ = -1;
    int toBrowser_ = -1;
    int fromBrowser_ = -1;
    int nextId_ = 1;
    std::string buffer_;
    std::string session_;
    std::string downloadDir_;
    std::string error_;
    std::vector<std::string> pageErrors_;
    std::vector<std::string> dialogs_;
    std::vector<std::string> downloads_;
};

class BrowserTest : public MailPackageTest {
protected:
    void SetUp() override;

    // Passwords of the accounts that log in (from the test's settings,
    // hashed into the sandbox's shadow file).
    static constexpr const char *kAdminPassword = "admin pass 1";
    static constexpr const char *kAlicePassword = "alice pass 2";
    // The address of the pages inside the sandbox's network.
    static constexpr const char *kBase = "http://127.0.0.1:8080/";

    // Starts lighttpd and the browser in the sandbox and runs fn with the
    // browser; screenshots taken under shots/ are copied to the build's
    // artefact folder afterwards.
    void InBrowser(const std::function<void(Browser &)> &fn);
    // Logs in through the login page; true when the page after it shows.
    static bool LogIn(Browser &b, const std::string &user, const std::string &password);
    // Saves a screenshot of the page as the artefact name.png.
    static void Shot(Browser &b, const std::string &name);

    // Mail log records of the store, written before the browser starts.
    void AddMailLog(int count, const std::string &hostileFrom = "");
};

}  // namespace tavo::test
