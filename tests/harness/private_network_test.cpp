// The run's private network: only "lo" and the interfaces the test adds.
#include <net/if.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gmock/gmock.h>

#include <cstring>
#include <regex>
#include <sstream>

#include "harness/sandbox_test.h"

namespace {

using tavo::harness::InterfaceMtu;
using tavo::harness::InterfaceOptions;
using tavo::harness::Result;
using tavo::harness::SandboxError;
using ::testing::UnorderedElementsAre;

// "N: name[@peer]: <flags> mtu M ..." lines of "ip -o link" -> "name mtu M".
std::vector<std::string> Links(const std::string &out)
{
    std::vector<std::string> links;
    std::istringstream in(out);
    // Example: "3: eth0@eth0-peer: <BROADCAST,UP> mtu 9000 qdisc ..." gives "eth0 mtu 9000"; the
    // @peer part is dropped, and lines that do not match are skipped.
    std::regex re(R"(^\d+: ([^:@]+)(@[^:]+)?: <[^>]*> mtu (\d+))");
    for (std::string line; std::getline(in, line);) {
        std::smatch m;
        if (std::regex_search(line, m, re))
            links.push_back(m[1].str() + " mtu " + m[3].str());
    }
    return links;
}

TEST_F(SandboxTest, PrivateNetworkHoldsOnlyTheAddedInterfaces)
{
    // SetUpNetwork puts the mtu before "type veth peer", so it applies to eth0 only and eth0-peer
    // keeps the default 1500 checked below.
    Box().AddInterface("eth0", {.kind = InterfaceOptions::Kind::Veth, .mtu = 9000});
    Box().AddInterface("eth1", {.kind = InterfaceOptions::Kind::Dummy});
    Result r = Run({"ip", "-o", "link"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_THAT(Links(r.out), UnorderedElementsAre("lo mtu 65536", "eth0 mtu 9000",
                                                   "eth0-peer mtu 1500", "eth1 mtu 1500"));
    // Changes stay inside the run.
    InSandbox([] {
        int fd = socket(AF_INET, SOCK_DGRAM, 0);
        struct ifreq ifr {};
        // IFNAMSIZ - 1 leaves the last byte as the terminator, which the zeroed ifreq already
        // holds.
        strncpy(ifr.ifr_name, "eth1", IFNAMSIZ - 1);
        ifr.ifr_mtu = 4000;
        // SIOCSIFMTU changes eth1 only inside this run's network namespace.
        EXPECT_EQ(ioctl(fd, SIOCSIFMTU, &ifr), 0) << strerror(errno);
        close(fd);
        EXPECT_EQ(InterfaceMtu("eth1"), 4000);
    });
    // A second run gets a new network namespace, so eth1 is back at 1500.
    InSandbox([] { EXPECT_EQ(InterfaceMtu("eth1"), 1500) << "every run starts afresh"; });
    // A read-only look at the host: the pair was never there.
    EXPECT_EQ(InterfaceMtu("eth0-peer"), -1);
}

TEST_F(SandboxTest, PrivateNetworkWithoutInterfacesHasLoopbackOnly)
{
    Box().UsePrivateNetwork();
    Result r = Run({"ip", "-o", "link"});
    ASSERT_EQ(r.status, 0) << r.err;
    // Even with no interfaces added, lo is brought up, and nothing else shows.
    EXPECT_THAT(Links(r.out), UnorderedElementsAre("lo mtu 65536"));
}

TEST_F(SandboxTest, InterfaceNamesTheKernelWouldRefuse)
{
    using Kind = InterfaceOptions::Kind;
    // Refused: empty, lo (already present), 16 characters (over IFNAMSIZ - 1 = 15), eleven-char
    // (its peer eleven-char-peer has 16), a space, a slash, and a name already added.
    struct {
        const char *name;
        Kind kind;
    } cases[] = {
        {"", Kind::Dummy},
        {"lo", Kind::Dummy},
        {"sixteen-chars-xx", Kind::Dummy},
        {"eleven-char", Kind::Veth}, // its peer would be too long
        {"eth 0", Kind::Dummy},
        {"a/b", Kind::Dummy},
        {"twice", Kind::Dummy},
    };
    // Added first, so the "twice" case below is a duplicate.
    Box().AddInterface("twice");
    for (const auto &c : cases)
        EXPECT_THROW(Box().AddInterface(c.name, {.kind = c.kind}), SandboxError) << c.name;
    // 15 characters is the longest name accepted.
    EXPECT_NO_THROW(Box().AddInterface("fifteen-chars-x"));
    // 10 characters plus "-peer" makes a 15-character peer, just within the limit.
    EXPECT_NO_THROW(Box().AddInterface("ten-chars!", {.kind = Kind::Veth}));
}

TEST_F(SandboxTest, InterfaceWithAddressAndDefaultRoute)
{
    Box().AddInterface("eth0", {.kind = InterfaceOptions::Kind::Veth, .address = "10.1.2.3/16", .gateway = "10.1.0.254"});
    Result r = Run({"ip", "-4", "-o", "addr", "show", "dev", "eth0"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_THAT(r.out, ::testing::HasSubstr("inet 10.1.2.3/16"));
    r = Run({"ip", "route", "show", "default"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_THAT(r.out, ::testing::HasSubstr("default via 10.1.0.254 dev eth0"));
}

}  // namespace
