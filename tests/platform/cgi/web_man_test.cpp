/*
 * Tests WebMan, the per-request CGI object, by feeding it an environment map, a body stream and an
 * output stream through the Cgi helper. IsAuthorized is the gate: it finds the tavo_sid cookie,
 * checks the session in kSessionDir and validates method, content type, length and token. On
 * refusal it writes a single status answer, and In() exposes query, form or JSON parameters only
 * once it has admitted the request. ServerFormHandler::Process uses the same gate before choosing
 * the load or the apply action.
 */
#include "tavo/cgi/web_man.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <sstream>
#include <string>

#include "cgi_fixture.h"
#include "tavo/cgi/server_form_handler.h"
#include "tavo/cgi/session_store.h"

namespace tavo::cgi {
namespace {

using tavo::test::CgiSandboxTest;

// One CGI run with its environment, standard input and output.
struct Cgi {
    // The lookup lambda captures this and returns pointers into env, so a Cgi must stay where it
    // was built. Changes to env made after construction are still seen when WebMan reads the
    // variables.
    explicit Cgi(std::map<std::string, std::string> vars, std::string body = "", RequestLimits limits = {})
        : env(std::move(vars)), in(std::move(body))
    {
        web = std::make_unique<WebMan>(
            [this](const char *name) -> const char * {
                auto it = env.find(name);
                return it == env.end() ? nullptr : it->second.c_str();
            },
            in, out, kSessionDir, limits);
    }
    std::map<std::string, std::string> env;
    std::istringstream in;
    std::ostringstream out;
    std::unique_ptr<WebMan> web;
};

std::map<std::string, std::string> Get(const NewSession &s, std::string query = "")
{
    // The session cookie sits between two unrelated cookies, so tavo_sid must be picked out of a
    // cookie list.
    return {{"REQUEST_METHOD", "GET"}, {"QUERY_STRING", query}, {"HTTP_COOKIE", "a=b; tavo_sid=" + s.id + "; c=d"}};
}

// CONTENT_LENGTH is passed separately from the body, so cases can make the two disagree.
// token=false leaves out the token variable.
std::map<std::string, std::string> PostJson(const NewSession &s, std::size_t length, bool token = true)
{
    std::map<std::string, std::string> env = {{"REQUEST_METHOD", "POST"},
                                              {"CONTENT_TYPE", "application/json"},
                                              {"CONTENT_LENGTH", std::to_string(length)},
                                              {"HTTP_COOKIE", "tavo_sid=" + s.id}};
    if (token)
        env[kTokenVariable] = s.token;
    return env;
}

// The header expected in front of every JSON answer.
const char *kAnswerHeader =
    "Content-Type: application/json; charset=utf-8\nCache-Control: no-store\nX-Content-Type-Options: nosniff\n\n";

TEST(WebMan, WritesHeaderAndBodyOnce)
{
    Cgi cgi({});
    Json::Value answer(Json::objectValue);
    answer["success"] = true;
    answer["pass"] = "\xE2\x97\x8F";
    // A body written before any header gets the default JSON header. The later WriteHeader and
    // second WriteBody add nothing, so text/html never appears. Members come out sorted, compact
    // and followed by a newline.
    cgi.web->WriteBody(answer);
    cgi.web->WriteHeader("text/html");
    cgi.web->WriteBody(answer);
    EXPECT_EQ(cgi.out.str(), std::string(kAnswerHeader) + "{\"pass\":\"\xE2\x97\x8F\",\"success\":true}\n");

    struct Case {
        const char *type;
        const char *line;
    };
    // An empty or null type falls back to JSON. A type containing a newline is also replaced by
    // the JSON type, so it cannot add a header line.
    const Case cases[] = {
        {"", "Content-Type: application/json; charset=utf-8\n"},
        {nullptr, "Content-Type: application/json; charset=utf-8\n"},
        {"application/octet-stream", "Content-Type: application/octet-stream\n"},
        {"text/html\nSet-Cookie: x=1", "Content-Type: application/json; charset=utf-8\n"},
    };
    for (const Case &c : cases) {
        Cgi h({});
        h.web->WriteHeader(c.type);
        EXPECT_EQ(h.out.str().substr(0, h.out.str().find('\n') + 1), c.line);
        EXPECT_TRUE(h.web->HeaderWritten());
        EXPECT_FALSE(h.web->BodyWritten());
    }
}

TEST(WebMan, RawAnswerTakesThePlaceOfHeaderAndBody)
{
    Cgi cgi({});
    // WriteRaw hands out the stream for a complete answer, header included, and marks both header
    // and body as written.
    cgi.web->WriteRaw() << "Content-Type:application/octet-stream\n\n<html>";
    EXPECT_TRUE(cgi.web->HeaderWritten());
    EXPECT_TRUE(cgi.web->BodyWritten());
    // A later answer (the failure road of a handler) adds nothing.
    cgi.web->WriteBody(Json::Value(Json::objectValue));
    EXPECT_EQ(cgi.out.str(), "Content-Type:application/octet-stream\n\n<html>");
}

TEST(WebMan, WithoutSessionRefusesOnceAndReadsNothing)
{
    // No cookie, an empty tavo_sid, and a session-like cookie under another name must each be
    // refused as not logged in.
    const std::map<std::string, std::string> envs[] = {
        {{"REQUEST_METHOD", "GET"}, {"QUERY_STRING", "action=load_smtp"}},
        {{"REQUEST_METHOD", "GET"}, {"HTTP_COOKIE", "tavo_sid="}},
        {{"REQUEST_METHOD", "GET"}, {"HTTP_COOKIE", "other_sid=" + std::string(64, 'a')}},
    };
    for (const auto &env : envs) {
        Cgi cgi(env);
        EXPECT_FALSE(cgi.web->IsAuthorized(nullptr, CGI_USER_ADMIN, CGI_POS_DESKTOP));
        // The second call refuses again without writing a second answer, so the 401 appears only
        // once.
        EXPECT_FALSE(cgi.web->IsAuthorized(nullptr, CGI_USER_ADMIN, CGI_POS_DESKTOP));
        EXPECT_EQ(cgi.out.str(),
                  "Status: 401 Unauthorized\nContent-Type: application/json; charset=utf-8\n"
                  "Cache-Control: no-store\n\n{\"reason\":\"not_logged_in\",\"success\":false}\n");
        EXPECT_FALSE(cgi.web->IsAdmin());
        EXPECT_EQ(cgi.web->GetLoginUserName(), "");
        // Without a session the parameters are never read, so the query's action gives way to the
        // default and the JSON request stays null.
        EXPECT_EQ(cgi.web->In("action", "load"), "load");
        EXPECT_TRUE(cgi.web->In().isNull());
    }
}

TEST_F(CgiSandboxTest, AdmitsByTypeMaskUserAndPosition)
{
    // Sessions are made with a default-constructed SessionStore, while WebMan is given
    // kSessionDir. The admissions below therefore require both to name the same directory inside
    // the sandbox.
    InSandbox([] {
        SessionStore store;
        const std::time_t now = std::time(nullptr);
        auto admin = store.Create("admin", "de", now);
        auto alice = store.Create("alice", "xx", now);
        auto carol = store.Create("DOM\\carol", "", now);
        ASSERT_TRUE(admin && alice && carol);
        struct Case {
            const NewSession &who;
            const char *user;
            int mask;
            int position;
            bool admitted;
            const char *status;
        };
        // Mask 3 admits both admin and alice, mask 1 admits admin but not alice, and mask 2 or
        // position 2 refuses admin. A named user admits only that login. Every refusal starts with
        // a 403 status. The domain user carol is admitted at mask 3.
        const Case cases[] = {
            {*admin, nullptr, 3, 1, true, ""},
            {*admin, "admin", 1, 1, true, ""},
            {*admin, "alice", 3, 1, false, "Status: 403 Forbidden"},
            {*admin, nullptr, 2, 1, false, "Status: 403 Forbidden"},
            {*admin, nullptr, 3, 2, false, "Status: 403 Forbidden"},
            {*alice, nullptr, 3, 1, true, ""},
            {*alice, nullptr, 1, 1, false, "Status: 403 Forbidden"},
            {*carol, nullptr, 3, 1, true, ""},  // in the administrators group
        };
        for (const Case &c : cases) {
            SCOPED_TRACE(std::to_string(&c - cases));
            Cgi cgi(Get(c.who));
            EXPECT_EQ(cgi.web->IsAuthorized(c.user, c.mask, c.position), c.admitted);
            // An empty expected status compares an empty prefix, so admitted cases pass here
            // whatever is written. The silence of an admission is checked on the admin run below.
            EXPECT_EQ(cgi.out.str().substr(0, std::string(c.status).size()), c.status);
            if (!c.admitted) {
                EXPECT_FALSE(cgi.web->IsAdmin());
            }
        }
        Cgi a(Get(*admin));
        ASSERT_TRUE(a.web->IsAuthorized(nullptr, 3, 1));
        EXPECT_TRUE(a.web->IsAdmin());
        EXPECT_EQ(a.web->GetLoginUserName(), "admin");
        // Once the request is admitted, the user and language come from the session record.
        EXPECT_EQ(a.web->GetUILanguage(), "de");
        EXPECT_EQ(a.out.str(), "");
        Cgi b(Get(*alice));
        ASSERT_TRUE(b.web->IsAuthorized(nullptr, 3, 1));
        EXPECT_FALSE(b.web->IsAdmin());
        EXPECT_EQ(b.web->GetLoginUserName(), "alice");
        EXPECT_EQ(b.web->GetUILanguage(), "en");  // not one of the languages
    });
}

TEST_F(CgiSandboxTest, FormParametersReadWithDefaults)
{
    InSandbox([] {
        auto s = SessionStore().Create("admin", "", std::time(nullptr));
        ASSERT_TRUE(s);
        // "4x", a leading encoded space, an out-of-range number and an empty value all read as the
        // default 9. The query and the urlencoded body are merged, with the query's pairs first.
        std::map<std::string, std::string> env = Get(*s, "n=42&neg=-3&bad=4x&sp=%205&big=99999999999&t=true&f=0&y=yes&e=");
        env["REQUEST_METHOD"] = "POST";
        env["CONTENT_TYPE"] = "application/x-www-form-urlencoded; charset=UTF-8";
        const std::string body = "n=7&from_body=b+c";
        env["CONTENT_LENGTH"] = std::to_string(body.size());
        Cgi cgi(env, body);
        ASSERT_TRUE(cgi.web->IsAuthorized(nullptr, 3, 1));
        // A form POST gives no JSON request; its parameters reach the handler only through
        // In(name, default).
        EXPECT_TRUE(cgi.web->In().isNull());
        struct IntCase {
            const char *name;
            int value;
        };
        for (const IntCase &c : {IntCase{"n", 42}, {"neg", -3}, {"bad", 9}, {"sp", 9}, {"big", 9}, {"e", 9},
                                 {"missing", 9}})
            EXPECT_EQ(cgi.web->In(c.name, 9), c.value) << c.name;
        EXPECT_TRUE(cgi.web->In("t", false));
        EXPECT_FALSE(cgi.web->In("f", true));
        // A bool reads "true" and "0" as expected. "yes" is neither, so the default comes back in
        // both directions.
        EXPECT_TRUE(cgi.web->In("y", true));
        EXPECT_FALSE(cgi.web->In("y", false));
        EXPECT_EQ(cgi.web->In("n", "0"), "42");  // the query's comes first
        EXPECT_EQ(cgi.web->In("from_body", ""), "b c");
        EXPECT_EQ(cgi.web->In("missing", std::string("dflt")), "dflt");
        // A null default reads back as an empty string.
        EXPECT_EQ(cgi.web->In("missing", nullptr), "");
    });
}

TEST_F(CgiSandboxTest, JsonRequestNeedsTokenAndWellFormedBody)
{
    InSandbox([] {
        auto s = SessionStore().Create("admin", "", std::time(nullptr));
        ASSERT_TRUE(s);
        const std::string body = R"({"action": "save_smtp", "n": 1})";

        Cgi ok(PostJson(*s, body.size()), body);
        // Set after construction, which still takes effect because WebMan looks variables up
        // through the lambda. Even with a JSON body, the query string still feeds In(name,
        // default).
        ok.env["QUERY_STRING"] = "q=1";
        ASSERT_TRUE(ok.web->IsAuthorized(nullptr, 3, 1));
        EXPECT_EQ(ok.web->In()["action"], "save_smtp");
        EXPECT_EQ(ok.web->In("q", ""), "1");

        RequestLimits small;
        small.maxBody = 10;
        struct Case {
            const char *name;
            std::map<std::string, std::string> env;
            std::string body;
            const char *status;
        };
        auto env = [&](auto change) {
            auto e = PostJson(*s, body.size());
            change(e);
            return e;
        };
        // Each case spoils one part of an otherwise valid request. A missing token, or the id
        // given as the token, gives 403. A non-numeric or unmet CONTENT_LENGTH gives 400, and a
        // length too large to represent gives 413. A missing or multipart type gives 415, and
        // DELETE gives 405.
        const Case cases[] = {
            {"no token", PostJson(*s, body.size(), false), body, "Status: 403 Forbidden"},
            {"id as token", env([&](auto &e) { e[kTokenVariable] = s->id; }), body, "Status: 403 Forbidden"},
            {"length not a number", env([](auto &e) { e["CONTENT_LENGTH"] = "12a"; }), body,
             "Status: 400 Bad Request"},
            {"body shorter than its length", env([&](auto &e) { e["CONTENT_LENGTH"] = "100"; }), body,
             "Status: 400 Bad Request"},
            {"length far too large", env([](auto &e) { e["CONTENT_LENGTH"] = "99999999999999999999999"; }), body,
             "Status: 413 Payload Too Large"},
            {"body without a type", env([](auto &e) { e.erase("CONTENT_TYPE"); }), body,
             "Status: 415 Unsupported Media Type"},
            {"multipart", env([](auto &e) { e["CONTENT_TYPE"] = "multipart/form-data; boundary=x"; }), body,
             "Status: 415 Unsupported Media Type"},
            {"DELETE", env([](auto &e) { e["REQUEST_METHOD"] = "DELETE"; }), body,
             "Status: 405 Method Not Allowed"},
        };
        for (const Case &c : cases) {
            Cgi cgi(c.env, c.body);
            EXPECT_FALSE(cgi.web->IsAuthorized(nullptr, 3, 1)) << c.name;
            EXPECT_EQ(cgi.out.str().substr(0, std::string(c.status).size()), c.status) << c.name;
            // A refused request leaves In() null even when its body is valid JSON.
            EXPECT_TRUE(cgi.web->In().isNull()) << c.name;
        }
        // The declared length matches the body, but the body is longer than small.maxBody 10, so
        // the answer is 413.
        Cgi big(PostJson(*s, body.size()), body, small);
        EXPECT_FALSE(big.web->IsAuthorized(nullptr, 3, 1));
        EXPECT_EQ(big.out.str().substr(0, 28), "Status: 413 Payload Too Larg");

        // An empty POST without a type is an empty form.
        auto empty = PostJson(*s, 0);
        // With CONTENT_LENGTH 0 and no type the request is admitted, unlike the typeless non-empty
        // body refused above with 415.
        empty.erase("CONTENT_TYPE");
        Cgi e(empty, "");
        EXPECT_TRUE(e.web->IsAuthorized(nullptr, 3, 1));
    });
}

// Only counts the action Process chooses, so the tests see the choice without real work being
// done.
class CountingHandler : public ServerFormHandler {
public:
    using ServerFormHandler::ServerFormHandler;
    void HandleLoadAction() override { ++loads; }
    void HandleApplyAction() override { ++applies; }
    int loads = 0, applies = 0;
};

TEST_F(CgiSandboxTest, BaseHandlerAdmitsAdministratorsAndPicksTheRoad)
{
    InSandbox([] {
        const std::time_t now = std::time(nullptr);
        auto admin = SessionStore().Create("admin", "", now);
        auto alice = SessionStore().Create("alice", "", now);
        ASSERT_TRUE(admin && alice);
        const std::string body = R"({"action": "x"})";
        struct Case {
            std::map<std::string, std::string> env;
            int loads, applies;
        };
        // A GET goes to HandleLoadAction and a JSON POST to HandleApplyAction. Alice is not an
        // administrator and reaches neither.
        const Case cases[] = {
            {Get(*admin), 1, 0},
            {PostJson(*admin, body.size()), 0, 1},
            {Get(*alice), 0, 0},
        };
        for (const Case &c : cases) {
            // Fresh streams and an environment copy are made per case, because the WebMan lambda
            // refers to env for as long as the handler lives.
            std::istringstream in(body);
            std::ostringstream out;
            auto env = c.env;
            CountingHandler h(std::make_unique<WebMan>(
                [&env](const char *n) -> const char * {
                    auto it = env.find(n);
                    return it == env.end() ? nullptr : it->second.c_str();
                },
                in, out, kSessionDir));
            h.Process();
            EXPECT_EQ(h.loads, c.loads);
            EXPECT_EQ(h.applies, c.applies);
            // Both locks are expected to be obtainable after Process returns, whether or not the
            // request was admitted.
            EXPECT_TRUE(h.ExLock());
            EXPECT_TRUE(h.ShLock());
        }
    });
}

}  // namespace
}  // namespace tavo::cgi
