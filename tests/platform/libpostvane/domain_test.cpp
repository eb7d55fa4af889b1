/*
 * Tests the Domain class, which keeps the list of mail domains in main.cf's mydestination, against
 * a package folder with the real postconf linked in. Each test loads, edits with addDomain or
 * delDomain, saves, and checks the result through a fresh Domain and through postconf's reading of
 * main.cf. The other entries of mydestination ($myhostname, localhost, and forms built on
 * $mydomain) are not reported by getDomain but are kept on save. Save applies the recorded
 * additions and deletions to whatever is stored at that moment and fails as a whole when one no
 * longer applies. Saves from twelve separate processes must all take effect.
 */
#include "libpostvane/domain.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>

#include "package_fixture.h"

namespace {

using Names = std::vector<std::string>;

class DomainTest : public pvtest::PackageTest {
protected:
    // Reads through a fresh Domain, so the result is the saved state only.
    Names Stored()
    {
        Domain d;
        EXPECT_EQ(d.load(), 0);
        return d.getDomain();
    }
};

TEST_F(DomainTest, MissingPackageFailsToLoad)
{
    // The root names a folder that does not exist, and load must report -1 instead of treating it
    // as an empty list.
    PostvanePackage::SetRoot(Path("nowhere"));
    Domain d;
    EXPECT_EQ(d.load(), -1);
}

// mydestination spans two lines, the second starting with whitespace. After save, postconf must
// still read $myhostname and localhost ahead of the managed names, the comment and the other
// parameters must stay, and added names must keep their letter case.
TEST_F(DomainTest, AddAndDeleteReachPostfixAndKeepTheRestOfMainCf)
{
    Write("etc/postfix/main.cf",
          "# site settings\n"
          "myhostname = mail.example.com\n"
          "mydestination = $myhostname,\n"
          "    localhost, old.example.net\n"
          "smtpd_banner = $myhostname ESMTP\n");
    Domain d;
    ASSERT_EQ(d.load(), 0);
    EXPECT_EQ(d.getDomain(), Names{"old.example.net"});
    EXPECT_EQ(d.addDomain("a.example.com"), 0);
    EXPECT_EQ(d.addDomain("B.example.org"), 0);
    EXPECT_EQ(d.delDomain("OLD.example.net"), 0);  // names compare without case
    EXPECT_EQ(d.getDomain(), (Names{"a.example.com", "B.example.org"}));
    ASSERT_EQ(d.save(), 0);

    EXPECT_EQ(Postconf("mydestination"), "$myhostname, localhost, a.example.com, B.example.org");
    EXPECT_EQ(Postconf("smtpd_banner"), "$myhostname ESMTP");
    EXPECT_NE(Read("etc/postfix/main.cf").find("# site settings\nmyhostname = mail.example.com\n"), std::string::npos);
    EXPECT_EQ(Stored(), (Names{"a.example.com", "B.example.org"}));
}

// PackageTest writes no main.cf, so load gives an empty list. Save then writes mydestination with
// the package defaults ahead of the added name, and sets alias_maps to the package's aliases
// table.
TEST_F(DomainTest, FirstSaveWritesThePackageDefaults)
{
    Domain d;
    ASSERT_EQ(d.load(), 0);
    EXPECT_TRUE(d.getDomain().empty());
    ASSERT_EQ(d.addDomain("example.com"), 0);
    ASSERT_EQ(d.save(), 0);
    EXPECT_EQ(Postconf("mydestination"), "$myhostname, localhost.$mydomain, localhost, example.com");
    EXPECT_EQ(Postconf("alias_maps"), "hash:" + Path("etc/postfix/aliases"));
}

// The refused names are: empty, with spaces, newlines or commas, a label starting or ending with a
// dash, an empty label, a trailing dot, localhost in any case, paths, map specifiers, a $
// parameter, a 64-character label, non-ASCII bytes, and a name already listed. After each refusal
// the list is unchanged and save has nothing to write, so the files match the snapshot.
TEST_F(DomainTest, RefusedNamesChangeNothing)
{
    Write("etc/postfix/main.cf", "mydestination = $myhostname, localhost, example.com\n");
    auto before = Snapshot();
    for (const std::string &bad : Names{"", "bad name.com", "x.com\nrelayhost = evil.com", "x.com, evil.com", "-a.com", "a-.com", "a..com",
          "a.com.", "localhost", "LocalHost", "/etc/passwd", "hash:/etc/x", "$myhostname", std::string(64, 'a') + ".com",
          "caf\xc3\xa9.com", "example.com"}) {
        SCOPED_TRACE(bad);
        Domain d;
        ASSERT_EQ(d.load(), 0);
        EXPECT_EQ(d.addDomain(bad), -1);
        EXPECT_EQ(d.getDomain(), Names{"example.com"});
        EXPECT_EQ(d.save(), 0);
        EXPECT_EQ(Snapshot(), before);
    }
    // delDomain with a list checks every name before removing any, so one bad entry fails the call
    // and example.com stays.
    Domain d;
    ASSERT_EQ(d.load(), 0);
    EXPECT_EQ(d.delDomain(Names{"example.com", "bad name"}), -1);  // checked before anything goes
    EXPECT_EQ(d.getDomain(), Names{"example.com"});
}

TEST_F(DomainTest, DeletingUnknownNamesAndReaddingTheSameNameAreNoFailures)
{
    Write("etc/postfix/main.cf", "myhostname = mail.example.com\nmydestination = localhost, a.com, b.com, c.com\n");
    Domain d;
    ASSERT_EQ(d.load(), 0);
    // Names not in the list and an empty list are not errors: only c.com and a.com are removed.
    EXPECT_EQ(d.delDomain(Names{"c.com", "nothere.com", "a.com"}), 0);
    EXPECT_EQ(d.delDomain(Names{}), 0);
    // An edit to the same name removes and adds it again.
    EXPECT_EQ(d.delDomain("b.com"), 0);
    EXPECT_EQ(d.addDomain("b.com"), 0);
    ASSERT_EQ(d.save(), 0);
    EXPECT_EQ(Stored(), Names{"b.com"});
    // localhost is not a managed name and stays ahead of b.com.
    EXPECT_EQ(Postconf("mydestination"), "localhost, b.com");
}

// first and second loaded the same list. second's save keeps first's one.com and applies only its
// own deletion and addition.
TEST_F(DomainTest, SaveAppliesChangesToWhatOthersStoredMeanwhile)
{
    Write("etc/postfix/main.cf", "mydestination = localhost, keep.com, gone.com\n");
    Domain first, second;
    ASSERT_EQ(first.load(), 0);
    ASSERT_EQ(second.load(), 0);
    ASSERT_EQ(first.addDomain("one.com"), 0);
    ASSERT_EQ(second.delDomain("gone.com"), 0);
    ASSERT_EQ(second.addDomain("two.com"), 0);
    ASSERT_EQ(first.save(), 0);
    ASSERT_EQ(second.save(), 0);
    EXPECT_EQ(Stored(), (Names{"keep.com", "one.com", "two.com"}));

    // A change that no longer applies fails the whole save.
    Domain late;
    ASSERT_EQ(late.load(), 0);
    Domain early;
    ASSERT_EQ(early.load(), 0);
    ASSERT_EQ(early.addDomain("three.com"), 0);
    ASSERT_EQ(early.save(), 0);
    // late loaded before early added three.com, so its addition of three.com finds the name
    // already stored at save time. The whole save fails: four.com is not written either, and every
    // file matches the snapshot.
    ASSERT_EQ(late.addDomain("three.com"), 0);
    ASSERT_EQ(late.addDomain("four.com"), 0);
    auto before = Snapshot();
    EXPECT_EQ(late.save(), -1);
    EXPECT_EQ(Snapshot(), before);
}

TEST_F(DomainTest, ConcurrentSavesAreSerialised)
{
    Write("etc/postfix/main.cf", "mydestination = localhost\n");
    // Twelve child processes each load, add a distinct name and save. Each child reports through
    // its exit code, which the parent checks. Finding all twelve names stored shows that no save
    // overwrote another.
    constexpr int kWriters = 12;
    std::vector<pid_t> pids;
    for (int i = 0; i < kWriters; ++i) {
        pid_t pid = fork();
        if (pid == 0) {
            Domain d;
            bool ok = d.load() == 0 && d.addDomain("d" + std::to_string(i) + ".example.com") == 0 && d.save() == 0;
            // _exit runs no destructors, so the child leaves the fixture's temporary folder for
            // the parent to remove.
            _exit(ok ? 0 : 1);
        }
        pids.push_back(pid);
    }
    for (pid_t pid : pids) {
        int status = 0;
        waitpid(pid, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    Names stored = Stored();
    // Sorted because the writers finish in any order.
    std::sort(stored.begin(), stored.end());
    Names expected;
    for (int i = 0; i < kWriters; ++i)
        expected.push_back("d" + std::to_string(i) + ".example.com");
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(stored, expected);
}

}  // namespace
