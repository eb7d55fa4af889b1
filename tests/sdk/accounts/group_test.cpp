// Groups: lookups with their existing members, the listing rules, stores
// (new gids, renames by gid, renewed gids), refusals, and domain groups
// from the name service.
#include <fcntl.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "accounts_fixture.h"
#include "harness/host_util.h"
#include "tavo/err.h"
#include "tavo/group.h"

namespace {

using tavo::test::AccountsTest;
using ::testing::Contains;
using ::testing::HasSubstr;

// Relies on rgszMem ending with a null pointer; an empty group yields an empty vector.
std::vector<std::string> Members(const TAVOGROUP &g)
{
    std::vector<std::string> members;
    for (char **p = g.rgszMem; *p; ++p)
        members.emplace_back(*p);
    return members;
}

// Reads by index up to nItem, so the order of the list is kept.
std::vector<std::string> Names(const TLIBSZLIST *pList)
{
    std::vector<std::string> names;
    for (int i = 0; i < pList->nItem; ++i)
        names.emplace_back(TLIBCSzListGet(pList, i));
    return names;
}

TEST_F(AccountsTest, GroupsAndTheirMembers)
{
    WriteAccounts();
    InSandbox([] {
        PTAVOGROUP pGroup = nullptr;
        // The lookup ignores case: "TEAM" finds the group, and its name comes back as stored, in
        // lower case.
        ASSERT_EQ(TAVOGroupGet("TEAM", &pGroup), 0);
        EXPECT_STREQ(pGroup->szName, "team");
        EXPECT_EQ(pGroup->nGid, 65537);
        EXPECT_EQ(pGroup->authType, AUTH_LOCAL);
        // Only existing members, as stored; groups stay as references.
        EXPECT_EQ(Members(*pGroup), (std::vector<std::string>{"user0001", "user0002", "@other"}));
        ASSERT_EQ(TAVOGroupGet("users", &pGroup), 0);
        EXPECT_EQ(Members(*pGroup), std::vector<std::string>{});
        // A missing group fails and sets ERR_NO_SUCH_GROUP as the thread's error.
        EXPECT_EQ(TAVOGroupGet("nosuch", &pGroup), -1);
        EXPECT_EQ(TLIBCErrGet(), ERR_NO_SUCH_GROUP);
        TAVOGroupFree(pGroup);

        int32_t gid = 0;
        // Case-insensitive lookup here as well: "Mixed" is stored with a capital, and its gid is
        // 70000.
        EXPECT_EQ(TAVOGroupGetGID("Mixed", &gid), 0);
        EXPECT_EQ(gid, 70000);

        PTLIBSZLIST pList = TLIBCSzListAlloc(0);
        // The list starts empty and receives the member names in stored order.
        ASSERT_EQ(TAVOGroupListMember("mixed", &pList), 0);
        EXPECT_EQ(Names(pList), (std::vector<std::string>{"Mixed.Case", "jimbob"}));
        // A member list holding a group cannot be listed as users.
        EXPECT_EQ(TAVOGroupListMember("team", &pList), -1);
        EXPECT_EQ(TLIBCErrGet(), ERR_FORMAT_ERROR);

        // Of the local groups: users, administrators, gid 102 and those
        // above 65535, in the order of their upper-cased names.
        TLIBCSzListRemoveAll(pList);
        ASSERT_EQ(TAVOGroupEnum(&pList, AUTH_LOCAL), 6);
        EXPECT_EQ(Names(pList),
                  (std::vector<std::string>{"administrators", "Mixed", "other", "sys102", "team", "users"}));
        // Enumeration accepts AUTH_LOCAL but rejects AUTH_DOMAIN_USED with ERR_BAD_PARAMETERS.
        EXPECT_EQ(TAVOGroupEnum(&pList, AUTH_DOMAIN_USED), -1);
        EXPECT_EQ(TLIBCErrGet(), ERR_BAD_PARAMETERS);
        TLIBCSzListFree(pList);
    });
}

TEST_F(AccountsTest, GroupStores)
{
    WriteAccounts();
    InSandbox([] {
        // A new group gets the first free gid above 65535.
        const char *members[] = {"bob", "ghost", "JIMBOB", nullptr};
        PTAVOGROUP pGroup = nullptr;
        // Member names are filtered on store: "ghost" is dropped and "JIMBOB" is lower-cased to
        // "jimbob", as shown at the lookup below. The member array must end with nullptr.
        ASSERT_EQ(TAVOGroupAlloc2("crew", -1, members, AUTH_LOCAL, &pGroup), 0);
        ASSERT_EQ(TAVOGroupSet(pGroup), 0);
        TAVOGroupFree(pGroup);
        pGroup = nullptr;
        ASSERT_EQ(TAVOGroupGet("crew", &pGroup), 0);
        // 65536 is free because the fixture's local groups above 65535 start at 65537.
        EXPECT_EQ(pGroup->nGid, 65536);
        EXPECT_EQ(Members(*pGroup), (std::vector<std::string>{"bob", "jimbob"}));
        TAVOGroupFree(pGroup);
        pGroup = nullptr;

        // The gid of another group renames that group.
        ASSERT_EQ(TAVOGroupAlloc2("squad", 65537, nullptr, AUTH_LOCAL, &pGroup), 0);
        ASSERT_EQ(TAVOGroupSet(pGroup), 0);
        TAVOGroupFree(pGroup);
        pGroup = nullptr;
        // After the rename the old name is gone, so the lookup fails.
        EXPECT_EQ(TAVOGroupGet("team", &pGroup), -1);

        // A gid of -1 renews the gid of the group of that name.
        ASSERT_EQ(TAVOGroupGet("sys102", &pGroup), 0);
        // Renewing picks the first free gid above 65535. By now 65536 is crew, 65537 is squad and
        // 65538 is other, so sys102 gets 65539.
        pGroup->nGid = -1;
        ASSERT_EQ(TAVOGroupSet(pGroup), 0);
        TAVOGroupFree(pGroup);
        pGroup = nullptr;

        // Lines keep their places: squad replaces team in place, sys102 keeps its line with the
        // new gid, and the new group crew is appended at the end.
        EXPECT_EQ(tavo_test::ReadFile("/etc/group"), "root:x:0:\nbin:x:2:\nusers:x:100:\nadministrators:x:101:admin\n"
                                          "sys102:x:65539:\nsmmsp:x:209:\nstaff:x:50:user0001\n"
                                          "squad:x:65537:\nother:x:65538:user0003\nMixed:x:70000:Mixed.Case,jimbob\n"
                                          "crew:x:65536:bob,jimbob\n");
        // The description follows the gid to the new name.
        EXPECT_THAT(tavo_test::ReadFile("/etc/group_desc"), HasSubstr("\nsquad:Team of two\n"));
        int32_t gid = 0;
        EXPECT_EQ(TAVOGroupGetGID("sys102", &gid), 0);
        EXPECT_EQ(gid, 65539);
    });
}

TEST_F(AccountsTest, RefusedGroupStores)
{
    WriteAccounts();
    // Snapshot of the group file, taken before any refused store.
    const std::string group = GroupText();
    tavo::harness::Result r = InSandbox([&group] {
        struct {
            const char *name;
            int32_t gid;
            TAVOERR err;
        } cases[] = {
            {"DOM\\admins", -1, ERR_AUTH_TYPE},
            {"ops@ldap", -1, ERR_AUTH_TYPE},
            {"other", 65537, ERR_GROUP_EXISTS},  // team renamed onto other
            {"a:b", -1, ERR_INVALID_GROUPNAME},
            {"", -1, ERR_INVALID_GROUPNAME},
        };
        for (const auto &c : cases) {
            SCOPED_TRACE(c.name);
            PTAVOGROUP pGroup = nullptr;
            // Allocation does not validate; only TAVOGroupSet refuses, so each refusal is checked
            // there.
            ASSERT_EQ(TAVOGroupAlloc2(c.name, c.gid, nullptr, AUTH_LOCAL, &pGroup), 0);
            EXPECT_EQ(TAVOGroupSet(pGroup), -1);
            EXPECT_EQ(TLIBCErrGet(), c.err);
            TAVOGroupFree(pGroup);
            // Every refused store must leave /etc/group exactly as it was.
            EXPECT_EQ(tavo_test::ReadFile("/etc/group"), group);
        }
    });
    // A name with a domain prefix is logged as not local before it is refused.
    EXPECT_THAT(r.syslog, Contains(HasSubstr("Cannot set not-local group. group name=[DOM\\admins]")));
}

TEST_F(AccountsTest, DomainGroupsComeFromTheNameService)
{
    WriteAccounts();
    // Adding extrausers to the group line makes the second file a group source.
    WriteFile("/etc/nsswitch.conf", "passwd: files extrausers\ngroup: files extrausers\nshadow: files\n");
    WriteFile("/var/lib/extrausers/group", "DOM\\staff:x:200000:DOM\\alice,DOM\\bob\n");
    InSandbox([] {
        PTAVOGROUP pGroup = nullptr;
        // A group found only in the name service comes back as AUTH_DOMAIN, with gid and members
        // as that file gives them.
        ASSERT_EQ(TAVOGroupGet("DOM\\staff", &pGroup), 0);
        EXPECT_EQ(pGroup->nGid, 200000);
        EXPECT_EQ(pGroup->authType, AUTH_DOMAIN);
        EXPECT_EQ(Members(*pGroup), (std::vector<std::string>{"DOM\\alice", "DOM\\bob"}));
        // A missing domain group fails with the same error as a missing local one.
        EXPECT_EQ(TAVOGroupGet("DOM\\nosuch", &pGroup), -1);
        EXPECT_EQ(TLIBCErrGet(), ERR_NO_SUCH_GROUP);
        TAVOGroupFree(pGroup);
    });
}

}  // namespace
