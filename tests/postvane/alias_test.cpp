// Aliases and their members through lighttpd and curl: the list with its
// member summary, the member picker with account status, the changes, and
// Postfix's own reading of the aliases table.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "harness/host_util.h"
#include "mail_package_fixture.h"

namespace tavo::test {
namespace {

using ::testing::Contains;
using ::testing::HasSubstr;

// The answer when a new or renamed alias takes a name that already exists.
const Json::Value kConflict = J(R"({"errinfo": {"sec": "error", "key": "alias_conflict"}, "success": false})");

// The member of an "apply_alias_info" request.
Json::Value Member(const char *name, int type, bool join = true)
{
    // Types used by these tests: 0 is an account, 1 a group, 2 an alias, 3 an external address.
    // With is_join false, the member is removed instead of added.
    Json::Value m(Json::objectValue);
    m["name"] = name;
    m["type"] = type;
    m["is_join"] = join;
    return m;
}

// An empty org creates alias, an org equal to alias edits it, and any other org is renamed to
// alias before the members are applied.
Json::Value Apply(const char *alias, const char *org, std::vector<Json::Value> members)
{
    Json::Value v(Json::objectValue);
    v["action"] = "apply_alias_info";
    v["aliasname"] = alias;
    v["orgalias"] = org;
    v["member"] = Json::Value(Json::arrayValue);
    for (Json::Value &m : members)
        v["member"].append(std::move(m));
    return v;
}

// Deletes the named aliases in one request; names that are not stored are accepted.
Json::Value Delete(std::vector<const char *> names)
{
    Json::Value v(Json::objectValue);
    v["action"] = "alias_del";
    v["alias"] = Json::Value(Json::arrayValue);
    for (const char *n : names)
        v["alias"].append(n);
    return v;
}

class AliasTest : public MailPackageTest {
protected:
    void SetUp() override
    {
        MailPackageTest::SetUp();
        if (IsSkipped())
            return;
        // The login accounts plus a user whose name mail cannot use, and
        // groups with usable, expired and no members. Only "users",
        // "administrators" and groups above gid 65535 are offered.
        WriteAccounts({{"root", 0, 0},
                       {"admin", 1024, 100},
                       {"alice", 1026, 100, "-1"},
                       {"bob", 1027, 100, "-1"},
                       {"old", 1029, 100, std::to_string(tavo_test::LocalDayNumber() - 1)},
                       {"j\xC3\xB6rg", 1033, 100},
                       {"DOM\\carol", 200001, 200001}},
                      "root:x:0:\n"
                      "users:x:100:\n"
                      "administrators:x:101:admin\n"
                      "hidden:x:500:alice\n"
                      "mailteam:x:65537:alice,bob\n"
                      "empty:x:65538:\n"
                      "latecomers:x:65539:alice,old\n");
        // AddPostfixAccounts is called after the accounts are written.
        AddPostfixAccounts();
    }
    // Postfix's own reading of the aliases table for one name; empty when the name is not there.
    std::string Alias(const std::string &name) { return Lookup("postalias", name, "aliases"); }
    // sales: alice, the group mailteam, the alias support and an external
    // address; support: bob.
    void StoreSalesAndSupport()
    {
        // Both requests go in one Send. Each must succeed, and the ASSERT inside makes callers
        // wrap this in ASSERT_NO_FATAL_FAILURE.
        auto r = Send({JsonOf(Apply("support", "", {Member("bob", 0)})),
                       JsonOf(Apply("sales", "", {Member("alice", 0), Member("mailteam", 1), Member("support", 2),
                                                  Member("x@example.org", 3)}))});
        for (const auto &resp : r)
            ASSERT_EQ(resp.json, kSuccess) << resp.body;
    }
};

TEST_F(AliasTest, OnlyAdministratorsReachTheAliasActions)
{
    // Each entry is a factory, so the same request can be built for every caller's login.
    auto form = [](std::string query) { return [query](const Login &l) { return Form(l, query); }; };
    auto json = [](Json::Value body) {
        return [body](const Login &l) { return JsonRequest(l, body.toStyledString()); };
    };
    auto admin = SendAsEveryCaller({
        form("action=alias_enum&limit=5"),
        form("action=alias_mem_enum&limit=1"),
        form("action=load_extaddr&aliasname=team"),
        json(Apply("team", "", {Member("bob", 0)})),
        json(Delete({"team"})),
    });
    // These are the administrator's answers, one per request, in order.
    ASSERT_EQ(admin.size(), 5u);
    EXPECT_EQ(admin[0].json, J(R"({"items": [], "total": 0, "success": true})")) << admin[0].body;
    // The picker offers five accounts (admin, alice, bob, jörg, old), so limit 1 shows only admin;
    // root and the domain account are not offered.
    EXPECT_EQ(admin[1].json, J(R"({"items": [{"name": "admin", "is_join": false, "status": 1}],
                                   "joined_num": 0, "total": 5, "success": true})"))
        << admin[1].body;
    // team does not exist yet when this answer is made; the next request creates it.
    EXPECT_EQ(admin[2].json, J(R"({"success": false})")) << admin[2].body;
    EXPECT_EQ(admin[3].json, kSuccess) << admin[3].body;
    EXPECT_EQ(admin[4].json, kSuccess) << admin[4].body;
    // Only the administrator's changes landed: created, then deleted.
    EXPECT_EQ(Alias("team"), "");
}

TEST_F(AliasTest, AliasesAreCreatedListedAndSearched)
{
    ASSERT_NO_FATAL_FAILURE(StoreSalesAndSupport());
    auto r = Send({
        JsonOf(Apply("SALES", "", {Member("bob", 0)})),           // 0: taken, letter case aside
        JsonOf(Apply("support", "sales", {})),                    // 1: rename to a taken name
        FormOf("action=alias_enum&limit=10"),                     // 2
        FormOf("action=alias_enum&query=MAILTEAM&limit=10"),      // 3: only a member matches
        FormOf("action=alias_enum&query=Port"),                   // 4: default limit 0
        FormOf("action=alias_enum&start=1&limit=1"),              // 5
        FormOf("action=alias_enum&start=-5&limit=99999999999"),   // 6
        FormOf("action=alias_enum&start=4294967296&limit=4294967297"),  // 7: no 32-bit wrap
        FormOf("action=load_extaddr&aliasname=sales"),            // 8
        FormOf("action=load_extaddr&aliasname=support"),          // 9
        FormOf("action=load_extaddr&aliasname=nosuch"),           // 10
    });
    ASSERT_EQ(r.size(), 11u);
    // Both answers are conflicts: "SALES" matches "sales" when letter case is ignored, and support
    // cannot be renamed onto sales.
    EXPECT_EQ(r[0].json, kConflict) << r[0].body;
    EXPECT_EQ(r[1].json, kConflict) << r[1].body;
    const Json::Value support = J(R"({"alias_name": "support", "alias_member": "bob"})");
    // The summary joins members with ", ". Accounts and addresses are plain text, while groups and
    // aliases are wrapped in font tags of two different colors.
    const Json::Value sales = J(R"({"alias_name": "sales", "alias_member":
        "alice, <font color=#115ba6>mailteam</font>, <font color=#7a3d99>support</font>, x@example.org"})");
    Json::Value both(Json::objectValue);
    both["items"].append(support);
    both["items"].append(sales);
    both["total"] = 2;
    both["success"] = true;
    EXPECT_EQ(r[2].json, both) << r[2].body;
    // A negative start and an oversized limit give the same full list as r[2].
    EXPECT_EQ(r[6].json, both) << r[6].body;
    Json::Value onlySales = J(R"({"total": 1, "success": true})");
    onlySales["items"].append(sales);
    // The query also matches member names, ignoring case, so sales is found through mailteam.
    EXPECT_EQ(r[3].json, onlySales) << r[3].body;
    // "support" by name and "sales" by its member support.
    EXPECT_EQ(r[4].json, J(R"({"items": [], "total": 2, "success": true})")) << r[4].body;
    Json::Value second = J(R"({"total": 2, "success": true})");
    second["items"].append(sales);
    // Start 1 with limit 1 returns only the second alias, while total still counts both.
    EXPECT_EQ(r[5].json, second) << r[5].body;
    EXPECT_EQ(r[7].json, J(R"({"items": [], "total": 2, "success": true})")) << r[7].body;
    EXPECT_EQ(r[8].json, J(R"({"ext_addr": "x@example.org", "success": true})")) << r[8].body;
    // An alias without external addresses answers an empty string.
    EXPECT_EQ(r[9].json, J(R"({"ext_addr": "", "success": true})")) << r[9].body;
    EXPECT_EQ(r[10].json, J(R"({"success": false})")) << r[10].body;
    EXPECT_THAT(r[10].syslog, Contains(HasSubstr("Fail to load member")));

    // Postfix delivers a group to its members and an alias through itself.
    EXPECT_EQ(Alias("sales"), "alice, bob, support, x@example.org");
    EXPECT_EQ(Alias("support"), "bob");
}

TEST_F(AliasTest, RenameChangeMembersAndDelete)
{
    ASSERT_NO_FATAL_FAILURE(StoreSalesAndSupport());
    auto r = Send({
        JsonOf(Apply("team", "sales", {Member("alice", 0, false), Member("mailteam", 1, false),
                                       Member("y@example.org", 3), Member("z@example.org", 3)})),  // 0
        JsonOf(Apply("Support", "support", {})),                                             // 1: case only
        JsonOf(Apply("team", "team", {Member("x@example.org", 3, false)})),                  // 2: no conflict check
        JsonOf(Apply("fresh", "", {})),                                                      // 3: creates nothing
        FormOf("action=alias_enum&limit=10"),                                                // 4
        FormOf("action=load_extaddr&aliasname=TEAM"),                                        // 5
    });
    ASSERT_EQ(r.size(), 6u);
    for (int i : {0, 1, 2, 3})
        EXPECT_EQ(r[i].json, kSuccess) << i << r[i].body;
    // team's member follows support's rename to "Support", and aliases are listed by name.
    EXPECT_EQ(r[4].json, J(R"({"items": [{"alias_name": "Support", "alias_member": "bob"},
        {"alias_name": "team", "alias_member": "<font color=#7a3d99>Support</font>, y@example.org, z@example.org"}],
        "total": 2, "success": true})"))
        << r[4].body;
    // External addresses are joined with a bare comma, and the TEAM lookup ignores case.
    EXPECT_EQ(r[5].json, J(R"({"ext_addr": "y@example.org,z@example.org", "success": true})")) << r[5].body;
    EXPECT_EQ(Alias("team"), "Support, y@example.org, z@example.org");
    // Postfix still finds the renamed alias under the old lower-case name.
    EXPECT_EQ(Alias("support"), "bob");
    EXPECT_EQ(Alias("sales"), "");

    // Missing names and an empty list are both answered with success.
    auto d = Send({JsonOf(Delete({"team", "nosuch"})), JsonOf(Delete({})), FormOf("action=alias_enum&limit=10")});
    EXPECT_EQ(d[0].json, kSuccess) << d[0].body;
    EXPECT_EQ(d[1].json, kSuccess) << d[1].body;
    EXPECT_EQ(d[2].json, J(R"({"items": [{"alias_name": "Support", "alias_member": "bob"}], "total": 1,
                               "success": true})"))
        << d[2].body;
    EXPECT_EQ(Alias("team"), "");
}

TEST_F(AliasTest, RefusedChangesLeaveEveryFileAsItWas)
{
    ASSERT_NO_FATAL_FAILURE(StoreSalesAndSupport());
    // Every package file is recorded here, so each refused request below can be shown to leave no
    // trace.
    const auto before = PackageFiles();
    struct Case {
        const char *name;
        Json::Value request;
        const char *logged;
    };
    // Pipes, paths, include lines, line breaks, commas and addresses given as accounts are refused
    // as members, and the same characters are refused in alias names. The "rename, then a refused
    // member" case shows that the rename is dropped too when a later step fails.
    const std::vector<Case> cases = {
        {"pipe member", Apply("sales", "sales", {Member("bob", 0), Member("|/bin/sh -c evil", 3)}),
         "Fail to add member"},
        {"file member", Apply("sales", "sales", {Member("/etc/passwd", 0)}), "Fail to add member"},
        {"include member", Apply("sales", "sales", {Member(":include:/etc/x", 0)}), "Fail to add member"},
        {"member with a newline", Apply("sales", "sales", {Member("bob\nroot: |x", 0)}), "Fail to add member"},
        {"two members in one", Apply("sales", "sales", {Member("bob, root", 0)}), "Fail to add member"},
        {"address as user", Apply("sales", "sales", {Member("evil@example.com", 0)}), "Fail to add member"},
        {"member type out of range", Apply("sales", "sales", {Member("bob", 9)}), "Invalid member type"},
        {"new alias name with a newline", Apply("new\nroot", "", {Member("bob", 0)}), "Fail to add member"},
        {"new alias name with a colon", Apply("x: |cmd", "", {Member("bob", 0)}), "Fail to add member"},
        {"rename to an invalid name", Apply("bad name", "sales", {}), "Fail to rename alias sales"},
        {"rename of a missing alias", Apply("fresh", "gone", {Member("bob", 0)}), "Fail to rename alias gone"},
        {"rename, then a refused member", Apply("fresh", "sales", {Member("|x", 3)}), "Fail to add member"},
        {"removal from a missing alias", Apply("ghost", "", {Member("bob", 0, false)}), "Fail to delete member"},
    };
    std::vector<HttpRequest> requests;
    for (const Case &c : cases)
        requests.push_back(JsonOf(c.request));
    auto r = Send(requests);
    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        // Each refusal is answered with the generic system error; the syslog tells the cases
        // apart.
        EXPECT_EQ(r[i].json, kSystemError) << r[i].body;
        EXPECT_THAT(r[i].syslog, Contains(HasSubstr(cases[i].logged)));
    }
    EXPECT_EQ(PackageFiles(), before);
    EXPECT_EQ(Alias("sales"), "alice, bob, support, x@example.org");
}

TEST_F(AliasTest, SummaryNamesAreEscaped)
{
    // A stored table edited by hand: names that are markup stay text.
    WriteFile(std::string(kPackage) + "/etc/postvane/aliases.conf",
              "name=odd\nuser=<b>bold</b>\ngroup=a&b\nalias=\"q\"\nextaddr=x'y@example.org\n", 0600);
    auto r = Send(FormOf("action=alias_enum&limit=1"));
    // <, >, &, " and ' in stored names become entities, while the font tags added by the summary
    // stay markup.
    EXPECT_EQ(r.json, J(R"({"items": [{"alias_name": "odd", "alias_member":
        "&lt;b&gt;bold&lt;/b&gt;, <font color=#115ba6>a&amp;b</font>, <font color=#7a3d99>&quot;q&quot;</font>, x&#39;y@example.org"}],
        "total": 1, "success": true})"))
        << r.body;
}

TEST_F(AliasTest, MemberPickerShowsAccountStatusAndJoinedMembers)
{
    ASSERT_NO_FATAL_FAILURE(StoreSalesAndSupport());
    auto r = Send({
        FormOf("action=alias_mem_enum&actionop=edit&aliasname=sales&limit=10"),                      // 0
        FormOf("action=alias_mem_enum&actionop=edit&aliasname=sales&rolefilter=localgrp&limit=10"),  // 1
        FormOf("action=alias_mem_enum&actionop=edit&aliasname=sales&rolefilter=alias&limit=10"),     // 2
        FormOf("action=alias_mem_enum&aliasname=SALES&rolefilter=alias&limit=10"),                  // 3
        FormOf("action=alias_mem_enum&query=O&start=1&limit=5"),                                     // 4
        FormOf("action=alias_mem_enum&query=%C3%B6&limit=5"),                                        // 5
        FormOf("action=alias_mem_enum&actionop=edit&aliasname=nosuch&limit=5"),                      // 6
        FormOf("action=alias_mem_enum&rolefilter=localgrp&query=team&start=-1&limit=-1"),            // 7
    });
    ASSERT_EQ(r.size(), 8u);
    // Accounts are sorted by name. alice is joined, and joined_num counts all four members of
    // sales, not only the accounts.
    EXPECT_EQ(r[0].json, J(R"({"items": [
        {"name": "admin", "is_join": false, "status": 1},
        {"name": "alice", "is_join": true, "status": 1},
        {"name": "bob", "is_join": false, "status": 1},
        {"name": "j\u00f6rg", "is_join": false, "status": 3},
        {"name": "old", "is_join": false, "status": 2}],
        "joined_num": 4, "total": 5, "success": true})"))
        << r[0].body;
    // hidden (gid 500) is left out because only users, administrators and groups above gid 65535
    // are offered.
    EXPECT_EQ(r[1].json, J(R"({"items": [
        {"name": "administrators", "is_join": false, "status": 1},
        {"name": "empty", "is_join": false, "status": 1},
        {"name": "latecomers", "is_join": false, "status": 4},
        {"name": "mailteam", "is_join": true, "status": 1},
        {"name": "users", "is_join": false, "status": 4}],
        "joined_num": 4, "total": 5, "success": true})"))
        << r[1].body;
    // With aliasname=sales, sales itself is not offered, so support is the only alias.
    EXPECT_EQ(r[2].json, J(R"({"items": [{"name": "support", "is_join": true, "status": 1}],
        "joined_num": 4, "total": 1, "success": true})"))
        << r[2].body;
    // Without actionop=edit nothing is marked joined and joined_num is 0. The named alias is still
    // left out, even when written in a different case.
    EXPECT_EQ(r[3].json, J(R"({"items": [{"name": "support", "is_join": false, "status": 1}],
        "joined_num": 0, "total": 1, "success": true})"))
        << r[3].body;
    // bob and old match "O"; jörg's "Ö" is another letter.
    EXPECT_EQ(r[4].json, J(R"({"items": [{"name": "old", "is_join": false, "status": 2}],
        "joined_num": 0, "total": 2, "success": true})"))
        << r[4].body;
    // The percent-encoded query matches only the non-ASCII account name.
    EXPECT_EQ(r[5].json, J(R"({"items": [{"name": "j\u00f6rg", "is_join": false, "status": 3}],
        "joined_num": 0, "total": 1, "success": true})"))
        << r[5].body;
    // Editing an alias that does not exist fails and logs the load failure.
    EXPECT_EQ(r[6].json, J(R"({"success": false})")) << r[6].body;
    EXPECT_THAT(r[6].syslog, Contains(HasSubstr("Fail to load members")));
    // A negative start and limit give no items, but total still counts mailteam as the one match
    // for "team".
    EXPECT_EQ(r[7].json, J(R"({"items": [], "joined_num": 0, "total": 1, "success": true})")) << r[7].body;
}

TEST_F(AliasTest, AMissingPackageAnswersTheFailureOfEachAction)
{
    // Removes the whole package folder, so every action fails when it loads the alias table.
    Run({"rm", "-rf", kPackage});
    auto r = Send({FormOf("action=alias_enum"), FormOf("action=load_extaddr&aliasname=a"),
                   FormOf("action=alias_mem_enum&rolefilter=alias"), JsonOf(Apply("a", "", {Member("bob", 0)})),
                   JsonOf(Delete({"a"}))});
    // Each action answers its failure in its own form: an error key, a bare false, the system
    // error, or a message with a line field.
    EXPECT_EQ(r[0].json, J(R"({"errinfo": {"sec": "error", "key": "error_system"}, "success": false})")) << r[0].body;
    EXPECT_EQ(r[1].json, J(R"({"success": false})")) << r[1].body;
    EXPECT_EQ(r[2].json, J(R"({"success": false})")) << r[2].body;
    EXPECT_THAT(r[2].syslog, Contains(HasSubstr("Fail to enumerate alias")));
    EXPECT_EQ(r[3].json, kSystemError) << r[3].body;
    EXPECT_EQ(r[4].json, J(R"({"errinfo": {"sec": "msg", "key": "error_system", "line": 2046},
                               "success": false})"))
        << r[4].body;
    // Whatever the answer looks like, each request logs the failed load of the alias table.
    for (const auto &resp : r)
        EXPECT_THAT(resp.syslog, Contains(HasSubstr("Fail to load alias info")));
}

}  // namespace
}  // namespace tavo::test
