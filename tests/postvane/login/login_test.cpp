// The login step of the mail pages through lighttpd: passwords checked
// against the shadow file, the session cookie and token, logout, and the
// auto-block of an address after repeated failures.
#include <crypt.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <regex>
#include <string>
#include <vector>

#include "harness/host_util.h"
#include "postvane/web_server_fixture.h"
#include "tavo/autoblock.h"

namespace tavo::test {
namespace {

using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

// Hashes a password the way the shadow file stores it. The "$y$" prefix asks libxcrypt for
// yescrypt, and a count of 0 lets it pick its default cost. A null random-byte buffer with length
// 0 makes the library draw its own salt, so every call gives a new hash even for the same
// password. A failure is recorded by the EXPECT and then turns into "", so SetUp still writes the
// file.
std::string Hash(const std::string &password)
{
    char setting[CRYPT_GENSALT_OUTPUT_SIZE];
    EXPECT_NE(crypt_gensalt_rn("$y$", 0, nullptr, 0, setting, sizeof setting), nullptr);
    // Zero-initialised scratch space for crypt_rn; its size is passed so the library can check it.
    struct crypt_data data {};
    const char *h = crypt_rn(password.c_str(), setting, &data, sizeof data);
    EXPECT_NE(h, nullptr);
    // Building a std::string from a null pointer would be undefined, so a failed hash becomes "".
    return h ? h : "";
}

// Percent-encodes every byte except ASCII letters, digits, '-', '_' and '.', so a space becomes
// %20 and never '+'. For example, "alice's pw" becomes "alice%27s%20pw", and an embedded NUL is
// sent as %00.
std::string UrlEncode(const std::string &text)
{
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : text) {
        if (std::isalnum(c) || c == '-' || c == '_' || c == '.')
            out.push_back(static_cast<char>(c));
        else
            out += std::string("%") + hex[c >> 4] + hex[c & 15];
    }
    return out;
}

// Each test gets a fresh shadow file with the accounts below and an autoblock rule that is off.
// The plain passwords and their hashes are kept so the logs can be searched for them later.
class LoginTest : public WebServerTest {
protected:
    void SetUp() override
    {
        WebServerTest::SetUp();
        if (IsSkipped())
            return;
        // Shadow dates are day numbers, so the last-change and expiry fields are derived from
        // today's local day.
        const long today = tavo_test::LocalDayNumber();
        // A last change of yesterday means no account is due for a forced change, except eve,
        // whose 0 forces one.
        const std::string changed = std::to_string(today - 1);
        // name, password, shadow hash field, last change, expiry day
        struct Line {
            std::string name, password, prefix, lastChange, expire;
        };
        // alice's expiry of "-1" must still let her log in. Of the day-number expiries, old's
        // (yesterday) is refused and today's (today) is allowed.
        const std::vector<Line> lines = {
            {"admin", "Adm1n pass", "", changed, ""},
            {"boss", "b0ss", "", changed, ""},
            {"alice", "alice's pw", "", changed, "-1"},
            {"bob", "bob-pw", "!", changed, ""},                 // locked
            {"old", "old-pw", "", changed, std::to_string(today - 1)},  // expired yesterday
            {"today", "today-pw", "", changed, std::to_string(today)},  // usable to the end of today
            {"eve", "eve-pw", "", "0", ""},                        // must change the password
            {"DOM\\carol", "carol-pw", "", changed, ""},
        };
        // root has "*" in place of a hash and is not in passwords_, so no test logs in as it.
        std::string shadow = "root:*:19000:0:99999:7:::\n";
        for (const Line &l : lines) {
            const std::string hash = Hash(l.password);
            // Every hash is kept so ExpectNoSecretLogged can search the logs for it.
            hashes_.push_back(hash);
            passwords_[l.name] = l.password;
            // The fields are name, "!" for a lock plus the hash, last change, min 0, max 99999,
            // warn 7, an empty inactive field, expiry, and an empty reserved field. bob's line is
            // therefore "bob:!<hash>:<yesterday>:0:99999:7:::".
            shadow += l.name + ":" + l.prefix + hash + ":" + l.lastChange + ":0:99999:7::" + l.expire + ":\n";
        }
        WriteFile("/etc/shadow", shadow, 0600);
        // An attempt count of "0" turns autoblock off (see ARuleWithoutAttemptsNeverBlocks); tests
        // that need blocking call SetRule again.
        SetRule("0", "10");
    }

    void SetRule(const std::string &attempts, const std::string &minutes)
    {
        // This rewrites the whole file, so each call replaces the earlier rule and also the
        // hostname line.
        WriteFile("/etc/tavoinfo.conf", "hostname=\"nas\"\nautoblock_attempts=\"" + attempts +
                                            "\"\nautoblock_attempt_min=\"" + minutes + "\"\n");
    }

    static HttpRequest LoginRequest(const std::string &user, const std::string &password,
                                    const std::string &extra = "")
    {
        HttpRequest r;
        r.method = "POST";
        r.path = kLoginPath;
        r.contentType = "application/x-www-form-urlencoded";
        // extra is appended raw, so callers pass it already encoded, for example "&lang=de".
        r.body = "action=login&username=" + UrlEncode(user) + "&passwd=" + UrlEncode(password) + extra;
        return r;
    }
    static HttpRequest SessionRequest(const std::string &id)
    {
        HttpRequest r;
        r.path = kLoginPath;
        r.query = "action=session";
        // The cookie alone names the session; the token is not sent with this request.
        r.sessionCookie = id;
        return r;
    }
    static std::vector<std::string> Cookies(const HttpResponse &r)
    {
        std::vector<std::string> out;
        // "Set-Cookie: " is 12 characters, so substr(12) leaves only the cookie's own text.
        for (const std::string &h : r.headers)
            if (h.rfind("Set-Cookie: ", 0) == 0)
                out.push_back(h.substr(12));
        return out;
    }
    // The session id of a successful login's cookie.
    static std::string CookieId(const HttpResponse &r)
    {
        std::smatch m;
        for (const std::string &c : Cookies(r)) {
            // The match must cover the whole cookie, attributes included. A cookie with other
            // attributes, or an id that is not 64 lower-case hex digits, yields "", which the size
            // checks then catch.
            static const std::regex cookie("tavo_sid=([0-9a-f]{64}); Path=/; HttpOnly; SameSite=Strict");
            if (std::regex_match(c, m, cookie))
                return m[1];
        }
        return "";
    }
    // Neither a password nor a hash ever reaches the log.
    void ExpectNoSecretLogged()
    {
        // Every syslog line of the fixture is checked against every account's password and hash.
        for (const std::string &line : SyslogLines()) {
            for (const auto &[name, pw] : passwords_)
                EXPECT_THAT(line, Not(HasSubstr(pw))) << name;
            // Only the text after the last '$' is searched, which is the encoded hash itself. The
            // part before it holds the method, cost and salt.
            for (const std::string &h : hashes_)
                EXPECT_THAT(line, Not(HasSubstr(h.substr(h.rfind('$') + 1))));
        }
    }

    std::map<std::string, std::string> passwords_;
    std::vector<std::string> hashes_;
};

TEST_F(LoginTest, PasswordsAreCheckedAgainstTheShadowFile)
{
    // One login attempt. status is the HTTP code, and who and admin are checked only when reason
    // is null.
    struct Case {
        std::string user, password;
        int status;
        const char *reason;  // null: logged in
        const char *who;     // the session's user
        bool admin;
        const char *logged;  // in the login's log lines
    };
    // "ADMIN" logs in as "admin". The expiry reasons appear only after the password matches: old
    // with the wrong password still gets bad_login. "noshadow" is logged as a wrong password,
    // while "nobody", "DOM\carol" and the address form are logged as having no local account.
    const std::vector<Case> cases = {
        {"admin", "Adm1n pass", 200, nullptr, "admin", true, "login of [admin] from [127.0.0.1]"},
        {"ADMIN", "Adm1n pass", 200, nullptr, "admin", true, "login of [admin]"},
        {"boss", "b0ss", 200, nullptr, "boss", true, "login of [boss]"},
        {"alice", "alice's pw", 200, nullptr, "alice", false, "login of [alice]"},
        {"today", "today-pw", 200, nullptr, "today", false, "login of [today]"},
        {"admin", "adm1n pass", 401, "bad_login", "", false, "login of [admin] from [127.0.0.1] refused: wrong password"},
        {"admin", "Adm1n pass\n", 401, "bad_login", "", false, "wrong password"},
        {"admin", "", 401, "bad_login", "", false, "wrong password"},
        // Never cut short at the NUL: refused before any check.
        {"admin", std::string("Adm1n pass") + '\0' + "x", 400, "malformed", "", false, ""},
        {"bob", "bob-pw", 401, "bad_login", "", false, "login of [bob] from [127.0.0.1] refused: the account is locked"},
        {"old", "old-pw", 401, "expired", "", false, "refused: the account has expired"},
        {"old", "wrong", 401, "bad_login", "", false, "login of [old] from [127.0.0.1] refused: wrong password"},
        {"eve", "eve-pw", 401, "expired", "", false, "refused: the password has expired"},
        {"noshadow", "x", 401, "bad_login", "", false, "wrong password"},
        {"nobody", "x", 401, "bad_login", "", false, "login from [127.0.0.1] refused: no local account of that name"},
        {"DOM\\carol", "carol-pw", 401, "bad_login", "", false, "no local account of that name"},
        {"dave@example.com", "x", 401, "bad_login", "", false, "no local account of that name"},
    };
    std::vector<HttpRequest> requests;
    for (const Case &c : cases)
        requests.push_back(LoginRequest(c.user, c.password));
    // All the logins go out in one batch, and the answers come back in request order, so got[i]
    // belongs to cases[i].
    const std::vector<HttpResponse> got = Send(requests);
    std::vector<HttpRequest> sessions;
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Case &c = cases[i];
        SCOPED_TRACE(c.user + " / " + c.password);
        EXPECT_EQ(got[i].status, c.status) << got[i].body;
        std::string lines;
        // The lines are joined so one HasSubstr can search them all. The NUL case expects "",
        // which every string contains.
        for (const std::string &l : got[i].syslog)
            lines += l + "\n";
        EXPECT_THAT(lines, HasSubstr(c.logged));
        // A refusal must have exactly this JSON and set no cookie.
        if (c.reason) {
            EXPECT_EQ(got[i].json, J(std::string(R"({"success": false, "reason": ")") + c.reason + "\"}"));
            EXPECT_THAT(Cookies(got[i]), IsEmpty());
            continue;
        }
        const std::string id = CookieId(got[i]);
        EXPECT_EQ(id.size(), 64u) << testing::PrintToString(got[i].headers);
        EXPECT_EQ(got[i].json["success"], true);
        EXPECT_EQ(got[i].json["user"], c.who);
        EXPECT_EQ(got[i].json["is_admin"], c.admin);
        EXPECT_EQ(got[i].json["lang"], "en");
        EXPECT_TRUE(std::regex_match(got[i].json["token"].asString(), std::regex("[0-9a-f]{64}")));
        // Sessions are queued in case order, so the user list below follows the five successful
        // cases.
        sessions.push_back(SessionRequest(id));
    }
    // Each cookie opens the session it names.
    const std::vector<HttpResponse> seen = Send(sessions);
    std::vector<std::string> users;
    for (const HttpResponse &r : seen) {
        EXPECT_EQ(r.status, 200) << r.body;
        users.push_back(r.json["user"].asString());
    }
    // The second "admin" comes from the "ADMIN" login, so the session stores the account's own
    // spelling.
    EXPECT_EQ(users, (std::vector<std::string>{"admin", "admin", "boss", "alice", "today"}));
    ExpectNoSecretLogged();
}

TEST_F(LoginTest, TheLanguageIsKeptWithTheSession)
{
    // "xx" is not a known language, so the login answers "en"; "de" is kept as asked.
    const std::vector<HttpResponse> got = Send({LoginRequest("alice", "alice's pw", "&lang=de"),
                                                LoginRequest("alice", "alice's pw", "&lang=xx")});
    EXPECT_EQ(got[0].json["lang"], "de");
    EXPECT_EQ(got[1].json["lang"], "en");
    // The session answer carries the login's language and no token.
    const std::vector<HttpResponse> seen = Send({SessionRequest(CookieId(got[0])), SessionRequest(CookieId(got[1]))});
    EXPECT_EQ(seen[0].json, J(R"({"success": true, "user": "alice", "is_admin": false, "lang": "de"})"));
    EXPECT_EQ(seen[1].json, J(R"({"success": true, "user": "alice", "is_admin": false, "lang": "en"})"));
}

TEST_F(LoginTest, MalformedLoginsAreRefused)
{
    HttpRequest getLogin = LoginRequest("admin", "Adm1n pass");
    getLogin.method = "GET";
    getLogin.body.reset();
    getLogin.contentType.reset();
    // Even with login fields in the query, a GET is answered as a session check, and with no
    // cookie that is not_logged_in.
    getLogin.query = "action=login&username=admin&passwd=x";
    HttpRequest other = LoginRequest("admin", "Adm1n pass");
    other.body = "action=logon&username=admin&passwd=Adm1n%20pass";
    HttpRequest badEscape = LoginRequest("admin", "Adm1n pass");
    badEscape.body = "action=login&username=admin&passwd=%zz";
    // 'a' is never escaped, so this body is over 9000 bytes and gets 413.
    HttpRequest large = LoginRequest("admin", std::string(9000, 'a'));
    HttpRequest foreign = LoginRequest("admin", "Adm1n pass");
    foreign.headers = {"Origin: http://evil.example"};
    HttpRequest sameOrigin = foreign;
    // Host and Origin now name the same site, so this copy of the refused request is accepted.
    sameOrigin.headers = {"Host: pages.example", "Origin: http://pages.example"};
    const std::vector<HttpResponse> got =
        Send({getLogin, other, badEscape, large, SessionRequest(""), foreign, sameOrigin});
    // A GET never logs in: without a session it is only a session question.
    EXPECT_EQ(got[0].status, 401);
    EXPECT_EQ(got[0].json, J(R"({"success": false, "reason": "not_logged_in"})"));
    EXPECT_EQ(got[1].status, 400);
    EXPECT_EQ(got[1].json, J(R"({"success": false, "reason": "unknown_action"})"));
    EXPECT_EQ(got[2].status, 400);
    EXPECT_EQ(got[2].json, J(R"({"success": false, "reason": "malformed"})"));
    EXPECT_EQ(got[3].status, 413);
    EXPECT_EQ(got[4].status, 401);
    // A login form of another site is refused.
    EXPECT_EQ(got[5].status, 403);
    EXPECT_EQ(got[5].json, J(R"({"success": false, "reason": "forbidden"})"));
    // "i + 1 < size" leaves out the last answer, the same-origin login, which does set a cookie.
    for (std::size_t i = 0; i + 1 < got.size(); ++i)
        EXPECT_THAT(Cookies(got[i]), IsEmpty()) << i;
    // The pages' own origin passes.
    EXPECT_EQ(got[6].status, 200) << got[6].body;
}

TEST_F(LoginTest, LogoutEndsTheSessionOnlyWithItsToken)
{
    const HttpResponse in = Send(LoginRequest("admin", "Adm1n pass"));
    const Login login{CookieId(in), in.json["token"].asString()};
    ASSERT_EQ(login.id.size(), 64u);
    // The session's file is named after the first 32 characters of its id.
    ASSERT_TRUE(Exists("/run/tavo/websession/" + login.id.substr(0, 32)));

    HttpRequest noToken = JsonRequest(login, R"({"action": "logout"})");
    noToken.path = kLoginPath;
    // Logout must carry the session's token: one without a token and one with a well-formed wrong
    // token (64 'a's) are refused.
    noToken.token.clear();
    HttpRequest wrongToken = noToken;
    wrongToken.token = std::string(64, 'a');
    HttpRequest logout = JsonRequest(login, R"({"action": "logout"})");
    logout.path = kLoginPath;
    const std::vector<HttpResponse> got =
        Send({noToken, wrongToken, SessionRequest(login.id), logout, SessionRequest(login.id), logout});
    EXPECT_EQ(got[0].status, 403);
    EXPECT_EQ(got[0].json["reason"], "bad_token");
    EXPECT_EQ(got[1].status, 403);
    EXPECT_EQ(got[2].status, 200) << "the refused logouts left the session";
    EXPECT_EQ(got[3].status, 200);
    EXPECT_EQ(got[3].json, J(R"({"success": true})"));
    // The cookie is cleared with the same attributes and Max-Age=0.
    EXPECT_THAT(Cookies(got[3]), Contains("tavo_sid=; Path=/; HttpOnly; SameSite=Strict; Max-Age=0"));
    EXPECT_EQ(got[4].status, 401);
    EXPECT_EQ(got[5].status, 401);
    EXPECT_FALSE(Exists("/run/tavo/websession/" + login.id.substr(0, 32)));
}

TEST_F(LoginTest, RepeatedFailuresBlockTheAddress)
{
    // Three failures within the 10-minute window block the address. The failures here are counted
    // per address, not per account.
    SetRule("3", "10");
    const std::vector<HttpResponse> got = Send({
        LoginRequest("admin", "guess 1"),
        LoginRequest("nobody", "guess 2"),
        LoginRequest("admin", "Adm1n pass"),  // a success does not wipe the count
        LoginRequest("alice", "guess 3"),
        LoginRequest("admin", "Adm1n pass"),
        LoginRequest("alice", "alice's pw"),
    });
    std::vector<int> statuses;
    for (const HttpResponse &r : got)
        statuses.push_back(r.status);
    // The failures are at indexes 0, 1 and 3; the third one (index 3) sets the block. Index 4 is
    // refused with 403 even with the right password, and so is alice's right password after it.
    EXPECT_EQ(statuses, (std::vector<int>{401, 401, 200, 401, 403, 403}));
    EXPECT_EQ(got[4].json, J(R"({"success": false, "reason": "blocked"})"));
    EXPECT_THAT(Cookies(got[4]), IsEmpty());
    std::string lines;
    // The block is logged with the request that caused it, the third failure.
    for (const std::string &l : got[3].syslog)
        lines += l + "\n";
    EXPECT_THAT(lines, HasSubstr("address [127.0.0.1] blocked after repeated failed logins"));
    lines.clear();
    for (const std::string &l : got[4].syslog)
        lines += l + "\n";
    EXPECT_THAT(lines, HasSubstr("login from [127.0.0.1] refused: the address is blocked"));
    // The deny list holds the address (its text after the 4-byte time).
    const std::string deny = ReadFile(TAVO_AUTOBLOCK_DENY_FILE);
    // The file size is fixed at 44 bytes. The address text starts after the 4-byte time and ends
    // with its NUL, 10 bytes in all.
    ASSERT_EQ(deny.size(), 44u);
    EXPECT_EQ(deny.substr(4, 10), "127.0.0.1" + std::string(1, '\0'));
    // Only the real account passwords and hashes are searched for; the "guess" strings are not.
    ExpectNoSecretLogged();
}

TEST_F(LoginTest, ARuleWithoutAttemptsNeverBlocks)
{
    // Five copies of the same wrong login: with a count of 0 none of them blocks, so the right
    // password still works and no deny file is written.
    std::vector<HttpRequest> requests(5, LoginRequest("admin", "wrong"));
    requests.push_back(LoginRequest("admin", "Adm1n pass"));
    const std::vector<HttpResponse> got = Send(requests);
    EXPECT_EQ(got.back().status, 200) << got.back().body;
    EXPECT_FALSE(Exists(TAVO_AUTOBLOCK_DENY_FILE));
}

}  // namespace
}  // namespace tavo::test
