/*
 * Tests LookupAccount inside a CgiSandboxTest sandbox, against the accounts and domain settings
 * written by the fixture's SetUp. Each case checks whether a name is found and, when it is, the
 * stored name, account type and expired flag. One test rewrites /etc/group so the domain and
 * directory accounts are outside the administrators group. Another checks the expiry boundary at
 * local midnight.
 */
#include "account_lookup.h"

#include <gtest/gtest.h>

#include "cgi_fixture.h"
#include "tavo/cgi/web_man.h"

namespace tavo::cgi {
namespace {

using tavo::test::CgiSandboxTest;

TEST_F(CgiSandboxTest, AccountTypeNameAndExpiryFromTheAccountDatabases)
{
    // The lookups run in the sandbox child so they read the fixture's files, and failures come
    // back through InSandbox.
    InSandbox([] {
        struct Case {
            const char *name;
            bool exists;
            const char *stored;
            int type;
            bool expired;
        };
        const Case cases[] = {
            {"admin", true, "admin", CGI_USER_ADMIN, false},
            {"boss", true, "boss", CGI_USER_ADMIN, false},  // by primary group
            {"alice", true, "alice", CGI_USER_LOCAL_NORMAL, false},
            {"old", true, "old", CGI_USER_LOCAL_NORMAL, true},
            {"today", true, "today", CGI_USER_LOCAL_NORMAL, false},  // until the day is over
            {"noshadow", true, "noshadow", CGI_USER_LOCAL_NORMAL, false},
            // A domain account in the administrators group administers.
            {"DOM\\carol", true, "DOM\\carol", CGI_USER_ADMIN, false},
            {"dave@example.com", true, "dave@example.com", CGI_USER_LDAP, false},
            {"ADMIN", true, "admin", CGI_USER_ADMIN, false},  // local names ignore case
            {"nobody-here", false, "", 0, false},
            {"", false, "", 0, false},
        };
        // One instant serves every case, so all expiry checks agree on what "now" is.
        const std::time_t now = std::time(nullptr);
        for (const Case &c : cases) {
            SCOPED_TRACE(c.name);
            auto a = LookupAccount(c.name, now);
            // ASSERT returns from the lambda, so a mismatch in whether a name exists skips all the
            // cases after it.
            ASSERT_EQ(a.has_value(), c.exists);
            if (!a)
                continue;
            EXPECT_EQ(a->name, c.stored);
            EXPECT_EQ(a->type, c.type);
            EXPECT_EQ(a->expired, c.expired);
        }
    });
}

TEST_F(CgiSandboxTest, DomainAndDirectoryAccountsOutsideTheAdministratorsGroup)
{
    // Only admin is in administrators here, so the domain and directory accounts keep their own
    // types.
    WriteFile("/etc/group", "root:x:0:\nadministrators:x:101:admin\n");
    InSandbox([] {
        const std::time_t now = std::time(nullptr);
        // The -> assumes the account is found. A missing one would crash the child, which
        // InSandbox reports as a failure.
        EXPECT_EQ(LookupAccount("DOM\\carol", now)->type, CGI_USER_DOMAIN);
        EXPECT_EQ(LookupAccount("dave@example.com", now)->type, CGI_USER_LDAP);
    });
}

TEST_F(CgiSandboxTest, ExpiryDayEndsAtLocalMidnight)
{
    InSandbox([] {
        const std::time_t now = std::time(nullptr);
        struct tm tm {};
        localtime_r(&now, &tm);
        // The last second of today and the first of tomorrow, local time.
        tm.tm_hour = 23;
        tm.tm_min = 59;
        tm.tm_sec = 59;
        // -1 makes mktime decide daylight saving for that local time.
        tm.tm_isdst = -1;
        const std::time_t lastSecond = mktime(&tm);
        EXPECT_FALSE(LookupAccount("today", lastSecond)->expired);
        // One second later is local midnight, the first second of tomorrow, when "today" counts as
        // expired.
        EXPECT_TRUE(LookupAccount("today", lastSecond + 1)->expired);
    });
}

}  // namespace
}  // namespace tavo::cgi
