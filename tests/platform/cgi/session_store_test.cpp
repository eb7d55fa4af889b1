/*
 * Tests SessionStore, which keeps one record file per session in a private directory, named by the
 * first 32 characters of the session id. Create returns an id and a separate token. Check reads a
 * record back and refreshes its last use. Check refuses ids whose remainder does not verify,
 * records or directories open to others, links and damaged records. Remove and Sweep delete
 * records, and each test uses a fresh store in a temporary directory.
 */
#include "tavo/cgi/session_store.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>

#include "harness/host_util.h"

namespace tavo::cgi {
namespace {

namespace fs = std::filesystem;

// A fixed start time; every time below is an offset from it, so results do not depend on the real
// clock.
constexpr std::time_t kT0 = 1700000000;

class SessionStoreTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_FALSE(tmp_.Path().empty());
        root_ = tmp_.Path();
        // The store directory lies two levels below the temporary root and nothing here creates
        // it, so the store itself must make it with the mode checked below.
        store_.emplace((root_ / "run" / "websession").string());
    }

    // The record file is named by the id's first 32 characters only. The remaining half acts as a
    // verifier that the file must not hold in the clear.
    fs::path FileOf(const NewSession &s) const { return fs::path(store_->Dir()) / s.id.substr(0, 32); }
    NewSession Make(const char *user = "admin", std::time_t at = kT0)
    {
        auto s = store_->Create(user, "de", at);
        EXPECT_TRUE(s.has_value());
        // If Create fails, the non-fatal failure is recorded and a default NewSession is returned,
        // so the test goes on with an id that opens nothing.
        return s.value_or(NewSession{});
    }

    tavo_test::TempDir tmp_;
    fs::path root_;
    std::optional<SessionStore> store_;
};

TEST_F(SessionStoreTest, CreatedSessionIsPrivateAndHoldsNoSecretInTheClear)
{
    const NewSession s = Make();
    EXPECT_TRUE(IsSessionSecret(s.id));
    EXPECT_TRUE(IsSessionSecret(s.token));
    EXPECT_NE(s.id, s.token);

    struct stat st {};
    ASSERT_EQ(stat(store_->Dir().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    ASSERT_EQ(stat(FileOf(s).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(st.st_uid, geteuid());

    const std::string text = tavo_test::ReadFile(FileOf(s));
    // Neither the verifier half of the id nor the token may appear in the file, so reading a
    // record does not yield a usable session. The user name, by contrast, is stored as a plain
    // line.
    EXPECT_EQ(text.find(s.id.substr(32)), std::string::npos);
    EXPECT_EQ(text.find(s.token), std::string::npos);
    EXPECT_NE(text.find("user=admin\n"), std::string::npos);

    auto got = store_->Check(s.id, kT0 + 1);
    ASSERT_TRUE(got);
    EXPECT_EQ(got->user, "admin");
    EXPECT_EQ(got->lang, "de");
    EXPECT_EQ(got->created, kT0);
    // Check sets lastUsed to the time it is given and leaves created unchanged.
    EXPECT_EQ(got->lastUsed, kT0 + 1);
    EXPECT_TRUE(got->TokenMatches(s.token));
    // TokenMatches needs the exact token: the id, an empty string and the token without its first
    // character all fail.
    EXPECT_FALSE(got->TokenMatches(s.id));
    EXPECT_FALSE(got->TokenMatches(""));
    EXPECT_FALSE(got->TokenMatches(s.token.substr(1)));
}

TEST_F(SessionStoreTest, IdsAreUnique)
{
    std::set<std::string> ids, tokens;
    for (int i = 0; i < 20; ++i) {
        NewSession s = Make();
        ids.insert(s.id);
        tokens.insert(s.token);
    }
    EXPECT_EQ(ids.size(), 20u);
    EXPECT_EQ(tokens.size(), 20u);
}

TEST_F(SessionStoreTest, SessionEndsWhenIdleOrTooOld)
{
    const NewSession s = Make();
    // Each use moves the idle limit on ...
    std::time_t t = kT0;
    // Steps of kSessionIdle - 1 keep each check inside the idle window. The loop stops before a
    // step would reach kT0 + kSessionLifetime, so every check in it succeeds.
    while (t + kSessionIdle - 1 < kT0 + kSessionLifetime) {
        t += kSessionIdle - 1;
        ASSERT_TRUE(store_->Check(s.id, t)) << t - kT0;
    }
    // ... but not past the lifetime.
    EXPECT_FALSE(store_->Check(s.id, kT0 + kSessionLifetime));
    // A check that finds a session ended also deletes its record file.
    EXPECT_FALSE(fs::exists(FileOf(s)));

    const NewSession idle = Make("admin", kT0);
    EXPECT_TRUE(store_->Check(idle.id, kT0 + kSessionIdle - 1));
    // The last use was at kT0 + kSessionIdle - 1, so checking at kT0 + 2 * kSessionIdle - 1 comes
    // exactly one idle period later, which ends the session.
    EXPECT_FALSE(store_->Check(idle.id, kT0 + 2 * kSessionIdle - 1));
    EXPECT_FALSE(fs::exists(FileOf(idle)));
}

TEST_F(SessionStoreTest, WrongOrMalformedIdsOpenNothing)
{
    const NewSession s = Make();
    const NewSession other = Make("alice");
    // The cases are: too short, one character too long, upper-case letters, another session's
    // verifier, a zeroed verifier, a path-traversal name padded to 64 characters, and the token in
    // place of the id. None may open a session.
    const std::string cases[] = {
        "",
        "abc",
        s.id.substr(0, 63),
        s.id + "0",
        std::string(64, 'A'),
        s.id.substr(0, 32) + other.id.substr(32),      // another verifier
        s.id.substr(0, 32) + std::string(32, '0'),
        "../../../../etc/passwd" + std::string(42, 'a'),
        s.token,
    };
    for (const std::string &id : cases)
        EXPECT_FALSE(store_->Check(id, kT0)) << id;
    // A wrong verifier ends nothing either.
    EXPECT_FALSE(store_->Remove(s.id.substr(0, 32) + other.id.substr(32)));
    EXPECT_TRUE(store_->Check(s.id, kT0));
    // Remove succeeds once for a matching id and reports false afterwards. Removing one session
    // leaves the other intact.
    EXPECT_TRUE(store_->Remove(s.id));
    EXPECT_FALSE(store_->Remove(s.id));
    EXPECT_FALSE(store_->Check(s.id, kT0));
    EXPECT_TRUE(store_->Check(other.id, kT0));
}

TEST_F(SessionStoreTest, StoreOrRecordOpenToOthersIsNotTrusted)
{
    const NewSession s = Make();
    // At mode 0644 Check refuses the record, and restoring 0600 makes it usable again. So the
    // refusal rests on the mode alone and does not delete the file.
    ASSERT_EQ(chmod(FileOf(s).c_str(), 0644), 0);
    EXPECT_FALSE(store_->Check(s.id, kT0));
    ASSERT_EQ(chmod(FileOf(s).c_str(), 0600), 0);
    EXPECT_TRUE(store_->Check(s.id, kT0));

    // While the store directory is open to others, both Check and Create fail until its mode is
    // back to 0700.
    ASSERT_EQ(chmod(store_->Dir().c_str(), 0755), 0);
    EXPECT_FALSE(store_->Check(s.id, kT0));
    EXPECT_FALSE(store_->Create("admin", "", kT0));
    ASSERT_EQ(chmod(store_->Dir().c_str(), 0700), 0);

    // A record replaced by a link to another file is not followed.
    const NewSession linked = Make();
    fs::remove(FileOf(linked));
    // The link points to another session's valid record, yet Check must refuse it rather than read
    // through it.
    fs::create_symlink(FileOf(s), FileOf(linked));
    EXPECT_FALSE(store_->Check(linked.id, kT0));
}

TEST_F(SessionStoreTest, DamagedRecordIsRefused)
{
    const NewSession s = Make();
    const std::string good = tavo_test::ReadFile(FileOf(s));
    // The damaged cases are an empty file, a file with only the user line, the record cut before
    // its created line, and the record followed by a second, non-numeric created line.
    const std::string damaged[] = {
        "",
        "user=admin\n",
        good.substr(0, good.find("created=")),
        good + "created=soon\n",
    };
    for (const std::string &text : damaged) {
        std::ofstream(FileOf(s), std::ios::trunc) << text;
        EXPECT_FALSE(store_->Check(s.id, kT0)) << text;
    }
    std::ofstream(FileOf(s), std::ios::trunc) << good;
    EXPECT_TRUE(store_->Check(s.id, kT0));
}

TEST_F(SessionStoreTest, CreateRefusesBadNamesAndSweepsEndedSessions)
{
    // Create refuses an empty user, a user or language containing a newline, and a 257-character
    // user. A backslash in a domain name is accepted.
    EXPECT_FALSE(store_->Create("", "", kT0));
    EXPECT_FALSE(store_->Create("a\nuser=root", "", kT0));
    EXPECT_FALSE(store_->Create(std::string(257, 'a'), "", kT0));
    EXPECT_FALSE(store_->Create("admin", "en\nuser=root", kT0));
    EXPECT_TRUE(store_->Create("DOM\\carol", "", kT0));

    const NewSession old = Make("admin", kT0);
    const NewSession fresh = Make("admin", kT0 + kSessionIdle - 1);
    // Sweep at kT0 + kSessionIdle + 1 deletes the two sessions last used at kT0 (the domain user's
    // and "old") and returns that count. It keeps "fresh", which has been idle only two seconds.
    EXPECT_EQ(store_->Sweep(kT0 + kSessionIdle + 1), 2);
    EXPECT_FALSE(fs::exists(FileOf(old)));
    EXPECT_TRUE(fs::exists(FileOf(fresh)));
    // Creating a session sweeps too.
    const NewSession later = Make("admin", kT0 + 3 * kSessionIdle);
    EXPECT_FALSE(fs::exists(FileOf(fresh)));
    EXPECT_TRUE(store_->Check(later.id, kT0 + 3 * kSessionIdle));
}

}  // namespace
}  // namespace tavo::cgi
