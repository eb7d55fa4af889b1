// Listing users: which local users are listed, in which order, the guest
// switch, domain users of share permissions, the list of users with ids,
// and lists of valid names.
#include <fcntl.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "accounts_fixture.h"
#include "tavo/err.h"
#include "tavo/group.h"
#include "tavo/user.h"

namespace {

using tavo::test::AccountsTest;
using tavo::test::FixtureUser;

std::vector<std::string> Names(const TLIBSZLIST *pList)
{
    std::vector<std::string> names;
    for (int i = 0; i < pList->nItem; ++i)
        names.emplace_back(TLIBCSzListGet(pList, i));
    return names;
}

std::string Upper(std::string s)
{
    for (char &c : s)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

// The local users that must be listed, in the order of their upper-cased
// names.
std::vector<std::string> ListedUsers(const std::vector<FixtureUser> &users, bool guest)
{
    std::vector<std::string> names;
    for (const FixtureUser &u : users)
        if ((u.uid >= 1024 || u.uid == 1022) && (guest || u.uid != 1025))
            names.push_back(u.name);
    std::sort(names.begin(), names.end(), [](const std::string &a, const std::string &b) { return Upper(a) < Upper(b); });
    return names;
}

TEST_F(AccountsTest, LocalUsersAreListedByTheirRules)
{
    WriteAccounts();
    InSandbox([this] {
        PTLIBSZLIST pList = TLIBCSzListAlloc(0);
        // Existing entries stay; the count is of those appended.
        TLIBCSzListPush(&pList, "already");
        const std::vector<std::string> want = ListedUsers(users_, true);
        ASSERT_EQ(TAVOUserEnum(&pList, AUTH_LOCAL), static_cast<int>(want.size()));
        std::vector<std::string> got = Names(pList);
        ASSERT_EQ(got.front(), "already");
        got.erase(got.begin());
        EXPECT_EQ(got, want);
        // uid 1022 is listed, uid 1000 and the system accounts are not.
        EXPECT_THAT(got, testing::Contains("renewme"));
        EXPECT_THAT(got, testing::Not(testing::Contains("olduser")));
        EXPECT_THAT(got, testing::Not(testing::Contains("root")));

        // The members of "users" are the same names.
        PTLIBSZLIST pMembers = TLIBCSzListAlloc(0);
        ASSERT_EQ(TAVOGroupListMember("USERS", &pMembers), 0);
        EXPECT_EQ(Names(pMembers), want);
        TLIBCSzListFree(pMembers);

        // No kind asked for.
        TLIBCSzListRemoveAll(pList);
        EXPECT_EQ(TAVOUserEnum(&pList, 0), -1);
        EXPECT_EQ(TLIBCErrGet(), ERR_BAD_PARAMETERS);
        EXPECT_EQ(TAVOUserEnum(&pList, 16), -1);
        TLIBCSzListFree(pList);

        // The same users with their ids, in the same order.
        PTAVOLOCALUSERINFO pHead = nullptr;
        ASSERT_EQ(TAVOLocalUserInfoEnum(&pHead), static_cast<int>(want.size()));
        size_t i = 0;
        for (PTAVOLOCALUSERINFO p = pHead; p; p = p->pNext, ++i) {
            ASSERT_LT(i, want.size());
            EXPECT_EQ(p->szName, want[i]);
            const FixtureUser *u = FindUser(want[i]);
            EXPECT_EQ(p->uid, u->uid);
            EXPECT_EQ(p->gid, u->gid);
        }
        EXPECT_EQ(i, want.size());
        TAVOLocalUserInfoFree(pHead);
    });
}

TEST_F(AccountsTest, TheGuestIsListedUnlessSwitchedOff)
{
    WriteAccounts();
    for (const char *value : {"yes", "no", "NO"}) {
        SCOPED_TRACE(value);
        WriteFile("/etc.defaults/tavoinfo.conf", std::string("guestsupport=\"") + value + "\"\n");
        const bool listed = std::string(value) != "no";
        InSandbox([listed] {
            PTLIBSZLIST pList = TLIBCSzListAlloc(0);
            ASSERT_GT(TAVOUserEnum(&pList, AUTH_ALL), 0);
            std::vector<std::string> names = Names(pList);
            EXPECT_EQ(std::count(names.begin(), names.end(), "guest"), listed ? 1 : 0);
            TLIBCSzListFree(pList);
        });
    }
}

// Domain users named in share permissions, each once, groups and the
// domain's users group left out; they come before any other name.
TEST_F(AccountsTest, DomainUsersOfSharePermissions)
{
    WriteAccounts();
    WriteFile("/usr/tavo/etc/smb.conf",
              "[global]\n\tsecurity=user\n\tworkgroup=DOM\n\tvalid users=DOM\\never\n"
              "[share1]\n\tvalid users=nobody,DOM\\alice, DOM\\bob,@DOM\\staff,nobody\n"
              "\tinvalid users=nobody,dom\\ALICE,DOM\\Domain Users,nobody\n"
              "[share2]\n\twrite list=nobody,DOM\\carol,bob,nobody\n\tcomment=DOM\\not a list\n");
    InSandbox([] {
        PTLIBSZLIST pList = TLIBCSzListAlloc(0);
        EXPECT_EQ(TAVOUserEnum(&pList, AUTH_DOMAIN_USED), 3);
        EXPECT_EQ(Names(pList), (std::vector<std::string>{"DOM\\alice", "DOM\\bob", "DOM\\carol"}));
        TLIBCSzListFree(pList);
    });
}

TEST_F(AccountsTest, ValidUserLists)
{
    WriteAccounts();
    InSandbox([] {
        char *szList = nullptr;
        size_t cbList = 0;
        const char *names[] = {"BOB", "ghost", "nobody", "bob", "mixed.case", "user0001", "", nullptr};
        ASSERT_EQ(TAVOUserGetValidUserList(names, &szList, &cbList), 0);
        EXPECT_STREQ(szList, "bob,Mixed.Case,user0001");
        // Nothing valid is the empty text.
        const char *none[] = {"ghost", "NOBODY", nullptr};
        ASSERT_EQ(TAVOUserGetValidUserList(none, &szList, &cbList), 0);
        EXPECT_STREQ(szList, "");
        // A group reference needs the group cache.
        const char *group[] = {"bob", "@team", nullptr};
        EXPECT_EQ(TAVOUserGetValidUserList(group, &szList, &cbList), -1);
        EXPECT_EQ(TLIBCErrGet(), ERR_FORMAT_ERROR);

        TAVOUSERDB userDb{};
        TAVOGROUPDB groupDb{};
        ASSERT_EQ(TAVOUserDBOpen(O_RDONLY, &userDb), 0);
        ASSERT_EQ(TAVOGroupDBOpen(O_RDONLY, &groupDb), 0);
        ASSERT_EQ(TAVOUserGetValidUserList2("bob,@TEAM,@nosuch,jimbob,@team", &szList, &cbList, &groupDb, &userDb), 0);
        EXPECT_STREQ(szList, "bob,@team,jimbob");
        EXPECT_EQ(TAVOGroupDBClose(&groupDb), 0);
        EXPECT_EQ(TAVOUserDBClose(&userDb), 0);
        free(szList);
    });
}

}  // namespace
