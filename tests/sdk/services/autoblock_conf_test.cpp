// The auto-block rule in /etc/tavoinfo.conf, and the FTP reload that a
// change of it asks the network-service manager for.
#include "tavo/autoblock.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "autoblock_fixture.h"
#include "tavo/err.h"
#include "tavo/netservice.h"

namespace autoblock {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

// One body for the rule file and the three values TAVOAutoBlockConfGet should read from it.
// WriteRule appends keys after the fixture's hostname line.
struct RuleCase {
    const char *keys;
    int32_t attempts, attemptMin, expireDay;
};

TEST_F(AutoBlockTest, RuleValuesAreReadDecimalAndCapped)
{
    // The empty body reads all zeros, so absent keys give 0 rather than keeping the -7 the record
    // starts with. The caps are 9999 for attempts and days and 9999999 for the window. The last
    // case reads a non-numeric and an empty value as 0, and still reads the unquoted 12.
    const RuleCase cases[] = {
        {"", 0, 0, 0},
        {"autoblock_attempts=\"5\"\nautoblock_attempt_min=\"10\"\nautoblock_expriedday=\"2\"\n", 5, 10, 2},
        // Negative values are capped too, as are values past the caps.
        {"autoblock_attempts=\"-5\"\nautoblock_attempt_min=\"-1\"\nautoblock_expriedday=\"10000\"\n", 9999, 9999999,
         9999},
        {"autoblock_attempts=\"10000\"\nautoblock_attempt_min=\"99999999999\"\nautoblock_expriedday=\"9999\"\n", 9999,
         9999999, 9999},
        {"autoblock_attempts=\"abc\"\nautoblock_attempt_min=\"\"\nautoblock_expriedday=12\n", 0, 0, 12},
    };
    for (const RuleCase &c : cases) {
        WriteRule(c.keys);
        InSandbox([&] {
            // Filled with -7 so that a field the call leaves untouched shows as a mismatch instead
            // of passing by chance on zero.
            TAVOAUTOBLOCK rule{-7, -7, -7};
            ASSERT_EQ(TAVOAutoBlockConfGet(&rule), 0) << c.keys;
            EXPECT_EQ(rule.attempts, c.attempts) << c.keys;
            EXPECT_EQ(rule.attemptMin, c.attemptMin) << c.keys;
            EXPECT_EQ(rule.expireDay, c.expireDay) << c.keys;
        });
    }
}

TEST_F(AutoBlockTest, AMissingFileAndNullRulesFail)
{
    // WriteRule is never called here, so the rule file is absent in the sandbox. The syslog line
    // checked afterwards comes from this failed read.
    InSandbox([] {
        TAVOAUTOBLOCK rule{};
        EXPECT_EQ(TAVOAutoBlockConfGet(&rule), -1);
        EXPECT_EQ(TAVOAutoBlockConfGet(nullptr), -1);
        // Only the null call's error code is checked, because it is the last one set before this
        // line.
        EXPECT_EQ(TLIBCErrGet(), ERR_BAD_PARAMETERS);
        EXPECT_EQ(TAVOAutoBlockConfSet(nullptr), -1);
    });
    EXPECT_THAT(SyslogLines(), testing::Contains(HasSubstr("TLIBCFileGetKeys() failed!! szFile=[/etc/tavoinfo.conf]")));
}

TEST_F(AutoBlockTest, SettingWritesOnlyChangedKeysAndReloadsARunningFtpServer)
{
    WriteRule("runftpd=\"YES\"\nautoblock_attempts=\"5\"\n");
    InSandbox([] {
        TAVOAUTOBLOCK rule{5, 10, 0};
        // The set and the read-back run in the same sandbox, so the read sees exactly what the set
        // wrote.
        EXPECT_EQ(TAVOAutoBlockConfSet(&rule), 0);
        TAVOAUTOBLOCK back{};
        EXPECT_EQ(TAVOAutoBlockConfGet(&back), 0);
        EXPECT_EQ(back.attempts, 5);
        EXPECT_EQ(back.attemptMin, 10);
        EXPECT_EQ(back.expireDay, 0);
    });
    // The unchanged attempts and the unchanged (absent, 0) expiry stay as
    // they were; only the window is added.
    EXPECT_EQ(ReadFile("/etc/tavoinfo.conf"),
              "hostname=\"nas\"\nrunftpd=\"YES\"\nautoblock_attempts=\"5\"\nautoblock_attempt_min=\"10\"\n");
    EXPECT_THAT(Calls("/tmp/killall.calls"), ElementsAre("-HUP ftpd"));
}

TEST_F(AutoBlockTest, AStoppedFtpServerIsNotSignalled)
{
    // With runftpd "no", the set must still write the keys but must not signal ftpd.
    WriteRule("runftpd=\"no\"\n");
    InSandbox([] {
        TAVOAUTOBLOCK rule{3, 60, 7};
        EXPECT_EQ(TAVOAutoBlockConfSet(&rule), 0);
    });
    // The new keys follow the old lines (in the order the hash keeps them).
    const std::string text = ReadFile("/etc/tavoinfo.conf");
    EXPECT_EQ(text.find("hostname=\"nas\"\nrunftpd=\"no\"\n"), 0u);
    for (const char *line : {"\nautoblock_attempts=\"3\"\n", "\nautoblock_attempt_min=\"60\"\n",
                             "\nautoblock_expriedday=\"7\"\n"})
        EXPECT_THAT(text, HasSubstr(line));
    // The 103 bytes are the two old lines (15 + 13) plus the three new ones (23 + 27 + 25). This
    // proves nothing else was written.
    EXPECT_EQ(text.size(), 103u);
    // No killall run means the calls file never exists, and Calls returns no lines.
    EXPECT_THAT(Calls("/tmp/killall.calls"), IsEmpty());
}

TEST_F(AutoBlockTest, TheServiceManagerKnowsOnlyTheFtpReload)
{
    WriteRule("runftpd=\"yes\"\n");
    InSandbox([] {
        // Action 1 on FTP is refused with ERR_NOT_SUPPORT. A service value of 0x20 fails even with
        // the reload action. Only FTP with reload succeeds, and that call gives the one recorded
        // signal.
        EXPECT_EQ(TLIBNetService(TLIB_NETSERVICE_FTP, 1), -1);
        EXPECT_EQ(TLIBCErrGet(), ERR_NOT_SUPPORT);
        EXPECT_EQ(TLIBNetService(0x20, TLIB_NETSERVICE_RELOAD), -1);
        EXPECT_EQ(TLIBNetService(TLIB_NETSERVICE_FTP, TLIB_NETSERVICE_RELOAD), 0);
    });
    EXPECT_THAT(Calls("/tmp/killall.calls"), ElementsAre("-HUP ftpd"));
}

}  // namespace
}  // namespace autoblock
