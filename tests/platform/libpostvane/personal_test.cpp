// Personal settings live in the account's home folder: the tests run in the
// appliance sandbox with their own accounts.
#include "libpostvane/personal.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "harness/account_files.h"
#include "libpostvane/smtp.h"
#include "harness/host_util.h"

namespace {

using tavo::harness::Result;

// The accounts come from the user database, home folders included.
class PersonalTest : public AccountFilesTest {
protected:
    void SetUp() override
    {
        AccountFilesTest::SetUp();
        if (IsSkipped())
            return;
        WriteAccounts({{"root", 0, 0}, {"alice", 5001, 5001}, {"nohome", 5002, 5002}, {"DOM\\carol", 200001, 200001}},
                      "root:x:0:\nalice:x:5001:\n");
        MakeDir("/home/alice", 0700, 5001, 5001);
    }
};

TEST_F(PersonalTest, SettingsRoundTripWithTheForwardFile)
{
    Result r = InSandbox([] {
        // Loads the stored settings of the account "ALICE" even though it is stored as "alice"; a
        // fresh account has neither forwarding nor auto-reply switched on.
        Personal p("ALICE");  // the stored name in any letter case
        ASSERT_TRUE(p.isValid());
        EXPECT_FALSE(p.isEnabledForward());
        EXPECT_FALSE(p.isEnabledReply());
        p.setForward(true);
        p.setForwardAddr("alice@example.org");
        p.setKeepCopy(true);
        p.setReply(false);  // the texts are kept also while the reply is off
        p.setReplySubject("Away");
        p.setReplyMessage("Back on Monday.\nAlice");
        // One save writes both files checked below: the settings file .postvane and the .forward
        // file that delivery reads.
        ASSERT_EQ(p.save(), 0);

        Personal b("alice");
        ASSERT_TRUE(b.isValid());
        EXPECT_TRUE(b.isEnabledForward());
        EXPECT_EQ(b.getForwardAddr(), "alice@example.org");
        EXPECT_TRUE(b.isKeepCopy());
        EXPECT_FALSE(b.isEnabledReply());
        EXPECT_EQ(b.getReplySubject(), "Away");
        EXPECT_EQ(b.getReplyMessage(), "Back on Monday.\nAlice");
        // With keep copy on, the .forward line starts with the account's own name escaped as
        // "\alice", then the forward address; without keep copy only the address is left, as
        // checked further down.
        EXPECT_EQ(tavo_test::ReadFile("/home/alice/.forward"), "\\alice, alice@example.org\n");
        struct stat st {};
        ASSERT_EQ(stat("/home/alice/.forward", &st), 0);
        EXPECT_EQ(st.st_uid, 5001u);
        ASSERT_EQ(stat("/home/alice/.postvane", &st), 0);
        EXPECT_EQ(st.st_uid, 5001u);
        // The settings file is owned by the account, as the home folder is, and is readable only
        // by that account.
        EXPECT_EQ(st.st_mode & 0777, 0600u);

        b.setKeepCopy(false);
        ASSERT_EQ(b.save(), 0);
        EXPECT_EQ(tavo_test::ReadFile("/home/alice/.forward"), "alice@example.org\n");
        b.setForward(false);
        ASSERT_EQ(b.save(), 0);
        // Switching forwarding off removes .forward rather than leaving an empty file.
        EXPECT_NE(access("/home/alice/.forward", F_OK), 0);
    });
    EXPECT_EQ(r.status, 0) << r.err;
}

TEST_F(PersonalTest, UnknownAccountsAndUnsafeValuesAreRefused)
{
    Result r = InSandbox([] {
        // Each name is refused for a different reason: empty, unknown, without a home folder,
        // containing a blank, containing a path part, or a domain account. The constructor marks
        // the object invalid, and save then returns -1.
        for (const char *user : {"", "nosuch", "nohome", "bad name", "../alice", "DOM\\carol"}) {
            SCOPED_TRACE(user);
            Personal p(user);
            EXPECT_FALSE(p.isValid());
            EXPECT_EQ(p.save(), -1);
        }
        struct Case {
            const char *addr, *subject;
        };
        // Forward addresses that are a pipe, a file path, a second line or a second recipient, and
        // a subject that adds a header line. Each makes save fail, and neither file is written.
        for (const Case &c : {Case{"|/bin/sh", "s"}, Case{"/etc/passwd", "s"}, Case{"a@b.com\n|x", "s"},
                              Case{"a@b.com, root", "s"}, Case{"a@b.com", "Away\nBcc: x@y.com"}}) {
            SCOPED_TRACE(c.addr);
            Personal p("alice");
            ASSERT_TRUE(p.isValid());
            p.setForward(true);
            p.setForwardAddr(c.addr);
            p.setReplySubject(c.subject);
            EXPECT_EQ(p.save(), -1);
            EXPECT_NE(access("/home/alice/.forward", F_OK), 0);
            EXPECT_NE(access("/home/alice/.postvane", F_OK), 0);
        }
    });
    EXPECT_EQ(r.status, 0) << r.err;
}

// The relay password never reaches the system log, also when refused.
TEST_F(SandboxTest, RelayPasswordIsNeverLogged)
{
    // The Postfix folder under the package must exist so that both load calls succeed.
    MakeDir("/var/packages/Postvane/target/etc/postfix");
    Result r = InSandbox([] {
        SMTP s;
        ASSERT_EQ(s.load(), 0);
        // A password ending in a newline is refused, and the save that follows fails as well.
        EXPECT_EQ(s.setRelayPassword("Sekr3t-refused\n"), -1);
        EXPECT_EQ(s.save(), -1);
        SMTP t;
        ASSERT_EQ(t.load(), 0);
        ASSERT_EQ(t.setRelay(true), 0);
        ASSERT_EQ(t.setRelayServerInfo("", ""), 0);
        ASSERT_EQ(t.setRelayPassword("Sekr3t-stored"), 0);
        EXPECT_EQ(t.save(), -1);  // relay without a server
    });
    EXPECT_EQ(r.status, 0) << r.err;
    std::vector<std::string> lines = SyslogLines();
    // At least two lines must be logged so that the loop below has something to check.
    EXPECT_GE(lines.size(), 2u);
    for (const std::string &l : lines)
        EXPECT_EQ(l.find("Sekr3t"), std::string::npos) << l;
}

}  // namespace
