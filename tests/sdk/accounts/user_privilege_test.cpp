// Application privileges: defaults, stores (sorted copies, removal), the
// privilege file written back, and its line format.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "accounts_fixture.h"
#include "harness/host_util.h"
#include "tavo/err.h"
#include "tavo/user.h"

namespace {

using tavo::test::AccountsTest;
using ::testing::Contains;
using ::testing::HasSubstr;

// Turns a string list into a vector in list order; a null list gives an empty vector, which lets
// Privileges below take the nullptr that TLIBUserPrivilegeGet returns for some users.
std::vector<std::string> Names(const TLIBSZLIST *pList)
{
    std::vector<std::string> names;
    for (int i = 0; pList && i < pList->nItem; ++i)
        names.emplace_back(TLIBCSzListGet(pList, i));
    return names;
}

// Fetches a user's privileges as a vector and frees the returned list. A null result reads as
// empty here, so checks that must tell null from an empty list call TLIBUserPrivilegeGet directly.
std::vector<std::string> Privileges(const char *szUser)
{
    PTLIBSZLIST pList = TLIBUserPrivilegeGet(szUser);
    std::vector<std::string> names = Names(pList);
    TLIBCSzListFree(pList);
    return names;
}

// Builds a list holding the items in their given order; the caller owns it and frees it with
// TLIBCSzListFree.
PTLIBSZLIST ListOf(const std::vector<std::string> &items)
{
    PTLIBSZLIST pList = TLIBCSzListAlloc(0);
    for (const std::string &item : items)
        TLIBCSzListPush(&pList, item.c_str());
    return pList;
}

TEST_F(AccountsTest, PrivilegesOfUsers)
{
    WriteAccounts();
    InSandbox([] {
        // The lookup ignores letter case: "User0001" finds the entry stored under USER0001.
        EXPECT_EQ(Privileges("User0001"), (std::vector<std::string>{"TAVO.FTP", "TAVO.WebDav"}));
        // The stored entry escapes its colon as ";,", so the single privilege comes back with the
        // colon in it.
        EXPECT_EQ(Privileges("user0002"), std::vector<std::string>{"TAVO.Odd:Name"});
        // bob has an entry of its own that lists nothing, so the result is empty rather than the
        // defaults.
        EXPECT_EQ(Privileges("bob"), std::vector<std::string>{});  // a line with the name only
        // No list of one's own: the defaults, in byte order.
        EXPECT_EQ(Privileges("user0003"), (std::vector<std::string>{"TAVO.FTP", "TAVO.QPX.App.Browsedock3.Instance",
                                                                    "TAVO.Rsync", "TAVO.WebDav"}));
        // admin and guest get no list at all, unlike bob's empty one.
        EXPECT_EQ(TLIBUserPrivilegeGet("ADMIN"), nullptr);
        EXPECT_EQ(TLIBUserPrivilegeGet("guest"), nullptr);
        // A null name gives no list and also sets ERR_BAD_PARAMETERS.
        EXPECT_EQ(TLIBUserPrivilegeGet(nullptr), nullptr);
        EXPECT_EQ(TLIBCErrGet(), ERR_BAD_PARAMETERS);
    });
}

TEST_F(AccountsTest, PrivilegeStores)
{
    WriteAccounts();
    tavo::harness::Result r = InSandbox([] {
        // The items are unsorted, so a sorted stored copy and an untouched caller list can be told
        // apart.
        PTLIBSZLIST pList = ListOf({"TAVO.WebDav", "TAVO.A:B", "TAVO.FTP"});
        const char *users[] = {"user0003", "admin", "user0001"};
        // The null list for user0001 removes its entry; admin is in the batch but gets no line in
        // the file written below.
        const PTLIBSZLIST lists[] = {pList, pList, nullptr};
        ASSERT_EQ(TLIBUserPrivilegeSet(users, lists, 3), 0);
        // The caller's list is copied, not sorted in place.
        EXPECT_EQ(Names(pList), (std::vector<std::string>{"TAVO.WebDav", "TAVO.A:B", "TAVO.FTP"}));
        TLIBCSzListFree(pList);
        EXPECT_EQ(Privileges("user0003"), (std::vector<std::string>{"TAVO.A:B", "TAVO.FTP", "TAVO.WebDav"}));
        // Removed: the defaults again.
        EXPECT_EQ(Privileges("user0001").size(), 4u);
        // The file is written back with upper-cased names, each user's privileges in byte order,
        // ":" escaped as ";,", and user0001's line gone.
        EXPECT_EQ(tavo_test::ReadFile("/etc/tavoappprivilege.conf"),
                  "BOB:\nUSER0002:TAVO.Odd;,Name\nUSER0003:TAVO.A;,B:TAVO.FTP:TAVO.WebDav\n");

        // Removing the privileges of an unknown user fails.
        EXPECT_EQ(TLIBUserPrivilegeSetOne("ghost", nullptr), -1);
        EXPECT_EQ(TLIBCErrGet(), ERR_NO_SUCH_USER);
    });
    // The refused removal names the unknown user in the syslog.
    EXPECT_THAT(r.syslog, Contains(HasSubstr("User ghost is not exist.")));
}

// Every privilege is escaped with room for its own length, whatever the
// length of the user's name.
TEST_F(AccountsTest, PrivilegeLines)
{
    InSandbox([] {
        struct {
            const char *user;
            std::vector<std::string> privileges;
            const char *line;
        } cases[] = {
            {"bo", {"TAVO.QPX.App.Browsedock3.Instance:x;y"}, "bo:TAVO.QPX.App.Browsedock3.Instance;,x;;y\n"},
            {"carol", {}, "carol:\n"},
            {"d", {"A", "B:C", ""}, "d:A:B;,C:\n"},
        };
        for (const auto &c : cases) {
            PTLIBSZLIST pList = ListOf(c.privileges);
            char *buf = nullptr;
            size_t cb = 0;
            // open_memstream collects the dump in buf, with cb set to its length after fclose, so
            // the exact line can be compared without a file.
            FILE *fp = open_memstream(&buf, &cb);
            ASSERT_EQ(TLIBUserPrivilegeDump(fp, c.user, pList), 0) << c.user;
            fclose(fp);
            // Case "d" shows that an empty privilege still gets its separator, leaving a trailing
            // ":".
            EXPECT_EQ(std::string(buf, cb), c.line);
            free(buf);
            TLIBCSzListFree(pList);
        }
    });
}

}  // namespace
