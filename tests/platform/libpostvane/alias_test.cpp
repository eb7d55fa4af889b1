/*
 * Exercises the Alias class against a package folder laid out by PackageTest, with the real
 * postalias linked in as the package's own. Each test loads the stored aliases, changes them
 * through addMember, delMember, changeAliasName or delAlias, saves, and then reads them back
 * twice: through a fresh Alias and through postalias queries on the compiled table. Calls follow
 * the order load, edits, save, and a second Alias object sees only what save wrote. Refusals are
 * checked by snapshotting the package files before and comparing after. A postalias script that
 * exits 1 shows that a failed compile leaves the files as they were, and group members are checked
 * in a sandbox whose /etc/group has two groups added.
 */
#include "libpostvane/alias.h"

#include <gtest/gtest.h>

#include "harness/sandbox_test.h"
#include "package_fixture.h"

namespace {

using pvtest::Capture;
using pvtest::Quote;
using Members = std::vector<MemberInfo>;
using Names = std::vector<std::string>;
using tavo::harness::Result;

// Every test here needs a main.cf in the package folder, because postalias is always run with -c
// pointing at that folder.
class AliasTest : public pvtest::PackageTest {
protected:
    void SetUp() override
    {
        // The base SetUp must run first: it creates etc/postfix and points PostvanePackage at the
        // temporary root that Write and Path resolve against.
        PackageTest::SetUp();
        Write("etc/postfix/main.cf", "myhostname = mail.example.com\n");
    }
    // Postfix's answer for an alias from the compiled table ("" when none).
    std::string Lookup(const std::string &name)
    {
        // The expected strings compare the right-hand side of the compiled entry, so they also fix
        // the separators and the member order that save writes.
        return Capture("postalias -c " + Quote(Path("etc/postfix")) + " -q " + Quote(name) + " " +
                       Quote(Path("etc/postfix/aliases")));
    }
    // A fresh Alias is used so the result reflects only the last save, not the in-memory state of
    // the object under test. EXPECT is used instead of ASSERT because ASSERT_* cannot be used in a
    // function that returns a value.
    Members StoredMembers(const std::string &name)
    {
        Alias a;
        Members m;
        EXPECT_EQ(a.load(), 0);
        EXPECT_EQ(a.loadMember(name, m), 0);
        return m;
    }
    // The alias "sales" with its one member alice, stored.
    void StoreSalesWithAlice()
    {
        // ASSERT_* here returns only from this helper, which is why callers wrap it in
        // ASSERT_NO_FATAL_FAILURE.
        Alias seed;
        ASSERT_EQ(seed.load(), 0);
        ASSERT_EQ(seed.addMember("sales", {{"alice", USER}}), 0);
        ASSERT_EQ(seed.save(), 0);
    }
};

// Adding to an existing alias appends only the members not yet present, comparing names without
// regard to case, so ALICE is skipped and only dave is added. An alias with no members is stored
// and listed, but postalias has no entry for it.
TEST_F(AliasTest, MembersRoundTripAndReachPostfixsTable)
{
    Alias a;
    ASSERT_EQ(a.load(), 0);
    EXPECT_TRUE(a.getAliasNameList().empty());
    Members sales = {{"alice", USER}, {"support", ALIAS}, {"bob@example.org", EXTADDR}};
    ASSERT_EQ(a.addMember("sales", sales), 0);
    ASSERT_EQ(a.addMember("support", {{"carol", USER}}), 0);
    ASSERT_EQ(a.addMember("sales", {{"ALICE", USER}, {"dave", USER}}), 0);  // alice is there already
    ASSERT_EQ(a.addMember("empty", {}), 0);
    ASSERT_EQ(a.save(), 0);

    Alias b;
    ASSERT_EQ(b.load(), 0);
    // getAliasNameList keeps the order in which aliases were first added; it does not sort them.
    EXPECT_EQ(b.getAliasNameList(), (Names{"sales", "support", "empty"}));
    EXPECT_EQ(StoredMembers("sales"), (Members{{"alice", USER}, {"support", ALIAS}, {"bob@example.org", EXTADDR},
                                               {"dave", USER}}));
    EXPECT_TRUE(StoredMembers("empty").empty());
    Members none;
    EXPECT_EQ(b.loadMember("nosuch", none), -1);

    // The compiled table lists the members sorted by name and without their types, while the
    // stored list keeps insertion order (alice, support, bob, dave) and the types.
    EXPECT_EQ(Lookup("sales"), "alice, bob@example.org, dave, support");
    EXPECT_EQ(Lookup("support"), "carol");
    EXPECT_EQ(Lookup("empty"), "");  // nothing to deliver to: left out
    EXPECT_EQ(Mode("etc/postfix/aliases.db"), 0644u);
}

// A rename also rewrites ALIAS members that name the old alias, so all's member team becomes crew.
// delMember matches name and type together: bob as GROUP and the unknown zed are ignored without
// error, but an unknown alias fails the call. delAlias skips names it does not know.
TEST_F(AliasTest, RenameDeleteAndMemberRemoval)
{
    Alias a;
    ASSERT_EQ(a.load(), 0);
    ASSERT_EQ(a.addMember("team", {{"alice", USER}, {"bob", USER}}), 0);
    ASSERT_EQ(a.addMember("all", {{"team", ALIAS}, {"x@example.com", EXTADDR}}), 0);
    ASSERT_EQ(a.addMember("old", {{"carol", USER}}), 0);
    ASSERT_EQ(a.save(), 0);

    Alias b;
    ASSERT_EQ(b.load(), 0);
    EXPECT_EQ(b.changeAliasName("team", "crew"), 0);  // members naming it follow
    EXPECT_EQ(b.changeAliasName("crew", "all"), -1);  // taken
    EXPECT_EQ(b.changeAliasName("nosuch", "fresh"), -1);
    // A space in the new name is refused by the same name rule that addMember applies.
    EXPECT_EQ(b.changeAliasName("crew", "bad name"), -1);
    EXPECT_EQ(b.delMember("crew", {{"bob", USER}, {"bob", GROUP}, {"zed", USER}}), 0);
    EXPECT_EQ(b.delMember("nosuch", {{"bob", USER}}), -1);
    EXPECT_EQ(b.delAlias({"old", "nosuch"}), 0);
    ASSERT_EQ(b.save(), 0);

    EXPECT_EQ(StoredMembers("crew"), (Members{{"alice", USER}}));
    EXPECT_EQ(StoredMembers("all"), (Members{{"crew", ALIAS}, {"x@example.com", EXTADDR}}));
    EXPECT_EQ(Lookup("crew"), "alice");
    EXPECT_EQ(Lookup("all"), "crew, x@example.com");
    EXPECT_EQ(Lookup("team"), "");
    EXPECT_EQ(Lookup("old"), "");
}

// Each case pairs a valid member, bob, with one bad item, so the -1 and bob's absence afterwards
// show that the whole call is refused, not applied in part. The bad alias names contain a space, a
// newline, a colon, are empty, or start with a dash. The bad members are pipes, paths, include
// directives, commas or newlines in names, an @ in a USER, malformed EXTADDR addresses, a space in
// a GROUP, and a type outside the enum.
TEST_F(AliasTest, RefusedNamesAndMembersChangeNothing)
{
    ASSERT_NO_FATAL_FAILURE(StoreSalesWithAlice());
    const auto before = Snapshot();
    struct Case {
        const char *alias;
        MemberInfo member;
    };
    const Case cases[] = {
        {"bad name", {"alice", USER}},
        {"sales\nroot", {"alice", USER}},
        {"sales: evil", {"alice", USER}},
        {"", {"alice", USER}},
        {"-x", {"alice", USER}},
        {"sales", {"|/bin/sh -c evil", EXTADDR}},
        {"sales", {"|/bin/sh", USER}},
        {"sales", {"/etc/passwd", USER}},
        {"sales", {":include:/etc/x", USER}},
        {"sales", {"a, b", USER}},
        {"sales", {"a\nroot: |x", USER}},
        {"sales", {"evil@example.com", USER}},
        {"sales", {"no-at-sign", EXTADDR}},
        {"sales", {"a@b@c.com", EXTADDR}},
        {"sales", {"\"x\"@example.com", EXTADDR}},
        {"sales", {"x@example..com", EXTADDR}},
        {"sales", {"staff wheel", GROUP}},
        {"sales", {"alice", static_cast<MemberType>(7)}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.alias) + " <- " + c.member.strName);
        Alias a;
        ASSERT_EQ(a.load(), 0);
        EXPECT_EQ(a.addMember(c.alias, {{"bob", USER}, c.member}), -1);
        EXPECT_EQ(StoredMembers("sales"), (Members{{"alice", USER}}));
        // A save after the refusal must still succeed and leave both the package's aliases.conf
        // and Postfix's source aliases byte for byte as before.
        EXPECT_EQ(a.save(), 0);  // nothing left to change
        EXPECT_EQ(Lookup("sales"), "alice");
        auto after = Snapshot();
        EXPECT_EQ(after.at("etc/postvane/aliases.conf"), before.at("etc/postvane/aliases.conf"));
        EXPECT_EQ(after.at("etc/postfix/aliases"), before.at("etc/postfix/aliases"));
    }
}

// When postalias fails, save must return -1 and leave every package file unchanged. Snapshot skips
// sbin, so swapping the tool does not itself count as a change.
TEST_F(AliasTest, ATableThatPostaliasRefusesReplacesNothing)
{
    ASSERT_NO_FATAL_FAILURE(StoreSalesWithAlice());
    const auto before = Snapshot();
    // The entry is a symlink to /usr/sbin/postalias; writing through it without removing it first
    // would overwrite the real tool.
    std::filesystem::remove(root_ / "sbin/postalias");
    Write("sbin/postalias", "#!/bin/sh\nexit 1\n");
    // The script must be executable, or save would fail for a different reason.
    std::filesystem::permissions(root_ / "sbin/postalias", std::filesystem::perms::owner_all);
    Alias a;
    ASSERT_EQ(a.load(), 0);
    ASSERT_EQ(a.addMember("sales", {{"bob", USER}}), 0);
    EXPECT_EQ(a.save(), -1);
    EXPECT_EQ(Snapshot(), before);
}

// Groups are expanded from the account database as it is at save time.
TEST_F(SandboxTest, AliasGroupsStandForTheirMembers)
{
    // The host's groups (Postfix's own among them) and two of the test's.
    WriteFile("/etc/group", tavo_test::ReadFile("/etc/group") + "mailstaff:x:5050:alice,bob\nmailempty:x:5051:\n");
    // SandboxTest provides no package root, so the folder with main.cf and the postalias link is
    // built here under /var/packages/Postvane/target.
    MakeDir("/var/packages/Postvane/target/etc/postfix");
    WriteFile("/var/packages/Postvane/target/etc/postfix/main.cf", "myhostname = mail.example.com\n");
    MakeSymlink("/var/packages/Postvane/target/sbin/postalias", "/usr/sbin/postalias");
    // Inside the sandbox the edited /etc/group is the one in effect. GROUP members are expanded to
    // the group's users at save, and bob, who is listed both through mailstaff and directly,
    // appears once. An empty group and an unknown group give no users, so that alias is left out
    // of the table.
    Result r = InSandbox([] {
        Alias a;
        ASSERT_EQ(a.load(), 0);
        ASSERT_EQ(a.addMember("staff-all", {{"mailstaff", GROUP}, {"bob", USER}, {"carol", USER}}), 0);
        ASSERT_EQ(a.addMember("nobody-here", {{"mailempty", GROUP}, {"nosuchgroup", GROUP}}), 0);
        ASSERT_EQ(a.save(), 0);
        EXPECT_EQ(Capture("postalias -c /var/packages/Postvane/target/etc/postfix -q staff-all "
                          "/var/packages/Postvane/target/etc/postfix/aliases"),
                  "alice, bob, carol");
        EXPECT_EQ(Capture("postalias -c /var/packages/Postvane/target/etc/postfix -q nobody-here "
                          "/var/packages/Postvane/target/etc/postfix/aliases"),
                  "");
    });
    // The lambda's outcome reaches the test only through r; a non-zero status fails here and shows
    // r.err.
    EXPECT_EQ(r.status, 0) << r.err;
}

}  // namespace
