// eth0's jumbo-frame MTU is lowered for the flash and put back after;
// every case runs in a private network with a dummy eth0.
#include <gmock/gmock.h>

#include <cstring>

#include "updater.h"
#include "updater_fixture.h"

namespace tavo::test {
namespace {

using harness::InterfaceOptions;

class Mtu : public UpdaterTest {
protected:
    void SetUp() override
    {
        UpdaterTest::SetUp();
        if (IsSkipped())
            return;
        // Each case starts with a dummy eth0 at 9000, a jumbo-frame MTU.
        Box().AddInterface("eth0", {.kind = InterfaceOptions::Kind::Dummy, .mtu = 9000});
    }
    // A nullptr argument leaves that key out of its file, and /etc/tavoinfo.conf is empty when mtu
    // is null.
    void Settings(const char *supportMtu, const char *mtu)
    {
        WriteFile("/etc.defaults/tavoinfo.conf",
                  std::string("unique=\"tavo_ds_x1\"\n") +
                      (supportMtu ? std::string("supportMTU=\"") + supportMtu + "\"\n" : ""));
        WriteFile("/etc/tavoinfo.conf", mtu ? std::string("eth0_mtu=\"") + mtu + "\"\n" : "");
    }
};

// MTU is lowered to 1500 only when supportMTU is not "no" (missing or any letter case of yes
// counts) and the stored MTU differs from 1500. The old value is then copied out and 1 is
// returned; otherwise the buffer stays unchanged.
TEST_F(Mtu, OnlyAJumboFrameMtuIsLowered)
{
    struct Case {
        const char *name;
        const char *supportMtu; // nullptr: no such key
        const char *mtu;        // nullptr: no such key
        int result;
        const char *stored;
    } cases[] = {
        {"jumbo frames", "yes", "9000", 1, "eth0_mtu=\"1500\"\n"},
        {"no supportMTU key counts as yes", nullptr, "9000", 1, "eth0_mtu=\"1500\"\n"},
        {"support in another letter case", "YES", "9000", 1, "eth0_mtu=\"1500\"\n"},
        {"no MTU support", "no", "9000", 0, "eth0_mtu=\"9000\"\n"},
        {"the standard MTU", "yes", "1500", 0, "eth0_mtu=\"1500\"\n"},
        {"no MTU setting", "yes", nullptr, 0, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Settings(c.supportMtu, c.mtu);
        InSandbox([&c] {
            // The "untouched" value shows whether anything was written to the buffer.
            char old[16] = "untouched";
            EXPECT_EQ(UPDTLowerMTU(old, sizeof(old)), c.result);
            EXPECT_STREQ(old, c.result ? c.mtu : "untouched");
        });
        EXPECT_EQ(ReadFile("/etc/tavoinfo.conf"), c.stored);
    }
    EXPECT_TRUE(HasLog("updater:[0-9]+ Failed to get MTU Value \\(eth0_mtu in /etc/tavoinfo.conf\\. "
                       "TAVO_ERR=\\[0x2000 [^ ]+:[0-9]+\\]$"));
    EXPECT_TRUE(HasLog("updater:[0-9]+ Change MTU Value of eth0 to 1500\\.$"));
    // A null buffer makes it return 0.
    InSandbox([] { EXPECT_EQ(UPDTLowerMTU(nullptr, 16), 0); });
}

TEST_F(Mtu, RestoreSetsTheOldValueAgain)
{
    Settings("yes", "1500");
    InSandbox([] {
        // A null old value restores nothing and returns 0; "9000" is written back and returns 1.
        EXPECT_EQ(UPDTRestoreMTU(nullptr), 0);
        EXPECT_EQ(UPDTRestoreMTU("9000"), 1);
    });
    EXPECT_EQ(ReadFile("/etc/tavoinfo.conf"), "eth0_mtu=\"9000\"\n");
    EXPECT_TRUE(HasLog("updater:[0-9]+ Change MTU Value of eth0 to 9000\\.$"));
}

TEST_F(Mtu, TheRunPutsTheMtuBackAlsoWhenItFails)
{
    // No flash at all: the run stops at the FIS directory (18) and still
    // restores the MTU in its clean-up.
    Settings("yes", "9000");
    // The lowering, the failed directory read and the restore must appear in this order in syslog,
    // which proves the clean-up runs after the failure.
    harness::Result r = RunUpdater({"-g"});
    EXPECT_EQ(r.status, 18);
    EXPECT_EQ(ReadFile("/etc/tavoinfo.conf"), "eth0_mtu=\"9000\"\n");
    std::vector<std::string> order;
    for (const std::string &line : r.syslog)
        for (const char *text : {"Change MTU Value of eth0 to 1500.", "fail to get partition info",
                                 "Change MTU Value of eth0 to 9000."})
            if (line.find(text) != std::string::npos)
                order.push_back(text);
    EXPECT_THAT(order, ::testing::ElementsAre("Change MTU Value of eth0 to 1500.", "fail to get partition info",
                                              "Change MTU Value of eth0 to 9000."));
}

}  // namespace
}  // namespace tavo::test
