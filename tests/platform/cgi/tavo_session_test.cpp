// The tavo-session tool in the appliance sandbox.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <sstream>

#include "cgi_fixture.h"

namespace {

using tavo::test::CgiSandboxTest;

// Runs the tool in the CgiSandboxTest sandbox. create prints the id and the token on two lines and
// stores the record under the id's first 32 characters. The exit status is 0 for success, 1 for a
// refusal and 2 for a usage error.
TEST_F(CgiSandboxTest, ToolCreatesSessionsOfUsableAccountsOnly)
{
    auto r = Run({"tavo-session", "create", "alice", "fr"});
    ASSERT_EQ(r.status, 0) << r.err;
    std::istringstream out(r.out);
    std::string id, token, rest;
    std::getline(out, id);
    std::getline(out, token);
    EXPECT_FALSE(std::getline(out, rest));
    EXPECT_THAT(id, ::testing::MatchesRegex("[0-9a-f]{64}"));
    EXPECT_THAT(token, ::testing::MatchesRegex("[0-9a-f]{64}"));
    const std::string record = ReadFile("/run/tavo/websession/" + id.substr(0, 32));
    // The language given on the command line is stored on the line after the user.
    EXPECT_THAT(record, ::testing::HasSubstr("user=alice\nlang=fr\n"));

    // The session records the name as the account database stores it.
    auto upper = Run({"tavo-session", "create", "ALICE"});
    ASSERT_EQ(upper.status, 0) << upper.err;
    // With no language argument create still succeeds. The output begins with the new id, so its
    // first 32 characters name the record.
    EXPECT_THAT(ReadFile("/run/tavo/websession/" + upper.out.substr(0, 32)), ::testing::HasSubstr("user=alice\n"));

    struct stat st {};
    ASSERT_EQ(stat(HostPath("/run/tavo/websession").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0700u);

    struct Case {
        std::vector<std::string> argv;
        int status;
    };
    // A second remove of the same id gives 1, which shows the first one deleted the record. A
    // malformed id, an unknown or expired account, or a language outside the UI set also gives 1.
    // A missing user or an unknown command gives 2.
    const Case cases[] = {
        {{"tavo-session", "create", "old"}, 1},        // expired
        {{"tavo-session", "create", "nobody-here"}, 1},
        {{"tavo-session", "create", "alice", "xx"}, 1},  // not a UI language
        {{"tavo-session", "create", "alice", "../../etc"}, 1},
        {{"tavo-session", "create"}, 2},
        {{"tavo-session", "frobnicate"}, 2},
        {{"tavo-session", "remove", "abc"}, 1},
        {{"tavo-session", "remove", id}, 0},
        {{"tavo-session", "remove", id}, 1},
        {{"tavo-session", "sweep"}, 0},
        // Only root manages sessions.
        {{"setpriv", "--reuid=1026", "--regid=100", "--clear-groups", "tavo-session", "create", "alice"}, 1},
    };
    for (const Case &c : cases) {
        auto res = Run(c.argv);
        EXPECT_EQ(res.status, c.status) << ::testing::PrintToString(c.argv) << res.err;
    }
}

}  // namespace
