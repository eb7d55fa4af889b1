// The addresses a service refuses in /etc/hosts.deny: which rules and
// clients count, and taking addresses out of them.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "services_fixture.h"
#include "tavo/connsecurity.h"
#include "tavo/err.h"

namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Rules of every form: only rules naming ftpd or sshd alone count, and only their complete numeric
// clients, with IPv6 brackets stripped. Hostnames, the partial 192.168., and the commented,
// continued, shared and ALL rules are all passed over.
constexpr const char *kHostsDeny =
    "# refused clients\n"
    "ftpd: 10.0.0.1, 10.0.0.2\n"
    "sshd: 10.0.0.9\n"
    "ftpd : host.example.com 10.0.0.3\t[2001:db8::1] 192.168. : spawn /bin/logger %a\n"
    "ftpd, sshd: 10.0.0.8\n"
    "#ftpd: 10.0.0.7\n"
    "ftpd: 10.0.0.4 \\\n"
    "  10.0.0.5\n"
    "ALL: 10.0.0.6\n"
    "ftpd: [fe80::1]";

// Runs the enumeration, checks its return against expected, and copies the list's items out as
// strings before the list is freed.
std::vector<std::string> Enum(const char *daemon, int expected)
{
    PTLIBSZLIST pList = TLIBCSzListAlloc(512);
    std::vector<std::string> out;
    EXPECT_EQ(ConnSecurityDenyIPEnum(daemon, &pList), expected);
    for (int i = 0; i < pList->nItem; ++i)
        out.emplace_back(TLIBCSzListGet(pList, i));
    TLIBCSzListFree(pList);
    return out;
}

// Sends every address in one list and returns the call's result, which the tests read as the count
// of addresses removed.
int Delete(const char *daemon, const std::vector<std::string> &ips)
{
    PTLIBSZLIST pList = TLIBCSzListAlloc(512);
    for (const auto &ip : ips)
        TLIBCSzListPush(&pList, ip.c_str());
    int r = ConnSecurityDenyIPDelete(daemon, pList);
    TLIBCSzListFree(pList);
    return r;
}

using ConnSecurityDeny = ServicesTest;

TEST_F(ConnSecurityDeny, OnlyTheDaemonsOwnNumericClientsCount)
{
    WriteFile("/etc/hosts.deny", kHostsDeny);
    InSandbox([] {
        EXPECT_THAT(Enum("ftpd", 5), ElementsAre("10.0.0.1", "10.0.0.2", "10.0.0.3", "2001:db8::1", "fe80::1"));
        EXPECT_THAT(Enum("sshd", 1), ElementsAre("10.0.0.9"));
        EXPECT_THAT(Enum("telnetd", 0), IsEmpty());
    });
    // With no hosts.deny at all, the enumeration still returns 0 and an empty list.
    std::filesystem::remove(HostPath("/etc/hosts.deny"));
    InSandbox([] { EXPECT_THAT(Enum("ftpd", 0), IsEmpty()); });
}

TEST_F(ConnSecurityDeny, DeletedAddressesLeaveTheirRules)
{
    WriteFile("/etc/hosts.deny", kHostsDeny, 0640);
    InSandbox([] {
        EXPECT_EQ(Delete("ftpd", {"10.0.0.1", "10.0.0.2", "2001:db8::1", "10.0.0.8", "10.0.0.9", "fe80::1"}), 4);
    });
    // A rule left with no clients goes whole. A rule that keeps some is rejoined with ", " and
    // keeps its option field after the second colon.
    EXPECT_EQ(ReadFile("/etc/hosts.deny"),
              "# refused clients\n"
              "sshd: 10.0.0.9\n"
              "ftpd : host.example.com, 10.0.0.3, 192.168. : spawn /bin/logger %a\n"
              "ftpd, sshd: 10.0.0.8\n"
              "#ftpd: 10.0.0.7\n"
              "ftpd: 10.0.0.4 \\\n"
              "  10.0.0.5\n"
              "ALL: 10.0.0.6\n");
    // The rewrite keeps the file's original mode.
    EXPECT_EQ(ModeOf("/etc/hosts.deny"), 0640u);

    // Nothing listed: the file is not touched.
    const std::string before = ReadFile("/etc/hosts.deny");
    InSandbox([] {
        EXPECT_EQ(Delete("ftpd", {"10.0.0.99"}), 0);
        EXPECT_EQ(TLIBCErrGet(), ERR_KEY_NOT_FOUND);
        // Null arguments fail outright rather than matching nothing.
        EXPECT_EQ(ConnSecurityDenyIPDelete(nullptr, nullptr), -1);
        EXPECT_EQ(TLIBCErrGet(), ERR_BAD_PARAMETERS);
    });
    EXPECT_EQ(ReadFile("/etc/hosts.deny"), before);
}

}  // namespace
