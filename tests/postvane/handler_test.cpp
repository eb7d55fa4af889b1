// postvane's entry through lighttpd and curl: the session gate, the
// account-type rule, both action tables and the refusals of bad input.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "web_server_fixture.h"

namespace tavo::test {
namespace {

using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::Not;

const Json::Value kSystemError = J(R"({"errinfo": {"sec": "common", "key": "error_system"}, "success": false})");

// Builds the gate's refusal body. The tests compare whole JSON values, so a refusal must hold
// exactly these two members and nothing more.
Json::Value Refusal(const char *reason)
{
    Json::Value v(Json::objectValue);
    v["success"] = false;
    v["reason"] = reason;
    return v;
}

// The unknown-action answer, which has no "success" member, unlike kSystemError. The form road
// answers with 2154 and the JSON road with 2197, as the cases below pair them.
Json::Value Unknown(int line)
{
    Json::Value v(Json::objectValue);
    v["errinfo"]["sec"] = "common";
    v["errinfo"]["key"] = "error_system";
    v["errinfo"]["line"] = line;
    return v;
}

// Indents each syslog line by four spaces so the lines read apart from the body in a SCOPED_TRACE
// message.
std::string Joined(const std::vector<std::string> &lines)
{
    std::string out;
    for (const auto &l : lines)
        out += "    " + l + "\n";
    return out;
}

// Whether the answer came from the handler method rather than from the
// unknown-action road: no "line", no "Invalid parameters" line, and a
// stand-in that logs names this very method.
void ExpectDispatchedTo(const HttpResponse &r, const std::string &method, const std::string &what)
{
    // Puts the body and every syslog line into any failure below, so a wrong dispatch shows what
    // the server logged.
    SCOPED_TRACE(what + " -> " + method + "\n" + r.body + Joined(r.syslog));
    EXPECT_EQ(r.status, 200);
    // Only JSON answers carrying errinfo can hold a line; other bodies have nothing to compare.
    if (r.isJson && r.json.isMember("errinfo")) {
        // The lines of the unknown-action answers; a handler's own
        // failures may carry others.
        EXPECT_NE(r.json["errinfo"]["line"], 2154);
        EXPECT_NE(r.json["errinfo"]["line"], 2197);
    }
    EXPECT_THAT(r.syslog, Not(Contains(HasSubstr("Invalid parameters"))));
    // The account-type rule logs "may not call"; an administrator's request must never hit it.
    EXPECT_THAT(r.syslog, Not(Contains(HasSubstr("may not call"))));
    // A "not available in this build" line is allowed, but it must name this method. The leading
    // space keeps a longer method name that ends in the same text from matching.
    for (const std::string &line : r.syslog) {
        if (line.find("is not available in this build") != std::string::npos) {
            EXPECT_THAT(line, HasSubstr(" " + method + " is not available in this build"));
        }
    }
}

// Pairs an action's wire name with the method name that the dispatched handler puts in the log.
struct ActionCase {
    const char *action;
    const char *method;
};

// Actions accepted only as form requests: 14 entries. No entry also appears in kJsonActions, and
// the wrong-form test relies on that.
const ActionCase kFormActions[] = {
    {"overview_load", "OverviewInfoGet"}, {"alias_enum", "AliasLoad"},
    {"alias_mem_enum", "AliasMemberLoad"}, {"load_extaddr", "AliasExtAddrLoad"},
    {"load_protocol", "LoadReceiveProtocol"}, {"load_smtp", "LoadSMTP"},
    {"enum_domain", "EnumDomain"}, {"load_log", "MailLogLoad"},
    {"export_log", "MailLogExport"}, {"load_personal", "PersonalLoad"},
    {"load_spam", "SpamFilterLoad"}, {"enum_dnsb", "DNSBListLoad"},
    {"enum_white_list", "WhiteListLoad"}, {"search_log", "MailLogSearch"},
};

// Actions accepted only as JSON bodies: 16 entries. Each one sent as a form is expected to take
// the unknown-action road (2154).
const ActionCase kJsonActions[] = {
    {"save_protocol", "SaveReceiveProtocol"}, {"save_smtp", "SaveSMTP"},
    {"delete_domain", "DeleteDomain"}, {"add_domain", "AddDomain"},
    {"edit_domain", "EditDomain"}, {"clear_log", "MailLogClear"},
    {"apply_alias_info", "ApplyAliasInfo"}, {"alias_del", "AliasDelete"},
    {"save_personal", "PersonalSet"}, {"save_spam", "SpamFilterSave"},
    {"add_dnsb", "DNSBAdd"}, {"edit_dnsb", "DNSBEdit"},
    {"del_dnsb", "DNSBDel"}, {"add_white_list", "WhiteListAdd"},
    {"edit_white_list", "WhiteListEdit"}, {"del_white_list", "WhiteListDel"},
};

class PostvaneTest : public WebServerTest {
protected:
    // A request that names nothing but its action, as a form or a JSON body.
    static HttpRequest FormAction(const Login &who, const std::string &action)
    {
        // Sends only the action parameter, so a handler sees no other input.
        return Form(who, "action=" + action);
    }
    static HttpRequest JsonAction(const Login &who, const std::string &action)
    {
        // Pastes the action unescaped into the JSON text; that works because every table entry is
        // plain lower-case letters and underscores.
        return JsonRequest(who, R"({"action": ")" + action + "\"}");
    }
};

TEST_F(PostvaneTest, GateAdmitsLiveSessionsOfAdministratorsAndLocalUsers)
{
    // admin and boss are administrators (by member list and by primary group, as the cases name
    // them). today is a local user whose account expires today. carol is a domain account and dave
    // a directory account; the gate must refuse both with 403.
    const Login admin = CreateSession("admin");
    const Login boss = CreateSession("boss");
    const Login today = CreateSession("today");
    const Login idle = CreateSession("admin");
    const Login ended = CreateSession("admin");
    const Login bob = CreateSession("bob");
    const Login eve = CreateSession("eve");
    const Login carol = CreateSession("DOM\\carol");
    const Login dave = CreateSession("dave@example.com");
    // A failed session creation would make every case below fail for the wrong reason, so the test
    // stops here.
    if (HasFailure())
        return;

    // Idle for longer than allowed; begun longer ago than a session lives.
    std::filesystem::last_write_time(SessionFile(idle),
                                     std::filesystem::file_time_type::clock::now() - std::chrono::minutes(31));
    {
        // The session file is named by the first 32 characters of the id. Its created= stamp is
        // set 13 hours back, past the lifetime the gate allows, while the file's mtime stays fresh
        // so idleness is not what refuses it.
        std::string text = ReadFile("/run/tavo/websession/" + ended.id.substr(0, 32));
        std::string old = std::to_string(std::time(nullptr) - 13 * 3600);
        text = std::regex_replace(text, std::regex("created=[0-9]+"), "created=" + old);
        std::ofstream(SessionFile(ended), std::ios::trunc) << text;
    }
    // bob expired and eve was removed after they logged in.
    std::string shadow = ReadFile("/etc/shadow");
    // The eighth shadow field is the account expiry in days since the epoch. Changing it from -1
    // (never) to 1 makes bob's account long expired.
    shadow = std::regex_replace(shadow, std::regex("bob:\\*:19000:0:99999:7::-1:"), "bob:*:19000:0:99999:7::1:");
    WriteFile("/etc/shadow", shadow, 0600);
    std::string passwd = ReadFile("/etc/passwd");
    // Drops eve's whole passwd line, so the account no longer exists while her session file
    // remains.
    passwd = std::regex_replace(passwd, std::regex("eve:[^\n]*\n"), "");
    WriteFile("/etc/passwd", passwd);

    HttpRequest noCookie;
    // An admin session with no body, sent as PUT, to reach the method check.
    HttpRequest put = Form(admin, "");
    put.method = "PUT";
    // The admin cookie paired with boss's token: each token must match its own session.
    HttpRequest wrongToken = JsonRequest(admin, R"({"action": "x"})");
    wrongToken.token = boss.token;
    HttpRequest noToken = JsonRequest(admin, R"({"action": "x"})");
    noToken.token.clear();
    // The same JSON body under three content types. text/plain is refused outright. The form type
    // parses the body as form fields with no action, and a charset parameter still takes the JSON
    // road.
    HttpRequest asText = JsonRequest(admin, R"({"action": "save_smtp"})");
    asText.contentType = "text/plain";
    HttpRequest asForm = JsonRequest(admin, R"({"action": "save_smtp"})");
    asForm.contentType = "application/x-www-form-urlencoded";
    HttpRequest withCharset = JsonRequest(admin, R"({"action": "x"})");
    withCharset.contentType = "application/json; charset=utf-8";

    struct Case {
        const char *name;
        HttpRequest request;
        int status;
        Json::Value answer;
    };
    // Each case is one request with the exact status and body the gate must give.
    const std::vector<Case> cases = {
        {"no session cookie", noCookie, 401, Refusal("not_logged_in")},
        {"unknown session", Form({std::string(64, '0'), ""}, ""), 401, Refusal("not_logged_in")},
        {"malformed session id", Form({"abc", ""}, ""), 401, Refusal("not_logged_in")},
        {"id with another verifier", Form({admin.id.substr(0, 32) + boss.id.substr(32), ""}, ""), 401,
         Refusal("not_logged_in")},
        {"session idle too long", Form(idle, ""), 401, Refusal("not_logged_in")},
        {"session past its lifetime", Form(ended, ""), 401, Refusal("not_logged_in")},
        {"account expired since login", Form(bob, ""), 401, Refusal("not_logged_in")},
        {"account removed since login", Form(eve, ""), 401, Refusal("not_logged_in")},
        {"domain account", Form(carol, ""), 403, Refusal("forbidden")},
        {"directory account", Form(dave, ""), 403, Refusal("forbidden")},
        {"method other than GET and POST", put, 405, Refusal("method_not_allowed")},
        {"administrator by member list", Form(admin, ""), 200, Unknown(2154)},
        {"administrator by primary group", Form(boss, ""), 200, Unknown(2154)},
        // Admitted (expiry day not over yet), then held to personal settings.
        {"local user on the expiry day", Form(today, ""), 200, kSystemError},
        {"JSON without token", noToken, 403, Refusal("bad_token")},
        {"JSON with another session's token", wrongToken, 403, Refusal("bad_token")},
        {"JSON as text/plain", asText, 415, Refusal("unsupported_media_type")},
        {"JSON text as a form never reaches the JSON road", asForm, 200, Unknown(2154)},
        {"JSON with a charset parameter", withCharset, 200, Unknown(2197)},
    };
    // Send batches all requests. The loop below pairs got[i] with cases[i], so responses must come
    // back in request order.
    std::vector<HttpRequest> requests;
    for (const Case &c : cases)
        requests.push_back(c.request);
    const std::vector<HttpResponse> got = Send(requests);
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].name + std::string("\n") + got[i].body + Joined(got[i].syslog));
        EXPECT_EQ(got[i].status, cases[i].status);
        // Refusals are JSON with this content type too, not only handler answers.
        EXPECT_EQ(got[i].contentType, "application/json; charset=utf-8");
        EXPECT_TRUE(got[i].isJson);
        EXPECT_EQ(got[i].json, cases[i].answer);
    }
    // Ended sessions and those of vanished or expired accounts are gone.
    for (const Login *l : {&idle, &ended, &bob, &eve})
        EXPECT_FALSE(std::filesystem::exists(SessionFile(*l))) << l->id;
    EXPECT_TRUE(std::filesystem::exists(SessionFile(admin)));
}

TEST_F(PostvaneTest, EveryActionReachesItsHandler)
{
    const Login admin = CreateSession("admin");
    if (HasFailure())
        return;
    // Form actions first and then JSON actions; the index i below walks the responses in that same
    // order.
    std::vector<HttpRequest> requests;
    for (const ActionCase &c : kFormActions)
        requests.push_back(FormAction(admin, c.action));
    for (const ActionCase &c : kJsonActions)
        requests.push_back(JsonAction(admin, c.action));
    const std::vector<HttpResponse> got = Send(requests);
    std::size_t i = 0;
    for (const ActionCase &c : kFormActions)
        ExpectDispatchedTo(got[i++], c.method, std::string("form ") + c.action);
    for (const ActionCase &c : kJsonActions)
        ExpectDispatchedTo(got[i++], c.method, std::string("JSON ") + c.action);
}

TEST_F(PostvaneTest, UnknownActionsAndActionsInTheWrongForm)
{
    const Login admin = CreateSession("admin");
    if (HasFailure())
        return;
    struct Case {
        HttpRequest request;
        int line;
        std::string logged;  // the action text in the log line
    };
    // The logged text shows how the action is read. A missing action defaults to "load", but an
    // empty one stays empty. Letter case is kept, percent escapes are decoded without trimming
    // ("load_smtp "), and a non-string JSON action logs as empty.
    std::vector<Case> cases = {
        {Form(admin, ""), 2154, "load"},
        {Form(admin, "action=load"), 2154, "load"},
        {Form(admin, "other=1"), 2154, "load"},
        {Form(admin, "action="), 2154, ""},
        {Form(admin, "action=LOAD_SMTP"), 2154, "LOAD_SMTP"},
        {Form(admin, "action=load_smtp%20"), 2154, "load_smtp "},
        {JsonRequest(admin, "{}"), 2197, ""},
        {JsonRequest(admin, R"({"action": 5})"), 2197, ""},
        {JsonRequest(admin, R"({"action": ["save_smtp"]})"), 2197, ""},
        {JsonRequest(admin, R"({"action": "Save_smtp"})"), 2197, "Save_smtp"},
        {JsonRequest(admin, R"({"action": "load"})"), 2197, "load"},
    };
    // Every form action sent as JSON, and every JSON action sent as a form, must be unknown on
    // that road.
    for (const ActionCase &c : kFormActions)
        cases.push_back({JsonAction(admin, c.action), 2197, c.action});
    for (const ActionCase &c : kJsonActions)
        cases.push_back({FormAction(admin, c.action), 2154, c.action});

    std::vector<HttpRequest> requests;
    for (const Case &c : cases)
        requests.push_back(c.request);
    const std::vector<HttpResponse> got = Send(requests);
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE("case " + std::to_string(i) + ": " + cases[i].request.query +
                     cases[i].request.body.value_or("") + "\n" + got[i].body + Joined(got[i].syslog));
        EXPECT_EQ(got[i].status, 200);
        EXPECT_EQ(got[i].contentType, "application/json; charset=utf-8");
        EXPECT_EQ(got[i].json, Unknown(cases[i].line));
        // The unknown-action log line has a fixed prefix and ends with the action text in
        // parentheses.
        EXPECT_THAT(got[i].syslog, Contains(::testing::AllOf(
                                       ::testing::StartsWith("err postvane: postvane:"),
                                       ::testing::EndsWith(" Invalid parameters (" + cases[i].logged + ")"))));
    }
}

TEST_F(PostvaneTest, LocalUserReachesOnlyTheirOwnPersonalSettings)
{
    const Login alice = CreateSession("alice");
    const Login admin = CreateSession("admin");
    if (HasFailure())
        return;
    struct Case {
        const char *name;
        HttpRequest request;
        // With a null method, the case expects the account-type refusal instead of a dispatch.
        const char *method;  // null: refused by the account-type rule
    };
    // Only load_personal as a form and save_personal as JSON, each with user exactly "alice", pass
    // for alice. The user match is case-sensitive and must be a string. The form default and the
    // wrong-road cases log "may not call" rather than "Invalid parameters", so the account-type
    // rule runs before the action lookup.
    const std::vector<Case> cases = {
        {"own load_personal", Form(alice, "action=load_personal&user=alice"), "PersonalLoad"},
        {"own save_personal", JsonRequest(alice, R"({"action": "save_personal", "user": "alice"})"), "PersonalSet"},
        {"administrator for alice", Form(admin, "action=load_personal&user=alice"), "PersonalLoad"},
        {"another user's load_personal", Form(alice, "action=load_personal&user=bob"), nullptr},
        {"load_personal without user", Form(alice, "action=load_personal"), nullptr},
        {"user name in other letter case", Form(alice, "action=load_personal&user=ALICE"), nullptr},
        {"another user's save_personal", JsonRequest(alice, R"({"action": "save_personal", "user": "bob"})"),
         nullptr},
        {"user of the wrong type", JsonRequest(alice, R"({"action": "save_personal", "user": ["alice"]})"),
         nullptr},
        {"load_personal as JSON", JsonRequest(alice, R"({"action": "load_personal", "user": "alice"})"), nullptr},
        {"save_personal as form", Form(alice, "action=save_personal&user=alice"), nullptr},
        {"load_smtp", Form(alice, "action=load_smtp"), nullptr},
        {"save_smtp", JsonRequest(alice, R"({"action": "save_smtp", "user": "alice"})"), nullptr},
        {"form default", Form(alice, ""), nullptr},
    };
    std::vector<HttpRequest> requests;
    for (const Case &c : cases)
        requests.push_back(c.request);
    const std::vector<HttpResponse> got = Send(requests);
    for (std::size_t i = 0; i < cases.size(); ++i) {
        if (cases[i].method) {
            ExpectDispatchedTo(got[i], cases[i].method, cases[i].name);
            continue;
        }
        SCOPED_TRACE(cases[i].name + std::string("\n") + got[i].body + Joined(got[i].syslog));
        EXPECT_EQ(got[i].status, 200);
        EXPECT_EQ(got[i].json, kSystemError);
        // A refusal by the rule still logs through postvane, but never reaches a handler or the
        // unknown-action road.
        EXPECT_THAT(got[i].syslog, Contains(HasSubstr("postvane: postvane:")));
        EXPECT_THAT(got[i].syslog, Contains(HasSubstr("user [alice] may not call")));
        EXPECT_THAT(got[i].syslog, Not(Contains(HasSubstr("is not available"))));
        EXPECT_THAT(got[i].syslog, Not(Contains(HasSubstr("Invalid parameters"))));
    }
}

// Builds depth levels of objects: the outer object plus depth-1 nested {"a": …}. For example,
// Nested(2) gives {"action": "x", "n": {"a": 1}}. Nested(1) gives only the outer object.
std::string Nested(int depth)
{
    std::string open, close;
    for (int i = 1; i < depth; ++i) {
        open += R"({"a": )";
        close += "}";
    }
    return R"({"action": "x", "n": )" + open + "1" + close + "}";
}

TEST_F(PostvaneTest, BadAndOversizedInputIsRefusedBeforeAnyHandler)
{
    const Login admin = CreateSession("admin");
    if (HasFailure())
        return;
    // A POST whose form fields travel in the body; the refusals below that are about escapes use
    // it, since the web server handles query strings itself.
    auto formPost = [&](std::string body) {
        HttpRequest r = Form(admin, "");
        r.method = "POST";
        r.contentType = "application/x-www-form-urlencoded";
        r.body = std::move(body);
        return r;
    };
    // 129 parameters p0 through p128, each with a trailing "&". enoughParams holds 127, and with
    // action=x in the body the total is 128, which shows the limit counts query and body together.
    std::string manyParams, enoughParams;
    for (int i = 0; i < 129; ++i)
        manyParams += "p" + std::to_string(i) + "=1&";
    for (int i = 0; i < 127; ++i)
        enoughParams += "p" + std::to_string(i) + "=1&";
    std::string bigArray = R"({"action": "x", "a": [)";
    // 10001 zeros with no leading comma: one element past the 10000 limit.
    for (int i = 0; i < 10001; ++i)
        bigArray += i ? ",0" : "0";
    bigArray += "]}";

    struct Case {
        const char *name;
        HttpRequest request;
        int status;
        Json::Value answer;
    };
    // A body over 1 MiB gets too_large before any field check. The form case's 1 MiB value would
    // otherwise be too_long, so the size check comes first.
    const std::vector<Case> cases = {
        {"JSON body over 1 MiB", JsonRequest(admin, R"({"action": "x", "s": ")" + std::string(1 << 20, 'a') + "\"}"),
         413, Refusal("too_large")},
        {"form body over 1 MiB", formPost("action=" + std::string(1 << 20, 'a')), 413, Refusal("too_large")},
        {"129 form parameters", Form(admin, manyParams), 400, Refusal("too_many")},
        {"128 form parameters over query and body", [&] {
             HttpRequest r = formPost("action=x");
             r.query = enoughParams;
             return r;
         }(), 200, Unknown(2154)},
        {"form value over 8 KiB", formPost("action=" + std::string(8193, 'a')), 400, Refusal("too_long")},
        {"form value of 8 KiB", formPost("action=" + std::string(8192, 'a')), 200, Unknown(2154)},
        // The web server itself mends or refuses such query strings: bodies.
        {"broken percent escape", formPost("action=%zz"), 400, Refusal("malformed")},
        {"escaped NUL", formPost("action=load%00smtp"), 400, Refusal("malformed")},
        {"form body of the form type", formPost("action=load_smtp%41"), 200, Unknown(2154)},
        {"JSON nested too deep", JsonRequest(admin, Nested(9)), 400, Refusal("too_deep")},
        {"JSON nested to the limit", JsonRequest(admin, Nested(8)), 200, Unknown(2197)},
        {"JSON array over 10000 elements", JsonRequest(admin, bigArray), 400, Refusal("too_many")},
        {"JSON string over 64 KiB", JsonRequest(admin, R"({"action": ")" + std::string(65537, 'a') + "\"}"), 400,
         Refusal("too_long")},
        {"JSON trailing comma", JsonRequest(admin, R"({"action": "x",})"), 400, Refusal("malformed")},
        {"JSON comment", JsonRequest(admin, R"({"action": "x"} // c)"), 400, Refusal("malformed")},
        {"JSON single quotes", JsonRequest(admin, R"({'action': 'x'})"), 400, Refusal("malformed")},
        {"JSON duplicate member", JsonRequest(admin, R"({"action": "x", "action": "save_smtp"})"), 400,
         Refusal("malformed")},
        {"JSON array root", JsonRequest(admin, R"([{"action": "save_smtp"}])"), 400, Refusal("malformed")},
        {"JSON trailing data", JsonRequest(admin, R"({"action": "x"} {})"), 400, Refusal("malformed")},
        {"JSON empty body", JsonRequest(admin, ""), 400, Refusal("malformed")},
        {"JSON string holding NUL", JsonRequest(admin, R"({"action": "save_smtp\u0000x"})"), 400,
         Refusal("malformed")},
    };
    std::vector<HttpRequest> requests;
    for (const Case &c : cases)
        requests.push_back(c.request);
    const std::vector<HttpResponse> got = Send(requests);
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].name + std::string("\n") + got[i].body.substr(0, 200) + Joined(got[i].syslog));
        EXPECT_EQ(got[i].status, cases[i].status);
        EXPECT_EQ(got[i].json, cases[i].answer);
        // A refused request must leave no postvane log line, which shows the refusal came before
        // dispatch.
        if (cases[i].status != 200) {
            EXPECT_THAT(got[i].syslog, Not(Contains(HasSubstr("postvane: postvane:"))));
        }
    }
}

TEST_F(PostvaneTest, EndedSessionIsRefusedAndOthersStayUsable)
{
    const Login first = CreateSession("admin");
    const Login second = CreateSession("admin");
    if (HasFailure())
        return;
    // Only the full id ends a session.
    EXPECT_EQ(Run({"tavo-session", "remove", first.id.substr(0, 32) + second.id.substr(32)}).status, 1);
    // The full id removes the session (exit 0). Removing it again exits 1, the same as removing an
    // id whose second half belongs to another session.
    EXPECT_EQ(Run({"tavo-session", "remove", first.id}).status, 0);
    EXPECT_EQ(Run({"tavo-session", "remove", first.id}).status, 1);
    // The second session of the same account still passes the gate after the first one has ended.
    const std::vector<HttpResponse> got = Send({Form(first, ""), Form(second, "")});
    EXPECT_EQ(got[0].status, 401);
    EXPECT_EQ(got[1].status, 200);
    EXPECT_EQ(got[1].json, Unknown(2154));
}

}  // namespace
}  // namespace tavo::test
