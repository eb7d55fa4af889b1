// The network and remote-access steps, each on a system that needs it and
// one that does not, each run twice through the program.
#include <sys/resource.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <tuple>
#include <string>
#include <vector>

#include "step_run_fixture.h"

namespace {

using tavo::harness::InterfaceOptions;
using tavo::test::MigrationRun;
using Kind = tavo::harness::InterfaceOptions::Kind;
using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::Not;

constexpr const char *kInfo = "/etc/tavoinfo.conf";
// These are the names of the migration events passed to Migrate and MigrateTwice.
constexpr const char *kNet = "before_network_start";
constexpr const char *kService = "before_service_start";

// Writes of more than limit bytes fail, as on a full disk.
void LimitFileSize(rlim_t limit)
{
    // Ignoring SIGXFSZ turns an over-limit write into a failed write call. Soft and hard limits
    // are both set, so the limit also holds for the step.
    std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit rl = {limit, limit};
    setrlimit(RLIMIT_FSIZE, &rl);
}

using NetworkSteps = tavo::test::StepRunTest;

// MTUValue is renamed to eth0_mtu in place. When eth0_mtu already exists, MTUValue's value wins
// (4000 over 1500) and only one line remains. A file without MTUValue is unchanged, and every run,
// including the second, reports err=0.
TEST_F(NetworkSteps, MtuKeyMovesToTheFirstPort)
{
    struct {
        const char *before;
        const char *after;
    } cases[] = {
        {"hostname=\"nas\"\nMTUValue=\"9000\"\n", "hostname=\"nas\"\neth0_mtu=\"9000\"\n"},
        {"MTUValue=\"4000\"\neth0_mtu=\"1500\"\n", "eth0_mtu=\"4000\"\n"},
        {"hostname=\"nas\"\n", "hostname=\"nas\"\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.before);
        WriteFile(kInfo, c.before);
        auto [first, second] = MigrateTwice(kNet, 547, {kInfo});
        EXPECT_EQ(ReadFile(kInfo), c.after);
        EXPECT_THAT(first.lines, Contains("UpdateMTUKey, err=0"));
        EXPECT_THAT(second.lines, Contains("UpdateMTUKey, err=0"));
    }
}

TEST_F(NetworkSteps, MtuKeyStaysWhenTheNewOneCannotBeWritten)
{
    const std::string before = "MTUValue=\"9000\"\n";
    WriteFile(kInfo, before);
    // The file may not grow: the new key cannot be added, though the old
    // one could be removed.
    MigrationRun run = Call(UpdateMTUKey, [&] { LimitFileSize(before.size()); });
    EXPECT_EQ(run.status, -1);
    EXPECT_EQ(ReadFile(kInfo), before);
    // The failure line carries an error code in brackets, which is matched only up to "[0x".
    EXPECT_THAT(run.lines, Contains(HasSubstr("Failed to update MTUValue in /etc/tavoinfo.conf.[0x")));
    EXPECT_THAT(run.lines, Contains("UpdateMTUKey, err=-1"));
}

// bond0_mtu is added, copied from eth0_mtu, only when bond0 is the sole interface and has no
// bond0_mtu yet. A null after means the file must stay as before, and every case reports err=0.
TEST_F(NetworkSteps, BondMtuOnlyForALoneBond)
{
    struct {
        std::vector<const char *> interfaces;
        const char *before;
        const char *after;
    } cases[] = {
        {{"bond0"}, "eth0_mtu=\"9000\"\n", "eth0_mtu=\"9000\"\nbond0_mtu=\"9000\"\n"},
        {{"bond0"}, "eth0_mtu=\"9000\"\nbond0_mtu=\"1500\"\n", nullptr},
        {{"bond0"}, "hostname=\"nas\"\n", nullptr},
        {{"bond0", "eth1"}, "eth0_mtu=\"9000\"\n", nullptr},
        {{"eth0"}, "eth0_mtu=\"9000\"\n", nullptr},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.before << " with " << c.interfaces.size() << " interfaces");
        TearDown();
        SetUp();
        for (const char *name : c.interfaces)
            Box().AddInterface(name, {.kind = Kind::Dummy});
        WriteFile(kInfo, c.before);
        auto [first, second] = MigrateTwice(kNet, 865, {kInfo});
        EXPECT_EQ(ReadFile(kInfo), c.after ? c.after : c.before);
        EXPECT_THAT(first.lines, Contains("UpgradeBondMTUKey, err=0"));
    }
}

// bond0 is defined with eth0 and eth1 as members in balance-alb mode. What the step sees as
// running comes from SysNet.
class BondSteps : public tavo::test::StepRunTest {
protected:
    static constexpr const char *kBond = "/etc/sysconfig/network-scripts/ifcfg-bond0";
    static constexpr const char *kEth0 = "/etc/sysconfig/network-scripts/ifcfg-eth0";
    void SetUp() override
    {
        StepRunTest::SetUp();
        if (IsSkipped())
            return;
        // The stub appends each argument it gets to /tmp/rc.log, so a network restart shows up as
        // "stop\nstart\n" and no restart leaves no log.
        WriteFile("/etc/rc.network", "#!/bin/sh\necho \"$1\" >> /tmp/rc.log\n", 0755);
        WriteFile(kEth0, "DEVICE=eth0\nBOOTPROTO=none\nMASTER=bond0\nSLAVE=yes\n");
        WriteFile("/etc/sysconfig/network-scripts/ifcfg-eth1", "DEVICE=eth1\nBOOTPROTO=none\nMASTER=bond0\nSLAVE=yes\n");
        WriteFile(kBond, "DEVICE=bond0\nIPADDR=10.0.0.9\nBONDING_OPTS=\"mode=balance-alb use_carrier=0 miimon=100 "
                         "updelay=100\"\n");
    }
    // The fake sysfs gives bond0 the slaves eth0 and eth1 and the given mode line, for example
    // "balance-alb 6\n".
    void SysNet(const char *mode)
    {
        Box().BindHost(WriteHostFiles({{"bond0/bonding/slaves", "eth0 eth1\n"}, {"bond0/bonding/mode", mode}}),
                       "/sys/class/net", true);
    }
};

TEST_F(BondSteps, AdaptiveLoadBalancingBecomesActiveBackup)
{
    SysNet("balance-alb 6\n");
    MigrationRun run = Migrate(kService, 886);
    // The mode becomes active-backup with the first slave, eth0, as primary. The other bonding
    // options keep their order, and ONBOOT and USERCTL are appended.
    EXPECT_EQ(ReadFile(kBond), "DEVICE=bond0\nIPADDR=10.0.0.9\nBONDING_OPTS=\"mode=active-backup use_carrier=0 "
                               "miimon=100 updelay=100 primary=eth0\"\nONBOOT=yes\nUSERCTL=no\n");
    EXPECT_EQ(ReadFile(kEth0), "DEVICE=eth0\nBOOTPROTO=none\nMASTER=bond0\nSLAVE=yes\nUSERCTL=no\n");
    EXPECT_EQ(ReadFile("/tmp/rc.log"), "stop\nstart\n");
    EXPECT_THAT(run.lines, Contains("UPDTRemoveALB, err: 0"));
    EXPECT_THAT(run.lines, Contains("UpdateRemoveALB, err: 0"));
}

TEST_F(BondSteps, OtherModesAndNoBondAreLeftAlone)
{
    // A null mode means no sysfs bond at all.
    for (const char *mode : std::vector<const char *>{"active-backup 1\n", "802.3ad 4\n", nullptr}) {
        SCOPED_TRACE(mode ? mode : "no bond");
        TearDown();
        SetUp();
        if (mode)
            SysNet(mode);
        auto before = Snapshot({kBond, kEth0});
        auto [first, second] = MigrateTwice(kService, 886, {kBond, kEth0});
        EXPECT_EQ(Snapshot({kBond, kEth0}), before);
        EXPECT_FALSE(Exists("/tmp/rc.log")) << "the network was not restarted";
        // The step reports success even when it has nothing to change.
        EXPECT_THAT(first.lines, Contains("UpdateRemoveALB, err: 0"));
    }
}

TEST_F(BondSteps, ABondThatCannotBeRewrittenFailsTheStep)
{
    SysNet("balance-alb 6\n");
    // A member whose file cannot be replaced.
    std::filesystem::remove(HostPath("/etc/sysconfig/network-scripts/ifcfg-eth1"));
    MakeDir("/etc/sysconfig/network-scripts/ifcfg-eth1");
    auto before = Snapshot({kBond, kEth0});
    MigrationRun run = Migrate(kService, 886);
    // The bond and eth0 files, which could be rewritten, must end up as they were before the
    // failed change.
    EXPECT_EQ(Snapshot({kBond, kEth0}), before) << "every file put back";
    EXPECT_THAT(run.lines, Contains("Failed to remove ALB"));
    EXPECT_THAT(run.lines, Contains("UpdateRemoveALB, err: -1"));
}

// At build 1525, a lone bond0 renames eth0.conf to bond0.conf. At 1600 only ppp0.conf is renamed
// to pppoe.conf, and with two ethernet ports eth0.conf stays. Without any files nothing is
// created.
TEST_F(NetworkSteps, FirewallFilesFollowTheInterfaceNames)
{
    struct {
        std::vector<const char *> interfaces;
        unsigned build;
        std::vector<const char *> before;
        std::vector<const char *> after;
    } cases[] = {
        // Both steps run: pppoe.conf goes to ppp0.conf and back.
        {{"bond0"}, 1525, {"pppoe.conf", "eth0.conf"}, {"bond0.conf", "pppoe.conf"}},
        {{"eth0", "eth1"}, 1525, {"pppoe.conf", "eth0.conf"}, {"eth0.conf", "pppoe.conf"}},
        {{"bond0"}, 1600, {"ppp0.conf", "eth0.conf"}, {"eth0.conf", "pppoe.conf"}},
        {{"bond0"}, 1525, {}, {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << "build " << c.build << ", " << c.before.size() << " files");
        TearDown();
        SetUp();
        for (const char *name : c.interfaces)
            Box().AddInterface(name, {.kind = Kind::Dummy});
        MakeDir("/etc/firewall");
        for (const char *file : c.before)
            WriteFile(std::string("/etc/firewall/") + file, std::string("rules of ") + file + "\n");
        auto [first, second] = MigrateTwice(kService, c.build,
                                            {"/etc/firewall/pppoe.conf", "/etc/firewall/ppp0.conf",
                                             "/etc/firewall/eth0.conf", "/etc/firewall/bond0.conf"});
        std::vector<std::string> files;
        // The directory listing is sorted so it can be compared as a whole with the expected
        // names.
        for (const auto &e : std::filesystem::directory_iterator(HostPath("/etc/firewall")))
            files.push_back(e.path().filename());
        std::sort(files.begin(), files.end());
        EXPECT_EQ(files, std::vector<std::string>(c.after.begin(), c.after.end()));
        if (Exists("/etc/firewall/bond0.conf")) {
            // A renamed firewall file keeps eth0.conf's rules.
            EXPECT_EQ(ReadFile("/etc/firewall/bond0.conf"), "rules of eth0.conf\n");
        }
        // Only builds up to 1525 run UpdateFirewallConf, so only those must log its result.
        if (c.build <= 1525) {
            EXPECT_THAT(first.lines, Contains("UpdateFirewallConf, err: 0"));
        }
        EXPECT_THAT(first.lines, Not(Contains(HasSubstr("file failed!"))));
    }
}

// runtelnet becomes yes when an active telnet line exists, even one indented with spaces. Lines
// starting "#telnet" followed by a tab, even after leading blanks, are removed. Case four has
// neither kind, so inetd.conf stays and runtelnet is no.
TEST_F(NetworkSteps, TelnetSwitchFromTheInetdConfiguration)
{
    const std::string ftp = "ftp\tstream\ttcp\tnowait\troot\t/usr/sbin/ftpd\tftpd\n";
    struct {
        // An empty after means inetd.conf must be left exactly as written.
        std::string inetd;  // "" : no file
        std::string after;
        const char *runtelnet;
    } cases[] = {
        {ftp + "telnet\tstream\ttcp\tnowait\troot\t/usr/sbin/telnetd\ttelnetd\n#telnet\told line\n",
         ftp + "telnet\tstream\ttcp\tnowait\troot\t/usr/sbin/telnetd\ttelnetd\n", "yes"},
        {"  telnet stream tcp nowait root /usr/sbin/telnetd telnetd\n" + ftp, "", "yes"},
        {"#telnet\tstream\ttcp\tnowait\troot\t/usr/sbin/telnetd\ttelnetd\n" + ftp + " \t#telnet\tx\n", ftp, "no"},
        // Neither a disabled line (no tab) nor an active one.
        {"#telnet stream\ntelnetd\tstream\n" + ftp, "", "no"},
        {"", "", "no"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.inetd);
        TearDown();
        SetUp();
        // telnet is removed and the existing runtelnet keeps its place after hostname. Its value
        // "maybe" is overwritten by the result.
        WriteFile(kInfo, "hostname=\"nas\"\ntelnet=\"yes\"\nruntelnet=\"maybe\"\n");
        if (!c.inetd.empty())
            WriteFile("/etc/inetd.conf", c.inetd);
        auto [first, second] = MigrateTwice(kService, 1074, {kInfo, "/etc/inetd.conf"});
        // Other steps of the run add their keys after these.
        EXPECT_THAT(ReadFile(kInfo), ::testing::StartsWith(std::string("hostname=\"nas\"\nruntelnet=\"") +
                                                             c.runtelnet + "\"\n"));
        EXPECT_THAT(ReadFile(kInfo), Not(HasSubstr("\ntelnet=")));
        if (!c.inetd.empty()) {
            EXPECT_EQ(ReadFile("/etc/inetd.conf"), c.after.empty() ? c.inetd : c.after);
        }
        EXPECT_THAT(first.lines, Contains("UpdateAddRunTelnetInTavoinfo, err: 0"));
        EXPECT_THAT(second.lines, Contains("UpdateAddRunTelnetInTavoinfo, err: 0"));
    }
}

// With UPnP on and a default route, the gateway gets a section with router_type=upnp. An existing
// router_type line is moved after the section's other keys. Without a gateway the file is kept and
// an error is logged, and with UPnP off no file is made.
TEST_F(NetworkSteps, RouterEntryForTheDefaultGateway)
{
    constexpr const char *kRouter = "/etc/portforward/router.conf";
    struct {
        bool upnp;
        const char *gateway;  // "": no default route
        const char *before;   // null: no file
        const char *after;    // null: as before
        bool fails;
    } cases[] = {
        // A new file starts with the empty line that separates sections.
        {true, "192.168.1.1", nullptr, "\n[192.168.1.1]\nrouter_type=upnp\n", false},
        {true, "192.168.1.1", "[10.0.0.1]\nrouter_type=manual\n[192.168.1.1]\nrouter_type=manual\nport=80\n",
         "[10.0.0.1]\nrouter_type=manual\n[192.168.1.1]\nport=80\nrouter_type=upnp\n", false},
        {true, "", "[10.0.0.1]\nrouter_type=manual\n", nullptr, true},
        {false, "192.168.1.1", nullptr, nullptr, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << "upnp " << c.upnp << " gateway [" << c.gateway << "]");
        TearDown();
        SetUp();
        WriteFile(kInfo, std::string("runupnpportmapping=\"") + (c.upnp ? "yes" : "no") + "\"\n");
        MakeDir("/etc/portforward");
        if (c.before)
            WriteFile(kRouter, c.before);
        // The interface's gateway, when set, is the default route the step reads.
        InterfaceOptions eth0{.kind = Kind::Veth, .address = "192.168.1.5/24"};
        if (*c.gateway)
            eth0.gateway = c.gateway;
        Box().AddInterface("eth0", eth0);
        auto [first, second] = MigrateTwice(kService, 2157, {kRouter});
        if (c.after || c.before) {
            EXPECT_EQ(ReadFile(kRouter), c.after ? c.after : c.before);
        } else {
            EXPECT_FALSE(Exists(kRouter));
        }
        if (c.fails) {
            EXPECT_THAT(first.lines, Contains("InValied Gateway IP []"));
        } else {
            // Cases that do not fail must log nothing that names router.conf.
            EXPECT_THAT(first.lines, Not(Contains(HasSubstr("router.conf"))));
        }
    }
}

// With runsnmpd yes, one empty line and the community line are appended once. The community is
// "kelp" unless snmp_local_community is set, and a missing file is created the same way. With
// runsnmpd no, the file is replaced by the community line alone.
TEST_F(NetworkSteps, SnmpCommunityLine)
{
    constexpr const char *kSnmpd = "/usr/tavo/etc/snmpd.conf";
    const std::string conf = "syslocation office\nrocommunity public\n";
    struct {
        const char *info;
        const char *before;  // null: no file
        std::string after;
    } cases[] = {
        {"runsnmpd=\"yes\"\n", conf.c_str(), conf + "\nrocommunity kelp localhost\n"},
        {"runsnmpd=\"yes\"\n", nullptr, "\nrocommunity kelp localhost\n"},
        {"runsnmpd=\"no\"\n", conf.c_str(), "rocommunity kelp localhost\n"},
        {"runsnmpd=\"yes\"\nsnmp_local_community=\"k3lp-x\"\n", conf.c_str(), conf + "\nrocommunity k3lp-x localhost\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.info);
        TearDown();
        SetUp();
        WriteFile(kInfo, c.info);
        MakeDir("/usr/tavo/etc");
        if (c.before)
            WriteFile(kSnmpd, c.before);
        auto [first, second] = MigrateTwice(kService, 2532, {kSnmpd});
        EXPECT_EQ(ReadFile(kSnmpd), c.after);
        // No error about snmpd.conf may appear in the first run.
        EXPECT_THAT(first.lines, Not(Contains(HasSubstr("snmpd.conf"))));
    }
}

TEST_F(NetworkSteps, DomainDnsBecomesTheStaticServer)
{
    WriteFile(kInfo, "hostname=\"nas\"\ndomain_dns=\"10.0.0.53\"\n");
    auto [first, second] = MigrateTwice(kService, 2615, {kInfo, "/etc/resolv.conf.static"});
    // The time step of the same build adds its keys too.
    EXPECT_THAT(ReadFile(kInfo), HasSubstr("dns_mode=\"static\"\n"));
    EXPECT_THAT(ReadFile(kInfo), Not(HasSubstr("domain_dns")));
    // The server is written after "nameserver" and a tab, and dns_mode="static" replaces
    // domain_dns.
    EXPECT_EQ(ReadFile("/etc/resolv.conf.static"), "nameserver\t10.0.0.53\n");

    // An address that cannot be a server stays where it is, and the step
    // fails.
    WriteFile(kInfo, "domain_dns=\"127.0.0.1\"\n");
    std::tie(first, second) = MigrateTwice(kService, 2615, {kInfo, "/etc/resolv.conf.static"});
    EXPECT_THAT(ReadFile(kInfo), HasSubstr("domain_dns=\"127.0.0.1\"\n"));
    EXPECT_EQ(ReadFile("/etc/resolv.conf.static"), "nameserver\t10.0.0.53\n");
    // The rejection is checked with Logged rather than through the run's lines.
    EXPECT_TRUE(Logged("Invaild Argument (FALSE != checkDNSIp(szDNS))=[0]"));
}

TEST_F(NetworkSteps, DomainDnsStaysWhenTheServerCannotBeWritten)
{
    const std::string before = "domain_dns=\"10.0.0.53\"\n";
    WriteFile(kInfo, before);
    // A 4-byte limit blocks writing the static file. The step must then keep domain_dns instead of
    // removing it.
    MigrationRun run = Call(UpdateDomainDNS, [] { LimitFileSize(4); });
    EXPECT_EQ(run.status, -1);
    EXPECT_EQ(ReadFile(kInfo), before);
    EXPECT_FALSE(Exists("/etc/resolv.conf.static"));
}

TEST_F(NetworkSteps, DdnsHeartbeat)
{
    constexpr const char *kDdns = "/etc/ddns.conf";
    // This loop does not reset the tree, so the empty case removes the file left by the previous
    // case.
    for (const char *before : {"provider=example\nenable_heartbeat=no\nuser=me\n", "provider=example\n", ""}) {
        SCOPED_TRACE(before);
        if (*before) {
            WriteFile(kDdns, before);
        } else {
            std::filesystem::remove(HostPath(kDdns));
        }
        MigrateTwice(kService, 2636, {kDdns});
        std::string want = before;
        if (want.find("enable_heartbeat=no") != std::string::npos) {
            // 19 is the length of "enable_heartbeat=no": 16 for the key and 3 for "=no". The key
            // is flipped in place, and it is appended when missing, which also covers a file the
            // step creates.
            want.replace(want.find("enable_heartbeat=no"), 19, "enable_heartbeat=yes");
        } else {
            want += "enable_heartbeat=yes\n";
        }
        EXPECT_EQ(ReadFile(kDdns), want);
    }
}

TEST_F(NetworkSteps, MailTestKeyGoesOnce)
{
    WriteFile(kInfo, "hostname=\"nas\"\neventtest=\"yes\"\n");
    // The event runs at build 902 and watches only the information file.
    auto [first, second] = MigrateTwice(kService, 902, {kInfo});
    EXPECT_THAT(ReadFile(kInfo), Not(HasSubstr("eventtest")));
    EXPECT_THAT(first.lines, Contains("UpdateRemoveMailTestKey"));
    // Nothing left to remove: the step fails.
    EXPECT_THAT(second.lines,
                Contains("Fail to remove key [eventtest] from /etc/tavoinfo.conf, tavoerr=[0x2000]"));
    EXPECT_THAT(second.lines, Not(Contains("UpdateRemoveMailTestKey")));
}

}  // namespace
