// What the login services ask of the auto-block service: whether an address
// is blocked, and failed logins counted against the rule until a block.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <string>

#include "autoblock_fixture.h"
#include "tavo/autoblock.h"
#include "tavo/err.h"

namespace autoblock {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::SizeIs;

constexpr uint32_t kDay = 86400;

uint32_t Now() { return static_cast<uint32_t>(time(nullptr)); }

TEST_F(AutoBlockTest, IsBlockedAsksTheLiveRecordsOfTheList)
{
    // want is 1 for a blocked address and 0 for one that is not.
    struct Case {
        const char *what;
        std::string rule;
        std::vector<DenyEntry> list;  // none at all when empty
        const char *ip;
        int want;
    };
    const uint32_t now = Now();
    // A record with time 0 is free and blocks nothing. With no expiry key the rule reads 0, and a
    // three-day-old block still counts.
    const Case cases[] = {
        {"no list", "", {}, "10.0.0.1", 0},
        {"listed", "", {{now - 60, "10.0.0.9"}, {now - 30, "10.0.0.1"}}, "10.0.0.1", 1},
        {"another address", "", {{now - 60, "10.0.0.9"}}, "10.0.0.1", 0},
        {"a prefix is not the address", "", {{now - 60, "10.0.0.10"}}, "10.0.0.1", 0},
        {"blocked three days ago, blocks end after two",
         "autoblock_expriedday=\"2\"\n", {{now - 3 * kDay, "10.0.0.1"}}, "10.0.0.1", 0},
        {"blocked three days ago, blocks never end", "", {{now - 3 * kDay, "10.0.0.1"}}, "10.0.0.1", 1},
        {"a free record", "", {{0, "10.0.0.1"}}, "10.0.0.1", 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        WriteRule(c.rule);
        std::error_code ec;
        // The error_code form keeps a missing list from throwing, since the previous case may have
        // written none.
        fs::remove(HostPath("/etc/tavoIPs.deny"), ec);
        if (!c.list.empty())
            WriteFile("/etc/tavoIPs.deny", EncodeList(c.list), 0666);
        // Copied into locals that the sandbox lambda captures by reference.
        const std::string ip = c.ip;
        const int want = c.want;
        InSandbox([&] { EXPECT_EQ(TAVOAutoBlockIPIsBlocked(ip.c_str()), want); });
    }
}

TEST_F(AutoBlockTest, BadAddressesAreRefused)
{
    WriteRule("autoblock_attempts=\"1\"\nautoblock_attempt_min=\"10\"\n");
    InSandbox([] {
        // An empty address, one with a space, one with a newline, and a 40-character one with no
        // room for a terminator in the 40-byte field. Both calls must refuse each of them.
        for (const char *ip : {"", "10.0.0.1 x", "a\nb", "0123456789012345678901234567890123456789"}) {
            EXPECT_EQ(TAVOAutoBlockIPIsBlocked(ip), -1) << ip;
            EXPECT_EQ(TLIBCErrGet(), ERR_BAD_PARAMETERS);
            EXPECT_EQ(TAVOAutoBlockLoginFailed(ip), -1) << ip;
        }
        EXPECT_EQ(TAVOAutoBlockIPIsBlocked(nullptr), -1);
        EXPECT_EQ(TAVOAutoBlockLoginFailed(nullptr), -1);
    });
    // Refused calls create no list.
    EXPECT_FALSE(Exists("/etc/tavoIPs.deny"));
}

TEST_F(AutoBlockTest, TheLastFailureWithinTheWindowBlocksTheAddress)
{
    WriteRule("autoblock_attempts=\"3\"\nautoblock_attempt_min=\"10\"\n");
    InSandbox([] {
        EXPECT_EQ(TAVOAutoBlockLoginFailed("10.0.0.1"), 0);
        EXPECT_EQ(TAVOAutoBlockLoginFailed("10.0.0.2"), 0);
        EXPECT_EQ(TAVOAutoBlockLoginFailed("10.0.0.1"), 0);
        EXPECT_EQ(TAVOAutoBlockIPIsBlocked("10.0.0.1"), 0);
        EXPECT_EQ(TAVOAutoBlockLoginFailed("10.0.0.1"), 1);
        EXPECT_EQ(TAVOAutoBlockIPIsBlocked("10.0.0.1"), 1);
        EXPECT_EQ(TAVOAutoBlockIPIsBlocked("10.0.0.2"), 0);
    });
    std::vector<DenyEntry> list = DenyList();
    ASSERT_THAT(list, SizeIs(1));
    EXPECT_EQ(list[0].ip, "10.0.0.1");
    // The blocked address's failures are forgotten; the other's stay, in a
    // file only root reads.
    const std::string fails = ReadFile(TAVO_AUTOBLOCK_FAIL_FILE);
    EXPECT_EQ(fails.find("10.0.0.1"), std::string::npos) << fails;
    // Each failure line is the time, a space and the address.
    EXPECT_NE(fails.find(" 10.0.0.2\n"), std::string::npos) << fails;
    EXPECT_EQ(fs::status(HostPath(TAVO_AUTOBLOCK_FAIL_FILE)).permissions(), fs::perms(0600));
}

TEST_F(AutoBlockTest, FailuresOutsideTheWindowDoNotCount)
{
    WriteRule("autoblock_attempts=\"3\"\nautoblock_attempt_min=\"10\"\n");
    const uint32_t now = Now();
    // Two old failures, one from the future (a clock set back), a line of
    // another form: none counts.
    WriteFile(TAVO_AUTOBLOCK_FAIL_FILE,
              std::to_string(now - 11 * 60) + " 10.0.0.1\n" + std::to_string(now - 20 * 60) + " 10.0.0.1\n" +
                  std::to_string(now + 3600) + " 10.0.0.1\n" + "garbage\n" + std::to_string(now - 60) +
                  " 10.0.0.1\n",
              0600);
    InSandbox([] { EXPECT_EQ(TAVOAutoBlockLoginFailed("10.0.0.1"), 0); });
    EXPECT_FALSE(Exists("/etc/tavoIPs.deny"));
    const std::string fails = ReadFile(TAVO_AUTOBLOCK_FAIL_FILE);
    // The rewrite keeps only the counting line and the new one.
    EXPECT_EQ(std::count(fails.begin(), fails.end(), '\n'), 2) << fails;
    // The third failure within the window blocks the address.
    InSandbox([] { EXPECT_EQ(TAVOAutoBlockLoginFailed("10.0.0.1"), 1); });
    EXPECT_THAT(DenyList(), SizeIs(1));
}

TEST_F(AutoBlockTest, ARuleWithoutAttemptsBlocksNobody)
{
    // Without an attempts key the rule reads 0 attempts. No failure is counted, and neither file
    // is written.
    WriteRule("autoblock_attempt_min=\"10\"\n");
    InSandbox([] {
        for (int i = 0; i < 5; ++i)
            EXPECT_EQ(TAVOAutoBlockLoginFailed("10.0.0.1"), 0);
        EXPECT_EQ(TAVOAutoBlockIPIsBlocked("10.0.0.1"), 0);
    });
    EXPECT_FALSE(Exists("/etc/tavoIPs.deny"));
    EXPECT_FALSE(Exists(TAVO_AUTOBLOCK_FAIL_FILE));
}

TEST_F(AutoBlockTest, AOneAttemptRuleBlocksAtTheFirstFailure)
{
    WriteRule("autoblock_attempts=\"1\"\nautoblock_attempt_min=\"1\"\n");
    // One attempt blocks at once. The failure file is left empty because the blocked address's
    // failures are forgotten.
    InSandbox([] { EXPECT_EQ(TAVOAutoBlockLoginFailed("fe80::1"), 1); });
    EXPECT_THAT(DenyList(), ElementsAre(testing::Field(&DenyEntry::ip, "fe80::1")));
    EXPECT_THAT(Calls("/tmp/notify.calls"), SizeIs(1));
    EXPECT_THAT(ReadFile(TAVO_AUTOBLOCK_FAIL_FILE), IsEmpty());
}

}  // namespace
}  // namespace autoblock
