// Setting an interface's MTU, always inside the run's private network.
#include <gmock/gmock.h>

#include <string>

#include "harness/emulation.h"
#include "services_fixture.h"
#include "tavo/sdk.h"

namespace {

using tavo::harness::InterfaceMtu;
using tavo::harness::InterfaceOptions;
using Kind = tavo::harness::InterfaceOptions::Kind;
using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::Not;

class NetMtu : public ServicesTest {
protected:
    // Calls the sandbox set-up directly, then returns early on a skipped run before Box() is used;
    // the saved eth0_mtu of 9000 is the starting value the tests compare against.
    void SetUp() override
    {
        SandboxTest::SetUp();
        if (IsSkipped())
            return;
        // Never the host's interfaces.
        Box().UsePrivateNetwork();
        WriteFile("/etc/tavoinfo.conf", "hostname=\"nas\"\neth0_mtu=\"9000\"\n");
    }
};

TEST_F(NetMtu, AGigabitLinkGetsTheMtuAtOnce)
{
    TAVO_SKIP_UNDER_EMULATION(tavo::harness::kEmulatedEthtool);
    // A veth reports 10000 Mb/s.
    Box().AddInterface("eth0", {.kind = Kind::Veth, .mtu = 9000});
    InSandbox([] {
        // With a veth the new value is both applied to the link and written in place of 9000,
        // keeping the hostname line.
        EXPECT_EQ(TAVONetSetMTU("1500", "eth0"), 0);
        EXPECT_EQ(InterfaceMtu("eth0"), 1500);
    });
    EXPECT_EQ(ReadFile("/etc/tavoinfo.conf"), "hostname=\"nas\"\neth0_mtu=\"1500\"\n");
    EXPECT_FALSE(Logged("Can not get EthInfo"));
}

TEST_F(NetMtu, WithoutAKnownGigabitSpeedTheMtuIsOnlyStored)
{
    TAVO_SKIP_UNDER_EMULATION(tavo::harness::kEmulatedEthtool);
    // A dummy reports no speed (taken as 100 Mb/s); an absent interface
    // cannot even be asked.
    Box().AddInterface("eth0", {.kind = Kind::Dummy, .mtu = 9000});
    InSandbox([] {
        // The dummy's link stays at 9000 while the file takes 1500; eth7 has no key yet, so a new
        // eth7_mtu line is appended, and both calls still return 0.
        EXPECT_EQ(TAVONetSetMTU("1500", "eth0"), 0);
        EXPECT_EQ(InterfaceMtu("eth0"), 9000);
        EXPECT_EQ(TAVONetSetMTU("4000", "eth7"), 0);
    });
    EXPECT_EQ(ReadFile("/etc/tavoinfo.conf"),
              "hostname=\"nas\"\neth0_mtu=\"1500\"\neth7_mtu=\"4000\"\n");
    EXPECT_TRUE(Logged("Can not get EthInfo(5F)."));  // EOPNOTSUPP
    EXPECT_TRUE(Logged("Can not get EthInfo(13)."));  // ENODEV
}

TEST_F(NetMtu, AValueTheLinkRefusesIsStoredButFails)
{
    TAVO_SKIP_UNDER_EMULATION(tavo::harness::kEmulatedEthtool);
    Box().AddInterface("eth0", {.kind = Kind::Veth});
    InSandbox([] {
        // The value is stored before the link is changed: the link refuses 70000 and keeps its
        // default 1500, the call fails with ERR_OP_FAILURE, yet the file holds 70000.
        EXPECT_EQ(TAVONetSetMTU("70000", "eth0"), -1);
        EXPECT_EQ(TLIBCErrGet(), ERR_OP_FAILURE);
        EXPECT_EQ(InterfaceMtu("eth0"), 1500);
    });
    EXPECT_THAT(ReadFile("/etc/tavoinfo.conf"), HasSubstr("eth0_mtu=\"70000\"\n"));
    EXPECT_TRUE(Logged("Failed to ifconfig MTU Value(0x2A00)"));
}

TEST_F(NetMtu, AValueThatCannotBeStoredFails)
{
    Box().AddInterface("eth0", {.kind = Kind::Dummy});
    std::filesystem::remove(HostPath("/etc/tavoinfo.conf"));
    // A directory in the config file's place makes storing fail; only the message prefixes are
    // checked, and the absent unlock failure shows the lock is still released.
    MakeDir("/etc/tavoinfo.conf");
    InSandbox([] { EXPECT_EQ(TAVONetSetMTU("1500", "eth0"), -1); });
    EXPECT_TRUE(Logged("Failed to set eth0 MTU config value[0x"));
    EXPECT_TRUE(Logged("Failed to ifconfig MTU Value(0x"));
    EXPECT_FALSE(Logged("Failed to unlock tavoinfo"));
}

TEST_F(NetMtu, BadArguments)
{
    InSandbox([] {
        EXPECT_EQ(TAVONetSetMTU(nullptr, "eth0"), -1);
        EXPECT_EQ(TLIBCErrGet(), ERR_BAD_PARAMETERS);
        EXPECT_EQ(TAVONetSetMTU("1500", nullptr), -1);
        EXPECT_EQ(TAVONetSetMTU("1500", ""), -1);
        // Sixteen characters leave no room for the terminator in a 16-byte IFNAMSIZ name, so this
        // is refused like null and empty.
        EXPECT_EQ(TAVONetSetMTU("1500", "sixteen-chars-xx"), -1);
    });
    EXPECT_TRUE(Logged("Invaild Argument (((void *)0) != szMtu)=[0]"));
    // None of the refused calls reaches the file.
    EXPECT_EQ(ReadFile("/etc/tavoinfo.conf"), "hostname=\"nas\"\neth0_mtu=\"9000\"\n");
}

}  // namespace
