// The spam filter, DNS block lists and white list through lighttpd and
// curl, read back by Postfix's postconf and postmap.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mail_package_fixture.h"

namespace tavo::test {
namespace {

using ::testing::Contains;
using ::testing::HasSubstr;

// The fixed start of smtpd_recipient_restrictions; the white list check and the block lists are
// appended after it.
constexpr const char *kBaseRestrictions =
    "permit_mynetworks, permit_sasl_authenticated, reject_unauth_destination";

// Builds a body with the action and string members; a name given twice keeps its last value.
Json::Value Body(const char *action, std::vector<std::pair<const char *, const char *>> members)
{
    Json::Value v(Json::objectValue);
    v["action"] = action;
    for (const auto &[name, value] : members)
        v[name] = value;
    return v;
}

// A del_dnsb body. An empty entry list still sends dnsbList as an empty array.
Json::Value DnsbList(std::vector<std::pair<const char *, const char *>> entries)
{
    Json::Value v = Body("del_dnsb", {});
    v["dnsbList"] = Json::Value(Json::arrayValue);
    for (const auto &[server, type] : entries) {
        Json::Value e(Json::objectValue);
        e["server"] = server;
        e["type"] = type;
        v["dnsbList"].append(e);
    }
    return v;
}

// A del_white_list body; whiteList is sent as an array even when empty.
Json::Value WhiteList(std::vector<const char *> servers)
{
    Json::Value v = Body("del_white_list", {});
    v["whiteList"] = Json::Value(Json::arrayValue);
    for (const char *server : servers) {
        Json::Value e(Json::objectValue);
        e["server"] = server;
        v["whiteList"].append(e);
    }
    return v;
}

class SpamFilterTest : public MailPackageTest {
protected:
    // The value postmap finds for sender in the white list map, empty when it has no entry.
    std::string WhiteListed(const std::string &sender) { return Lookup("postmap", sender, "white_list"); }
    // The map path expected after "hash:" in check_sender_access.
    std::string WhitePath() const { return std::string(kPackage) + "/etc/postfix/white_list"; }
};

TEST_F(SpamFilterTest, OnlyAdministratorsReachTheSpamFilterActions)
{
    // Each action is a function of the login, so SendAsEveryCaller can build it for each caller.
    // The query and body are captured by value so the functions outlive these lambdas.
    auto form = [](std::string query) { return [query](const Login &l) { return Form(l, query); }; };
    auto json = [](Json::Value body) {
        return [body](const Login &l) { return JsonRequest(l, body.toStyledString()); };
    };
    Json::Value save = J(R"({"action": "save_spam", "spam_enable": true})");
    auto admin = SendAsEveryCaller({
        form("action=load_spam"),
        form("action=enum_dnsb"),
        form("action=enum_white_list"),
        json(save),
        json(Body("add_dnsb", {{"server", "zen.example.org"}})),
        json(Body("edit_dnsb", {{"orgServer", "zen.example.org"}, {"newServer", "bl.example.org"}})),
        json(DnsbList({{"bl.example.org", "RBL"}})),
        json(Body("add_white_list", {{"server", "a.example.com"}})),
        json(Body("edit_white_list", {{"orgServer", "a.example.com"}, {"newServer", "b.example.com"}})),
        json(WhiteList({"b.example.com"})),
    });
    ASSERT_EQ(admin.size(), 10u);
    // Before any save, every switch is off.
    EXPECT_EQ(admin[0].json, J(R"({"spam_enable": false, "dnsb_enable": false, "white_list_enable": false,
                                   "success": true})"))
        << admin[0].body;
    // An empty list enumerates as one empty item object, not an array, with total 1.
    EXPECT_EQ(admin[1].json, J(R"({"items": {"server": "", "type": ""}, "total": 1, "success": true})"))
        << admin[1].body;
    EXPECT_EQ(admin[2].json, J(R"({"items": {"server": ""}, "total": 1, "success": true})")) << admin[2].body;
    // The requests run in order, so the edits and deletes find the entries added just before them.
    for (size_t i = 3; i < admin.size(); ++i)
        EXPECT_EQ(admin[i].json, kSuccess) << i << admin[i].body;
}

TEST_F(SpamFilterTest, SwitchesListsAndWhiteListReachPostfix)
{
    auto r = Send({
        JsonOf(J(R"({"action": "save_spam", "spam_enable": true, "dnsb_enable": true, "white_list_enable": true})")),
        JsonOf(Body("add_dnsb", {{"server", "zen.example.org"}, {"type", "rbl"}})),     // 1
        JsonOf(Body("add_dnsb", {{"server", "dbl.example.org"}, {"type", "rHsBl"}})),   // 2
        JsonOf(Body("add_dnsb", {{"server", "other.example.org"}})),                    // 3: no type is RBL
        JsonOf(Body("add_white_list", {{"server", "friend@example.com"}})),             // 4
        JsonOf(Body("add_white_list", {{"server", "partner.example.net"}})),            // 5
        FormOf("action=load_spam"),                                                     // 6
        FormOf("action=enum_dnsb"),                                                     // 7
        FormOf("action=enum_white_list"),                                               // 8
    });
    ASSERT_EQ(r.size(), 9u);
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(r[i].json, kSuccess) << i << r[i].body;
    EXPECT_EQ(r[6].json, J(R"({"spam_enable": true, "dnsb_enable": true, "white_list_enable": true,
                               "success": true})"))
        << r[6].body;
    // Types come back upper-case whatever case was sent, and the list keeps insertion order.
    EXPECT_EQ(r[7].json, J(R"({"items": [{"server": "zen.example.org", "type": "RBL"},
        {"server": "dbl.example.org", "type": "RHSBL"}, {"server": "other.example.org", "type": "RBL"}],
        "total": 3, "success": true})"))
        << r[7].body;
    EXPECT_EQ(r[8].json, J(R"({"items": [{"server": "friend@example.com"}, {"server": "partner.example.net"}],
        "total": 2, "success": true})"))
        << r[8].body;
    // The white list check comes before the block lists. RBL entries become reject_rbl_client and
    // RHSBL entries reject_rhsbl_sender, in list order.
    EXPECT_EQ(Postconf("smtpd_recipient_restrictions"),
              std::string(kBaseRestrictions) + ", check_sender_access hash:" + WhitePath() +
                  ", reject_rbl_client zen.example.org, reject_rhsbl_sender dbl.example.org, "
                  "reject_rbl_client other.example.org");
    // A listed sender maps to OK; an unlisted one finds nothing.
    EXPECT_EQ(WhiteListed("friend@example.com"), "OK");
    EXPECT_EQ(WhiteListed("partner.example.net"), "OK");
    EXPECT_EQ(WhiteListed("stranger@example.com"), "");
}

TEST_F(SpamFilterTest, EditsChangeTheFirstMatchAndDeletesFollowTheRequest)
{
    // Only dnsb_enable is set, so the block lists reach smtpd_recipient_restrictions.
    auto seed = Send({
        JsonOf(J(R"({"action": "save_spam", "dnsb_enable": true})")),
        JsonOf(Body("add_dnsb", {{"server", "zen.example.org"}})),
        JsonOf(Body("add_dnsb", {{"server", "dbl.example.org"}, {"type", "RHSBL"}})),
        JsonOf(Body("add_white_list", {{"server", "a.example.com"}})),
        JsonOf(Body("add_white_list", {{"server", "b.example.com"}})),
    });
    for (const auto &resp : seed)
        ASSERT_EQ(resp.json, kSuccess) << resp.body;
    auto r = Send({
        // Same name, other kind: no entry matches, nothing changes.
        JsonOf(Body("edit_dnsb", {{"orgServer", "zen.example.org"}, {"orgType", "RHSBL"},
                                  {"newServer", "x.example.org"}, {"newType", "RBL"}})),           // 0
        JsonOf(Body("edit_dnsb", {{"orgServer", "dbl.example.org"}, {"orgType", "rhsbl"},
                                  {"newServer", "dbl2.example.org"}, {"newType", "RBL"}})),        // 1
        JsonOf(Body("edit_white_list", {{"orgServer", "b.example.com"}, {"newServer", "c@example.com"}})),  // 2
        JsonOf(Body("edit_white_list", {{"orgServer", "nosuch.example"}, {"newServer", "d.example.com"}})),  // 3
        FormOf("action=enum_dnsb"),                                                                // 4
        FormOf("action=enum_white_list"),                                                          // 5
        JsonOf(DnsbList({{"zen.example.org", "RBL"}, {"gone.example.org", "RBL"}})),              // 6
        JsonOf(WhiteList({"a.example.com"})),                                                      // 7
        FormOf("action=enum_dnsb"),                                                                // 8
        FormOf("action=enum_white_list"),                                                          // 9
    });
    ASSERT_EQ(r.size(), 10u);
    for (int i : {0, 1, 2, 3, 6, 7})
        EXPECT_EQ(r[i].json, kSuccess) << i << r[i].body;
    // zen.example.org is RBL, so edit 0 matched nothing. Edit 1 matched dbl.example.org despite
    // the lower-case orgType and changed both its name and its type.
    EXPECT_EQ(r[4].json, J(R"({"items": [{"server": "zen.example.org", "type": "RBL"},
        {"server": "dbl2.example.org", "type": "RBL"}], "total": 2, "success": true})"))
        << r[4].body;
    // The white list edit replaced b.example.com in place. The edit of nosuch.example succeeded
    // without adding d.example.com.
    EXPECT_EQ(r[5].json, J(R"({"items": [{"server": "a.example.com"}, {"server": "c@example.com"}],
        "total": 2, "success": true})"))
        << r[5].body;
    // A delete removes the named entries and ignores gone.example.org, which is not listed.
    EXPECT_EQ(r[8].json, J(R"({"items": [{"server": "dbl2.example.org", "type": "RBL"}], "total": 1,
        "success": true})"))
        << r[8].body;
    EXPECT_EQ(r[9].json, J(R"({"items": [{"server": "c@example.com"}], "total": 1, "success": true})"))
        << r[9].body;
    EXPECT_EQ(Postconf("smtpd_recipient_restrictions"), std::string(kBaseRestrictions) +
                                                           ", check_sender_access hash:" + WhitePath() +
                                                           ", reject_rbl_client dbl2.example.org");
    // The map was rebuilt: the edited name is found and the deleted one is gone.
    EXPECT_EQ(WhiteListed("c@example.com"), "OK");
    EXPECT_EQ(WhiteListed("a.example.com"), "");

    // The block lists switched off leave the list stored but unused.
    auto off = Send({JsonOf(J(R"({"action": "save_spam"})")), FormOf("action=enum_dnsb")});
    // A save_spam with no switch members turns the block lists off.
    EXPECT_EQ(off[0].json, kSuccess);
    // The block list is still stored unchanged.
    EXPECT_EQ(off[1].json, r[8].json);
    // Only the block lists left the restrictions; the white list check stays.
    EXPECT_EQ(Postconf("smtpd_recipient_restrictions"),
              std::string(kBaseRestrictions) + ", check_sender_access hash:" + WhitePath());
}

TEST_F(SpamFilterTest, RefusedValuesLeaveEveryFileAsItWas)
{
    auto seed = Send({JsonOf(J(R"({"action": "save_spam", "dnsb_enable": true})")),
                      JsonOf(Body("add_dnsb", {{"server", "zen.example.org"}})),
                      JsonOf(Body("add_white_list", {{"server", "ok.example.com"}}))});
    for (const auto &resp : seed)
        ASSERT_EQ(resp.json, kSuccess) << resp.body;
    // Snapshot of every package file, compared whole after the refusals.
    const auto before = PackageFiles();
    // Values with a comma, a space, a newline, a map type, an empty text, a leading hyphen, an
    // empty label, and a second map line.
    const std::vector<std::string> bad = {
        "zen.example.org, permit",
        "zen.example.org permit",
        "x.org,permit_mynetworks",
        "x.org\nrelayhost = [evil.example.com]",
        "hash:/etc/passwd",
        "",
        "-x.example.org",
        "a..example.org",
        "x.example.org OK\nevil.example.com",
    };
    std::vector<HttpRequest> requests;
    for (const std::string &b : bad) {
        // Each bad value is tried four ways: adding and editing for the block lists and for the
        // white list.
        Json::Value add = Body("add_dnsb", {{"type", "RHSBL"}});
        add["server"] = b;
        // The edit targets zen.example.org as RBL, which exists, so only the new value can be
        // refused.
        Json::Value edit = Body("edit_dnsb", {{"orgServer", "zen.example.org"}, {"orgType", "RBL"}});
        edit["newServer"] = b;
        Json::Value white = Body("add_white_list", {});
        white["server"] = b;
        Json::Value whiteEdit = Body("edit_white_list", {{"orgServer", "ok.example.com"}});
        whiteEdit["newServer"] = b;
        for (const Json::Value &v : {add, edit, white, whiteEdit})
            requests.push_back(JsonOf(v));
    }
    // White list senders that are not plain addresses: two @ signs, a space, a quoted local part,
    // an empty domain, an empty local part.
    for (const char *b : {"a@b@example.com", "x y@example.com", "\"q\"@example.com", "user@", "@example.com"}) {
        Json::Value white = Body("add_white_list", {});
        white["server"] = b;
        requests.push_back(JsonOf(white));
    }
    auto r = Send(requests);
    for (size_t i = 0; i < r.size(); ++i) {
        // The trace names the request body; value_or gives an empty text when the request has
        // none.
        SCOPED_TRACE(requests[i].body.value_or(""));
        EXPECT_EQ(r[i].json, kSystemError) << r[i].body;
        EXPECT_THAT(r[i].syslog, Contains(HasSubstr("spamFilter change refused")));
    }
    // Nothing in the package changed, not even by one refused request.
    EXPECT_EQ(PackageFiles(), before);
}

TEST_F(SpamFilterTest, AMissingPackageAnswersTheSystemError)
{
    Run({"rm", "-rf", kPackage});
    auto r = Send({FormOf("action=load_spam"), FormOf("action=enum_dnsb"), FormOf("action=enum_white_list"),
                   JsonOf(J(R"({"action": "save_spam"})")), JsonOf(Body("add_dnsb", {{"server", "a.example"}})),
                   JsonOf(WhiteList({}))});
    // The load actions and save_spam log "spam filter load fail", while add_dnsb and
    // del_white_list log "spamFilter load fail".
    const char *lines[] = {"spam filter load fail", "spam filter load fail", "spam filter load fail",
                           "spam filter load fail", "spamFilter load fail", "spamFilter load fail"};
    for (size_t i = 0; i < r.size(); ++i) {
        EXPECT_EQ(r[i].json, kSystemError) << r[i].body;
        EXPECT_THAT(r[i].syslog, Contains(HasSubstr(lines[i])));
    }
}

}  // namespace
}  // namespace tavo::test
