// Removing a service record from the firewall rules.
#include "tavo/service.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "services_fixture.h"
#include "tavo/err.h"

namespace {

using FirewallServRemoveTest = ServicesTest;

// Only tokens after the SYS: prefix are records: [global] keeps its b, RULE3 has no prefix, and
// RULE5's B differs in case, so all three stay as they were.
TEST_F(FirewallServRemoveTest, TheRecordLeavesEveryRule)
{
    WriteFile("/etc/firewall/eth0.conf",
              "[global]\nports=SYS:b\n"
              "[RULE1]\nname=web\nports=SYS:a,b\n"
              "[RULE2]\nports=SYS:b\n"
              "[RULE3]\nports=80,443\n"
              "[RULE4]\nports=SYS:bb,b,,c,b\n"
              "[RULE5]\nports=SYS:B\n");
    // A second file in the folder is rewritten as well: SYS:b,x loses b and keeps x.
    WriteFile("/etc/firewall/bond0.conf", "[RULE1]\nports=SYS:b,x\n");
    InSandbox([] { EXPECT_EQ(TAVOFirewallServRemoveRec("b"), 0); });
    // RULE2 held only b and disappears whole; RULE4's SYS:bb,b,,c,b shows that a record must equal
    // a token exactly, that every copy goes and that the empty token is dropped, giving SYS:bb,c.
    EXPECT_EQ(ReadFile("/etc/firewall/eth0.conf"),
              "[global]\nports=SYS:b\n"
              "[RULE1]\nname=web\nports=SYS:a\n"
              "[RULE3]\nports=80,443\n"
              "[RULE4]\nports=SYS:bb,c\n"
              "[RULE5]\nports=SYS:B\n");
    EXPECT_EQ(ReadFile("/etc/firewall/bond0.conf"), "[RULE1]\nports=SYS:x\n");
}

TEST_F(FirewallServRemoveTest, ARuleWithoutRecordsIsLeftAlone)
{
    const std::string rules = "[RULE1]\nports=SYS:,\n[RULE2]\nports=SYS:a\n";
    WriteFile("/etc/firewall/eth0.conf", rules);
    InSandbox([] { EXPECT_EQ(TAVOFirewallServRemoveRec("b"), 0); });
    EXPECT_EQ(ReadFile("/etc/firewall/eth0.conf"), rules);
    // The strtok failure on a list with no tokens is logged, yet the call still returns 0 and the
    // file reads back unchanged.
    EXPECT_TRUE(Logged("failed to strtok [SYS:,]"));
}

TEST_F(FirewallServRemoveTest, AFileWithoutSectionsEndsTheWalk)
{
    // Files are taken in name order: a.conf first.
    WriteFile("/etc/firewall/a.conf", "ports=SYS:b\n");
    WriteFile("/etc/firewall/b.conf", "[RULE1]\nports=SYS:b\n");
    // The -1 comes from a.conf; b.conf, later in name order, keeps its b, so no file after the
    // failing one is changed.
    InSandbox([] { EXPECT_EQ(TAVOFirewallServRemoveRec("b"), -1); });
    EXPECT_EQ(ReadFile("/etc/firewall/b.conf"), "[RULE1]\nports=SYS:b\n");
    EXPECT_TRUE(Logged("No sections in firewall configure file!"));
}

TEST_F(FirewallServRemoveTest, AnEmptyOrMissingFolderFails)
{
    InSandbox([] {
        EXPECT_EQ(TAVOFirewallServRemoveRec("b"), -1);
        // The error is read right after the null record, the only call here refused for its
        // argument.
        EXPECT_EQ(TAVOFirewallServRemoveRec(nullptr), -1);
        EXPECT_EQ(TLIBCErrGet(), ERR_BAD_PARAMETERS);
    });
    MakeDir("/etc/firewall");
    // A folder that exists but holds no files fails as well.
    InSandbox([] { EXPECT_EQ(TAVOFirewallServRemoveRec("b"), -1); });
}

}  // namespace
