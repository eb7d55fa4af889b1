// Network interface settings: interface listings and the default route in
// the run's private network, bond state from saved kernel files bound over
// /sys/class/net, and the bond and DNS configuration files.
#include <arpa/inet.h>
#include <net/if.h>
#include <net/route.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gmock/gmock.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <string>
#include <vector>

#include "sdk/services/internal/net_kernel.h"
#include "services_fixture.h"
#include "tavo/sdk.h"

namespace {

using tavo::harness::InterfaceOptions;
using Kind = tavo::harness::InterfaceOptions::Kind;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Socket requests of the tests themselves, inside the private network.
bool IfRequest(unsigned long request, struct ifreq &ifr)
{
    // A fresh datagram socket per request, closed even when the ioctl fails.
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    bool ok = fd >= 0 && ioctl(fd, request, &ifr) == 0;
    if (fd >= 0)
        close(fd);
    return ok;
}

void SetAddr(const char *szIf, unsigned long request, const char *szAddr)
{
    struct ifreq ifr {};
    // The request is zeroed first, so copying at most IFNAMSIZ - 1 bytes keeps the name
    // terminated.
    std::strncpy(ifr.ifr_name, szIf, IFNAMSIZ - 1);
    struct sockaddr_in sin {};
    sin.sin_family = AF_INET;
    inet_pton(AF_INET, szAddr, &sin.sin_addr);
    std::memcpy(&ifr.ifr_addr, &sin, sizeof(sin));
    // ASSERT in a void helper only returns from the helper; the calling test goes on after a
    // failure.
    ASSERT_TRUE(IfRequest(request, ifr)) << szIf << " " << szAddr << ": " << std::strerror(errno);
}

void SetDown(const char *szIf)
{
    struct ifreq ifr {};
    std::strncpy(ifr.ifr_name, szIf, IFNAMSIZ - 1);
    // The flags are read first so that only IFF_UP is cleared and every other flag is written back
    // as it was.
    ASSERT_TRUE(IfRequest(SIOCGIFFLAGS, ifr));
    ifr.ifr_flags &= ~IFF_UP;
    ASSERT_TRUE(IfRequest(SIOCSIFFLAGS, ifr));
}

void AddDefaultRoute(const char *szGateway)
{
    struct rtentry rt {};
    struct sockaddr_in sin {};
    sin.sin_family = AF_INET;
    std::memcpy(&rt.rt_dst, &sin, sizeof(sin));
    std::memcpy(&rt.rt_genmask, &sin, sizeof(sin));
    inet_pton(AF_INET, szGateway, &sin.sin_addr);
    std::memcpy(&rt.rt_gateway, &sin, sizeof(sin));
    // With RTF_GATEWAY the kernel routes through szGateway, which must be reachable on an
    // interface already configured.
    rt.rt_flags = RTF_UP | RTF_GATEWAY;
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    ASSERT_EQ(ioctl(fd, SIOCADDRT, &rt), 0) << std::strerror(errno);
    close(fd);
}

std::vector<std::string> Names(int kind)
{
    TAVONETIF rgIf[16];
    // At most 16 entries are asked for; a -1 result leaves the loop empty, so a failure reads as
    // no names.
    int n = TAVONetGetInterface(rgIf, 16, kind);
    std::vector<std::string> names;
    for (int i = 0; i < n; ++i)
        names.emplace_back(rgIf[i].szName);
    return names;
}

class NetSettings : public ServicesTest {
protected:
    void SetUp() override
    {
        SandboxTest::SetUp();
        if (IsSkipped())
            return;
        // Every test here runs in a private network, so the host's interfaces are never listed or
        // changed.
        Box().UsePrivateNetwork();
    }

    // Saved bond files standing for /sys/class/net: (path under it, text).
    void SysNet(const std::vector<std::pair<std::string, std::string>> &files)
    {
        // The saved files replace /sys/class/net inside the sandbox, so bond queries read exactly
        // these texts.
        Box().BindHost(WriteHostFiles(files), "/sys/class/net", true);
    }
};

TEST_F(NetSettings, InterfacesThatAreUpSortedByName)
{
    // The veth also brings its peer, eth0-peer, which falls between eth0 and eth1 in name order.
    Box().AddInterface("eth1", {.kind = Kind::Dummy});
    Box().AddInterface("eth0", {.kind = Kind::Veth});
    Box().AddInterface("eth2", {.kind = Kind::Dummy});
    Box().AddInterface("mon.wlan0", {.kind = Kind::Dummy});
    InSandbox([] {
        SetAddr("eth0", SIOCSIFADDR, "192.168.1.5");
        SetAddr("eth0", SIOCSIFNETMASK, "255.255.255.0");
        // eth2 is taken down so that the listing leaves it out.
        SetDown("eth2");
        TAVONETIF rgIf[8];
        // Three entries, eth0, eth0-peer and eth1: mon.wlan0 is a dummy like eth1 yet is not
        // listed, and neither is the downed eth2.
        ASSERT_EQ(TAVONetGetInterface(rgIf, 8, TAVO_NET_KIND_ALL), 3);
        EXPECT_STREQ(rgIf[0].szName, "eth0");
        EXPECT_STREQ(rgIf[0].szAddr, "192.168.1.5");
        EXPECT_STREQ(rgIf[0].szMask, "255.255.255.0");
        EXPECT_TRUE(rgIf[0].flags & IFF_UP);
        // Only the veth is checked for a MAC address that is not all zero.
        EXPECT_NE(std::vector<unsigned char>(rgIf[0].rgMac, rgIf[0].rgMac + 6), std::vector<unsigned char>(6, 0));
        EXPECT_STREQ(rgIf[1].szName, "eth0-peer");
        EXPECT_STREQ(rgIf[2].szName, "eth1");
        // An interface without an IPv4 address gets an empty address string.
        EXPECT_STREQ(rgIf[2].szAddr, "");
        // Counting only, and a short array.
        EXPECT_EQ(TAVONetGetInterface(nullptr, 0, TAVO_NET_KIND_NO_MASTER), 3);
        // With room for two the call returns 2, the number stored rather than the number found.
        ASSERT_EQ(TAVONetGetInterface(rgIf, 2, TAVO_NET_KIND_NO_SLAVE), 2);
        EXPECT_EQ(Names(TAVO_NET_KIND_NO_SLAVE), (std::vector<std::string>{"eth0", "eth0-peer", "eth1"}));
        EXPECT_EQ(TAVONetIsBonding(), 0);
        // 0, 4 and -1 are outside the kinds the call takes, and each is refused with
        // ERR_BAD_PARAMETERS.
        for (int kind : {0, 4, -1}) {
            EXPECT_EQ(TAVONetGetInterface(rgIf, 8, kind), -1);
            EXPECT_EQ(TLIBCErrGet(), ERR_BAD_PARAMETERS);
        }
    });
}

TEST_F(NetSettings, ABondAloneIsBonding)
{
    // The members of a real bond carry the slave flag; here they are not
    // up, which leaves the bond alone in the listing as well.
    Box().AddInterface("bond0", {.kind = Kind::Dummy});
    Box().AddInterface("eth0", {.kind = Kind::Dummy});
    InSandbox([] {
        // With both interfaces up bond0 is not alone, so this is not bonding.
        EXPECT_EQ(TAVONetIsBonding(), 0);
        SetDown("eth0");
        // Only bond0 is listed now, which counts as bonding; with it down too nothing is listed
        // and the answer goes back to 0.
        EXPECT_EQ(TAVONetIsBonding(), 1);
        SetDown("bond0");
        EXPECT_EQ(TAVONetIsBonding(), 0);
    });
}

TEST_F(NetSettings, BondStateFromTheKernelFiles)
{
    // Each case gives the texts of one bond's slaves and mode files and what TAVONetLinkAggrGet
    // must give for them: mode_ and members on success, err on failure.
    struct {
        const char *slaves;  // null: no such file
        const char *mode;    // null: no such file
        int result;
        int mode_;
        std::vector<std::string> members;
        TAVOERR err;
    } cases[] = {
        {"eth0 eth1\n", "balance-alb 6\n", 0, TAVO_BOND_BALANCE_ALB, {"eth0", "eth1"}, ERR_SUCCESS},
        {"eth0 eth1\n", "802.3ad 4\n", 0, TAVO_BOND_8023AD, {"eth0", "eth1"}, ERR_SUCCESS},
        {"eth1\teth0", "active-backup 1\n", 0, TAVO_BOND_ACTIVE_BACKUP, {"eth1", "eth0"}, ERR_SUCCESS},
        {"\n", "balance-alb 6\n", 0, TAVO_BOND_NONE, {}, ERR_SUCCESS},
        {nullptr, nullptr, 0, TAVO_BOND_NONE, {}, ERR_SUCCESS},
        {"eth0 eth1\n", "balance-rr 0\n", -1, 0, {}, ERR_NOT_SUPPORT},
        {"eth0 eth1\n", nullptr, -1, 0, {}, ERR_OPEN_FAILED},
        {"eth0 eth1\n", "", -1, 0, {}, ERR_READ_FAILED},
        {"e0 e1 e2 e3 e4 e5 e6 e7 e8\n", "balance-alb 6\n", -1, 0, {}, ERR_NOT_ENOUGH_MEMORY},
    };
    // One bond per case: bond0, bond1 ...
    std::vector<std::pair<std::string, std::string>> files = {{"lo/mtu", "65536\n"}};
    // Case i's files go under bondi/bonding/, so the ninth case is bond8; a file is left out where
    // its text is null, and lo/mtu gives the folder an entry that is no bond.
    for (size_t i = 0; i < std::size(cases); ++i) {
        const std::string dir = "bond" + std::to_string(i) + "/bonding/";
        if (cases[i].slaves)
            files.emplace_back(dir + "slaves", cases[i].slaves);
        if (cases[i].mode)
            files.emplace_back(dir + "mode", cases[i].mode);
    }
    SysNet(files);
    int i = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << "slaves [" << (c.slaves ? c.slaves : "(none)") << "] mode ["
                                        << (c.mode ? c.mode : "(none)") << "]");
        const std::string bond = "bond" + std::to_string(i++);
        InSandbox([&c, &bond] {
            TAVOLINKAGGR aggr;
            // Traces: a tab separates members like a blank and their order is kept; a bare newline
            // means no members and mode NONE whatever the mode file says, as does having no files;
            // balance-rr fails with ERR_NOT_SUPPORT; members without a mode file fail to open, an
            // empty mode file fails to read, and nine members are more than the record holds.
            ASSERT_EQ(TAVONetLinkAggrGet(bond.c_str(), &aggr), c.result);
            if (c.result < 0) {
                EXPECT_EQ(TLIBCErrGet(), c.err);
                return;
            }
            // On success the record is named after the bond asked for.
            EXPECT_STREQ(aggr.szName, bond.c_str());
            EXPECT_EQ(aggr.mode, c.mode_);
            EXPECT_EQ(aggr.fNoPartner, 0) << "no bonding status file";
            std::vector<std::string> members(aggr.rgszMember, aggr.rgszMember + aggr.cMember);
            EXPECT_EQ(members, c.members);
        });
    }
    EXPECT_TRUE(Logged("Non-supported bonding mode [balance-rr 0]"));
    InSandbox([] {
        TAVOLINKAGGR aggr;
        // A name with a path part, an empty name and a null record are each refused.
        EXPECT_EQ(TAVONetLinkAggrGet("../x", &aggr), -1);
        EXPECT_EQ(TAVONetLinkAggrGet("", &aggr), -1);
        EXPECT_EQ(TAVONetLinkAggrGet("bond0", nullptr), -1);
    });
}

TEST_F(NetSettings, PartnerFromTheBondingStatus)
{
    const std::string head = "Ethernet Channel Bonding Driver: v3.7.1\n\nBonding Mode: IEEE 802.3ad Dynamic link aggregation\n"
                             "802.3ad info\nLACP rate: fast\nActive Aggregator Info:\n\tAggregator ID: 1\n";
    struct {
        std::string text;
        int missing;
    } cases[] = {
        {head + "\tPartner Mac Address: 00:00:00:00:00:00\n", 1},
        {head + "\tPartner Mac Address: 00:11:32:0a:0b:0c\n", 0},
        {head, 0},
        // Only the active aggregator's line counts, the members' own are
        // further down.
        {head + "\tPartner Mac Address: 00:11:32:0a:0b:0c\n\nSlave Interface: eth0\n"
                "\tPartner Mac Address: 00:00:00:00:00:00\n", 0},
    };
    for (const auto &c : cases) {
        WriteFile("/bond0", c.text);
        // The status text is read from the host path directly: only the first Partner Mac Address
        // line, the active aggregator's, decides, and an all-zero address there means the partner
        // is missing.
        EXPECT_EQ(tavo::net::BondPartnerMissing(HostPath("/bond0").c_str()), c.missing) << c.text;
    }
    // A status file that does not exist reports no missing partner.
    EXPECT_EQ(tavo::net::BondPartnerMissing(HostPath("/missing").c_str()), 0);
}

TEST_F(NetSettings, DefaultGatewayFromRoutingTables)
{
    const std::string head = "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n";
    const std::string lan = "eth0\t0001A8C0\t00000000\t0001\t0\t0\t0\t00FFFFFF\t0\t0\t0\n";
    struct {
        std::string text;
        int result;
        const char *gateway;
    } cases[] = {
        {head + lan + "eth0\t00000000\t0101A8C0\t0003\t0\t0\t0\t00000000\t0\t0\t0\n", 0, "192.168.1.1"},
        {head + lan, 0, ""},
        {head, 0, ""},
        // Down, or a host route through a gateway: not the default route.
        {head + "eth0\t00000000\t0101A8C0\t0002\t0\t0\t0\t00000000\t0\t0\t0\n" +
             "eth0\t0200000A\t0101000A\t0007\t0\t0\t0\tFFFFFFFF\t0\t0\t0\n" +
             "eth1\t00000000\tFE01000A\t0003\t0\t0\t100\t00000000\t0\t0\t0\n",
         0, "10.0.1.254"},
        {head + "eth0\t00000000\t0101A8C0\n", -1, ""},
    };
    for (const auto &c : cases) {
        WriteFile("/route", c.text);
        InSandbox([&c] {
            // The buffer starts non-empty so that an empty result shows it was cleared.
            char szGateway[16] = "unchanged";
            EXPECT_EQ(tavo::net::DefaultGatewayFrom("/route", szGateway, sizeof(szGateway)), c.result) << c.text;
            if (c.result == 0) {
                EXPECT_STREQ(szGateway, c.gateway) << c.text;
            }
        });
    }
    EXPECT_TRUE(Logged("Unknow kernel routing table format, errno=["));
    InSandbox([] {
        char szSmall[8];
        // A missing file fails at open, before the small buffer matters.
        EXPECT_EQ(tavo::net::DefaultGatewayFrom("/missing", szSmall, sizeof(szSmall)), -1);
    });
    EXPECT_TRUE(Logged("Failed to open /missing, errno=[No such file or directory/2]"));
}

TEST_F(NetSettings, DefaultGatewayOfThePrivateNetwork)
{
    Box().AddInterface("eth0", {.kind = Kind::Veth});
    InSandbox([] {
        SetAddr("eth0", SIOCSIFADDR, "10.1.2.3");
        SetAddr("eth0", SIOCSIFNETMASK, "255.255.0.0");
        char szGateway[16] = "unchanged";
        EXPECT_EQ(TAVONetDefaultGatewayGet(szGateway, sizeof(szGateway)), 0);
        // With no default route the call still succeeds and clears the buffer.
        EXPECT_STREQ(szGateway, "");
        AddDefaultRoute("10.1.0.254");
        EXPECT_EQ(TAVONetDefaultGatewayGet(szGateway, sizeof(szGateway)), 0);
        EXPECT_STREQ(szGateway, "10.1.0.254");
        char szSmall[10];
        EXPECT_EQ(TAVONetDefaultGatewayGet(szSmall, sizeof(szSmall)), -1);
        EXPECT_EQ(TLIBCErrGet(), ERR_NOT_ENOUGH_MEMORY);
    });
}

TEST_F(NetSettings, UsableAddresses)
{
    // Only a first part of 1 to 223 is usable, so 0.x, 127 loopback, 224 and above are refused;
    // the form is four dot-separated decimal parts of 0 to 255, each at most three digits, with no
    // sign, blank or empty part.
    struct {
        const char *text;
        int usable;
    } cases[] = {
        {"192.168.1.10", 1}, {"10.0.0.1", 1},     {"1.0.0.0", 1},        {"223.255.255.255", 1},
        {"127.0.0.1", 0},    {"0.1.2.3", 0},      {"224.0.0.1", 0},      {"255.255.255.255", 0},
        {"10.0.0.256", 0},   {"10.0.0", 0},       {"10.0.0.1.2", 0},     {"10.0.0.1 ", 0},
        {"", 0},             {"a.b.c.d", 0},      {"10..0.1", 0},        {"10.0.0.0001", 0},
        {"-1.0.0.1", 0},     {"+10.0.0.1", 0},
    };
    InSandbox([&cases] {
        for (const auto &c : cases) {
            // The error is reset before each call, so a usable address must leave ERR_SUCCESS
            // alone and a refused one must set ERR_INVALID_NETNAME.
            TLIBCErrSetEx(ERR_SUCCESS, "test", 0);
            EXPECT_EQ(TAVONetIsIP(c.text), c.usable) << c.text;
            EXPECT_EQ(TLIBCErrGet(), c.usable ? ERR_SUCCESS : ERR_INVALID_NETNAME) << c.text;
        }
        // Null is refused; the error is not checked for it.
        EXPECT_EQ(TAVONetIsIP(nullptr), 0);
    });
}

TEST_F(NetSettings, StaticDnsServer)
{
    WriteFile("/etc/tavoinfo.conf", "hostname=\"nas\"\n");
    // Two static servers are present, and a refused call must keep both.
    WriteFile("/etc/resolv.conf.static", "nameserver\t10.0.0.1\nnameserver\t10.0.0.2\n");
    InSandbox([] {
        // A loopback address is refused as a DNS server.
        EXPECT_EQ(TAVONetDNSSet("127.0.0.1"), -1);
        EXPECT_EQ(TLIBCErrGet(), ERR_BAD_PARAMETERS);
        EXPECT_EQ(TAVONetDNSSet(nullptr), -1);
    });
    EXPECT_TRUE(Logged("Invaild Argument (FALSE != checkDNSIp(szDNS))=[0]"));
    EXPECT_EQ(ReadFile("/etc/resolv.conf.static"), "nameserver\t10.0.0.1\nnameserver\t10.0.0.2\n");
    EXPECT_EQ(ReadFile("/etc/tavoinfo.conf"), "hostname=\"nas\"\n");

    // A usable address replaces the whole static file with one nameserver line and adds
    // dns_mode="static" after the existing keys.
    InSandbox([] { EXPECT_EQ(TAVONetDNSSet("192.168.1.1"), 0); });
    EXPECT_EQ(ReadFile("/etc/resolv.conf.static"), "nameserver\t192.168.1.1\n");
    EXPECT_EQ(ReadFile("/etc/tavoinfo.conf"), "hostname=\"nas\"\ndns_mode=\"static\"\n");
    // No temporary file is left beside it.
    EXPECT_FALSE(Exists("/etc/resolv.conf.static.tmp"));
}

// Bond configuration files: "/etc/rc.network" stands in and records its
// calls.
class LinkAggrSet : public NetSettings {
protected:
    static constexpr const char *kEth0 = "DEVICE=eth0\nBOOTPROTO=static\nONBOOT=yes\nIPADDR=192.168.1.5\n"
                                         "NETMASK=255.255.255.0\n";
    static constexpr const char *kEth1 = "DEVICE=eth1\nBOOTPROTO=dhcp\nONBOOT=yes\n";
    void SetUp() override
    {
        NetSettings::SetUp();
        if (IsSkipped())
            return;
        // The script appends its first argument to /tmp/rc.log, so the log records the order of
        // network stop and start calls; /tmp is made world-writable and sticky so the script can
        // write there.
        WriteFile("/etc/rc.network", "#!/bin/sh\necho \"$1\" >> /tmp/rc.log\n", 0755);
        // eth0 carries a static address and eth1 uses DHCP, so a test can see whose settings the
        // bond takes.
        WriteFile("/etc/sysconfig/network-scripts/ifcfg-eth0", kEth0);
        WriteFile("/etc/sysconfig/network-scripts/ifcfg-eth1", kEth1);
        MakeDir("/tmp", 01777);
    }
    // A two-member bond0 of eth0 and eth1 in the given mode; the zeroed record keeps every name
    // terminated.
    static TAVOLINKAGGR Bond(int mode)
    {
        TAVOLINKAGGR aggr{};
        std::strcpy(aggr.szName, "bond0");
        aggr.mode = mode;
        aggr.cMember = 2;
        std::strcpy(aggr.rgszMember[0], "eth0");
        std::strcpy(aggr.rgszMember[1], "eth1");
        return aggr;
    }
    std::string Script(const char *szIf) { return ReadFile(std::string("/etc/sysconfig/network-scripts/ifcfg-") + szIf); }
    std::vector<std::string> Scripts()
    {
        std::vector<std::string> names;
        // Names are sorted because directory_iterator gives no order.
        for (const auto &e : std::filesystem::directory_iterator(HostPath("/etc/sysconfig/network-scripts")))
            names.push_back(e.path().filename());
        std::sort(names.begin(), names.end());
        return names;
    }
};

TEST_F(LinkAggrSet, TwoPortsBecomeABond)
{
    InSandbox([] {
        TAVOLINKAGGR aggr = Bond(TAVO_BOND_ACTIVE_BACKUP);
        EXPECT_EQ(TAVONetLinkAggrSet(&aggr), 0);
    });
    // The new bond takes the first member's static address lines and adds USERCTL and
    // BONDING_OPTS, with primary=eth0 for active-backup.
    EXPECT_EQ(Script("bond0"), "DEVICE=bond0\nBOOTPROTO=static\nONBOOT=yes\nIPADDR=192.168.1.5\n"
                               "NETMASK=255.255.255.0\nUSERCTL=no\nBONDING_OPTS=\"mode=active-backup use_carrier=0 "
                               "miimon=100 updelay=100 primary=eth0\"\n");
    // Each member loses its address lines and becomes a slave of bond0 with BOOTPROTO=none.
    EXPECT_EQ(Script("eth0"), "DEVICE=eth0\nBOOTPROTO=none\nONBOOT=yes\nUSERCTL=no\nMASTER=bond0\nSLAVE=yes\n");
    EXPECT_EQ(Script("eth1"), "DEVICE=eth1\nBOOTPROTO=none\nONBOOT=yes\nUSERCTL=no\nMASTER=bond0\nSLAVE=yes\n");
    EXPECT_THAT(Scripts(), ElementsAre("ifcfg-bond0", "ifcfg-eth0", "ifcfg-eth1"));
    // The network is stopped once before the rewrite and started once after it.
    EXPECT_EQ(ReadFile("/tmp/rc.log"), "stop\nstart\n");
}

// A bond that exists keeps its own file, where its address is: only the
// options change.
TEST_F(LinkAggrSet, AnExistingBondChangesItsMode)
{
    // The kernel files show bond0 already exists with these members, so its file is edited rather
    // than built anew.
    SysNet({{"bond0/bonding/slaves", "eth0 eth1\n"}, {"bond0/bonding/mode", "balance-alb 6\n"}});
    const std::string slave = "DEVICE=eth0\nBOOTPROTO=none\nMASTER=bond0\nSLAVE=yes\nUSERCTL=no\n";
    WriteFile("/etc/sysconfig/network-scripts/ifcfg-eth0", slave);
    WriteFile("/etc/sysconfig/network-scripts/ifcfg-bond0",
              "DEVICE=bond0\nIPADDR=10.0.0.9\nBONDING_OPTS=\"mode=balance-alb use_carrier=0 miimon=100 updelay=100\"\n");
    InSandbox([] {
        TAVOLINKAGGR aggr = Bond(TAVO_BOND_8023AD);
        EXPECT_EQ(TAVONetLinkAggrSet(&aggr), 0);
    });
    // IPADDR stays; BONDING_OPTS is rewritten with mode=4 and lacp_rate=fast for 802.3ad, and the
    // absent ONBOOT and USERCTL keys are appended.
    EXPECT_EQ(Script("bond0"), "DEVICE=bond0\nIPADDR=10.0.0.9\nBONDING_OPTS=\"mode=4 use_carrier=0 miimon=100 "
                               "updelay=100 lacp_rate=fast\"\nONBOOT=yes\nUSERCTL=no\n");
    // A member that is already a slave keeps its file byte for byte.
    EXPECT_EQ(Script("eth0"), slave);
    EXPECT_THAT(Scripts(), ElementsAre("ifcfg-bond0", "ifcfg-eth0", "ifcfg-eth1"));
}

TEST_F(LinkAggrSet, AFailedRewritePutsEveryFileBack)
{
    // A member whose file cannot be replaced.
    std::filesystem::remove(HostPath("/etc/sysconfig/network-scripts/ifcfg-eth1"));
    // A directory under the member's file name makes its replacement fail.
    MakeDir("/etc/sysconfig/network-scripts/ifcfg-eth1");
    InSandbox([] {
        TAVOLINKAGGR aggr = Bond(TAVO_BOND_ACTIVE_BACKUP);
        EXPECT_EQ(TAVONetLinkAggrSet(&aggr), -1);
    });
    // The rewrite of eth0 is undone and no bond0 file remains.
    EXPECT_EQ(Script("eth0"), kEth0);
    EXPECT_THAT(Scripts(), ElementsAre("ifcfg-eth0", "ifcfg-eth1"));
    EXPECT_EQ(ReadFile("/tmp/rc.log"), "stop\nstart\n") << "the network comes back as it was";
}

TEST_F(LinkAggrSet, ModeNoneGivesThePortsBack)
{
    SysNet({{"bond0/bonding/slaves", "eth0 eth1\n"}, {"bond0/bonding/mode", "active-backup 1\n"}});
    WriteFile("/etc/sysconfig/network-scripts/ifcfg-eth0", "DEVICE=eth0\nBOOTPROTO=none\nMASTER=bond0\nSLAVE=yes\n");
    WriteFile("/etc/sysconfig/network-scripts/ifcfg-eth1", "DEVICE=eth1\nBOOTPROTO=none\nMASTER=bond0\nSLAVE=yes\n");
    WriteFile("/etc/sysconfig/network-scripts/ifcfg-bond0",
              "DEVICE=bond0\nBOOTPROTO=static\nIPADDR=10.0.0.9\nNETMASK=255.0.0.0\n");
    InSandbox([] {
        // The zeroed record names the bond with no members and mode zero.
        TAVOLINKAGGR aggr{};
        std::strcpy(aggr.szName, "bond0");
        EXPECT_EQ(TAVONetLinkAggrSet(&aggr), 0);
    });
    // The bond's address lines move to the first member, every member drops its MASTER and SLAVE
    // lines, and the bond's file is deleted.
    EXPECT_EQ(Script("eth0"), "DEVICE=eth0\nBOOTPROTO=static\nIPADDR=10.0.0.9\nNETMASK=255.0.0.0\n");
    EXPECT_EQ(Script("eth1"), "DEVICE=eth1\nBOOTPROTO=none\n");
    EXPECT_THAT(Scripts(), ElementsAre("ifcfg-eth0", "ifcfg-eth1"));
}

TEST_F(LinkAggrSet, RefusedRecords)
{
    auto before = Scripts();
    InSandbox([] {
        // The plain number 4 is refused as a mode, one member is too few, a member name holding a
        // path or naming the bond itself is refused, and so is null.
        TAVOLINKAGGR aggr = Bond(4);
        EXPECT_EQ(TAVONetLinkAggrSet(&aggr), -1);
        aggr = Bond(TAVO_BOND_8023AD);
        aggr.cMember = 1;
        EXPECT_EQ(TAVONetLinkAggrSet(&aggr), -1);
        aggr = Bond(TAVO_BOND_8023AD);
        std::strcpy(aggr.rgszMember[1], "../../x");
        EXPECT_EQ(TAVONetLinkAggrSet(&aggr), -1);
        aggr = Bond(TAVO_BOND_8023AD);
        std::strcpy(aggr.rgszMember[1], "bond0");
        EXPECT_EQ(TAVONetLinkAggrSet(&aggr), -1);
        EXPECT_EQ(TAVONetLinkAggrSet(nullptr), -1);
        EXPECT_EQ(TLIBCErrGet(), ERR_BAD_PARAMETERS);
    });
    // No refused record changes a file or runs the network script.
    EXPECT_EQ(Scripts(), before);
    EXPECT_FALSE(Exists("/tmp/rc.log"));
}

}  // namespace
