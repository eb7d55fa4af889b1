// Looking users up: every local user of a few thousand answers what the
// account files say; domain and LDAP names come from the name service.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "accounts_fixture.h"
#include "tavo/err.h"
#include "tavo/user.h"

namespace {

using tavo::test::AccountsTest;
using tavo::test::FixtureUser;

// What TAVOUserGet must answer for a user of the fixture.
void ExpectUser(const TAVOUSER &got, const FixtureUser &u)
{
    SCOPED_TRACE(u.name);
    EXPECT_STREQ(got.szName, u.name.c_str());
    EXPECT_EQ(got.pw_uid, u.uid);
    EXPECT_EQ(got.pw_gid, u.gid);
    EXPECT_STREQ(got.pw_dir, u.home.c_str());
    EXPECT_STREQ(got.pw_shell, u.shell.c_str());
    EXPECT_STREQ(got.szPasswd, u.noShadow ? "" : u.hash.c_str());
    EXPECT_EQ(got.expire, u.noShadow ? -1 : u.expire);
    EXPECT_EQ(got.blDisallowChPasswd, !u.noShadow && u.minAge >= u.maxAge ? 1 : 0);
    // admin's settings line is never read.
    EXPECT_STREQ(got.szMail, u.name == "admin" ? "" : u.mail.c_str());
    EXPECT_EQ(got.authType, AUTH_LOCAL);
}

TEST_F(AccountsTest, EveryLocalUserAnswersWhatTheFilesSay)
{
    WriteAccounts();
    InSandbox([this] {
        PTAVOUSER pUser = nullptr;
        for (const FixtureUser &u : users_) {
            ASSERT_EQ(TAVOUserGet(u.name.c_str(), &pUser), 0) << u.name << " tavoerr=" << std::hex << TLIBCErrGet();
            ExpectUser(*pUser, u);
        }
        TAVOUserFree(pUser);
    });
}

TEST_F(AccountsTest, LookupDetails)
{
    WriteAccounts();
    InSandbox([] {
        PTAVOUSER pUser = nullptr;
        // Any letter case finds the user; the record carries the stored case.
        for (const char *szAsked : {"mixed.case", "MIXED.CASE", "Mixed.Case"}) {
            ASSERT_EQ(TAVOUserGet(szAsked, &pUser), 0) << szAsked;
            EXPECT_STREQ(pUser->szName, "Mixed.Case");
        }
        // The description is stored colon-encoded.
        ASSERT_EQ(TAVOUserGet("colon", &pUser), 0);
        EXPECT_STREQ(pUser->szFullname, "a:b;c");

        // A block of the caller is reused when it is large enough.
        PTAVOUSER pBefore = pUser;
        ASSERT_EQ(TAVOUserGet("bob", &pUser), 0);
        EXPECT_EQ(pUser, pBefore);
        EXPECT_STREQ(pUser->szName, "bob");

        // A missing user leaves the caller's block as it was.
        EXPECT_EQ(TAVOUserGet("nosuchuser", &pUser), -1);
        EXPECT_EQ(TLIBCErrGet(), ERR_NO_SUCH_USER);
        EXPECT_STREQ(pUser->szName, "bob");
        TAVOUserFree(pUser);

        int32_t uid = 0, gid = 0;
        EXPECT_EQ(TAVOUserGetUGID("USER0042", &uid, &gid), 0);
        EXPECT_EQ(uid, 1141);
        EXPECT_EQ(gid, 100);
        EXPECT_EQ(TAVOUserGetUGID("user0042", nullptr, &gid), 0);
        EXPECT_EQ(TAVOUserGetUGID("ghost", &uid, &gid), -1);
        EXPECT_EQ(TAVOUserGetUGID("user0042", nullptr, nullptr), -1);
        EXPECT_EQ(TLIBCErrGet(), ERR_BAD_PARAMETERS);

        pUser = nullptr;
        ASSERT_EQ(TAVOUserGetByUid(1141, &pUser), 0);
        EXPECT_STREQ(pUser->szName, "user0042");
        EXPECT_EQ(TAVOUserGetByUid(999999, &pUser), -1);
        EXPECT_EQ(TLIBCErrGet(), ERR_NO_SUCH_USER);
        TAVOUserFree(pUser);
    });
}

TEST_F(AccountsTest, NullArgumentsAreNamedInTheLog)
{
    WriteAccounts();
    tavo::harness::Result r = InSandbox([] {
        PTAVOUSER pUser = nullptr;
        EXPECT_EQ(TAVOUserGet(nullptr, &pUser), -1);
        EXPECT_EQ(TLIBCErrGet(), ERR_BAD_PARAMETERS);
        EXPECT_EQ(TAVOUserGet("bob", nullptr), -1);
    });
    EXPECT_THAT(r.syslog, testing::Contains(testing::HasSubstr("Invaild Argument (((void *)0) != szName)=[0]")));
    EXPECT_THAT(r.syslog, testing::Contains(testing::HasSubstr("Invaild Argument (((void *)0) != ppUser)=[0]")));
}

// Filling a block: reuse, growth, and a source inside the block.
TEST_F(AccountsTest, FillingUserBlocks)
{
    InSandbox([] {
        TAVOUSER fields{};
        fields.szName = const_cast<char *>("short");
        fields.pw_uid = 5;
        PTAVOUSER pUser = nullptr;
        ASSERT_EQ(TAVOUserFill(&pUser, &fields), 0);
        EXPECT_STREQ(pUser->szName, "short");
        EXPECT_STREQ(pUser->szMail, "");  // absent texts are the empty text
        EXPECT_EQ(pUser->szMail, pUser->pw_shell);

        std::string longName(300, 'n');
        fields.szName = longName.data();
        ASSERT_EQ(TAVOUserFill(&pUser, &fields), 0);
        EXPECT_EQ(pUser->szName, longName);
        EXPECT_GE(pUser->nAlloc, sizeof(TAVOUSER) + 301);

        // The block's own text cannot be the source of its refill.
        fields.szName = pUser->szName;
        EXPECT_EQ(TAVOUserFill(&pUser, &fields), -1);
        EXPECT_EQ(TLIBCErrGet(), ERR_BAD_PARAMETERS);
        EXPECT_EQ(std::string(pUser->szName), longName);
        TAVOUserFree(pUser);
    });
}

// Domain and LDAP names go to the name service only: here its files
// module and an extra-users module hold them, and the cache never does.
TEST_F(AccountsTest, DomainAndLdapNamesComeFromTheNameService)
{
    WriteAccounts();
    WriteFile("/etc/nsswitch.conf", "passwd: files extrausers\ngroup: files extrausers\nshadow: files extrausers\n");
    WriteFile("/var/lib/extrausers/passwd",
              "DOM\\alice:x:200001:200000:Alice of the domain:/home/DOM/alice:/bin/false\n"
              "carol@ldap.example:x:300001:300000:Carol:/home/carol:/bin/false\n");
    WriteFile("/var/lib/extrausers/shadow", "DOM\\alice:$6$dom$hash:19000:0:99999:7::25000:\n", 0600);
    WriteFile("/var/lib/extrausers/group", "DOM\\staff:x:200000:DOM\\alice\n");
    InSandbox([] {
        PTAVOUSER pUser = nullptr;
        ASSERT_EQ(TAVOUserGet("DOM\\alice", &pUser), 0) << std::hex << TLIBCErrGet();
        EXPECT_STREQ(pUser->szName, "DOM\\alice");
        EXPECT_EQ(pUser->pw_uid, 200001);
        EXPECT_EQ(pUser->pw_gid, 200000);
        EXPECT_STREQ(pUser->szFullname, "Alice of the domain");
        EXPECT_STREQ(pUser->szPasswd, "$6$dom$hash");
        EXPECT_EQ(pUser->expire, 25000);
        EXPECT_EQ(pUser->authType, AUTH_DOMAIN);
        EXPECT_STREQ(pUser->szMail, "");

        // No shadow entry: no hash, never expires.
        ASSERT_EQ(TAVOUserGet("carol@ldap.example", &pUser), 0);
        EXPECT_EQ(pUser->authType, AUTH_LDAP);
        EXPECT_EQ(pUser->pw_uid, 300001);
        EXPECT_STREQ(pUser->szPasswd, "");
        EXPECT_EQ(pUser->expire, -1);

        // Unknown to the name service, even in the other letter case.
        EXPECT_EQ(TAVOUserGet("dom\\ALICE", &pUser), -1);
        EXPECT_EQ(TLIBCErrGet(), ERR_NO_SUCH_USER);
        EXPECT_EQ(TAVOUserGet("dave@ldap.example", &pUser), -1);
        EXPECT_EQ(TLIBCErrGet(), ERR_NO_SUCH_USER);
        TAVOUserFree(pUser);

        // The cache lists none of them.
        PTLIBSZLIST pList = TLIBCSzListAlloc(0);
        EXPECT_EQ(TAVOUserEnum(&pList, AUTH_DOMAIN | AUTH_LDAP), 0);
        TLIBCSzListFree(pList);
    });
}

}  // namespace
