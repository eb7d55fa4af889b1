// The platform checks, run on every boot of their event: each on a system
// that needs it and one that does not, each boot twice.
#include <gmock/gmock.h>

#include <string>
#include <vector>

#include "step_run_fixture.h"

namespace {

using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::Not;

// kDefaults holds the model's shipped values. The checks compare or copy them into kInfo.
constexpr const char *kInfo = "/etc/tavoinfo.conf";
constexpr const char *kDefaults = "/etc.defaults/tavoinfo.conf";
// A build above every threshold: only the every-boot rows run.
constexpr unsigned kNewBuild = 9000;

using PlatformChecks = tavo::test::StepRunTest;

// configured is set to no on every boot unless one of the two install marker files exists. That is
// why both runs log the change when there is no marker.
TEST_F(PlatformChecks, ConfiguredIsClearedUnlessInstalled)
{
    struct {
        const char *marker;  // null: none
        const char *after;
    } cases[] = {
        {nullptr, "configured=\"no\"\n"},
        {"/.WEBINST_OK", "configured=\"yes\"\n"},
        {"/.GRINST_OK", "configured=\"yes\"\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.marker ? c.marker : "no marker");
        TearDown();
        SetUp();
        WriteFile(kInfo, "configured=\"yes\"\n");
        if (c.marker)
            WriteFile(c.marker, "");
        auto [first, second] = MigrateTwice("before_space_assemble", kNewBuild, {kInfo});
        EXPECT_EQ(ReadFile(kInfo), c.after);
        const std::string done = "[MigrateSetConfigureToNo] Success to set 'configured' of /etc/tavoinfo.conf to no";
        if (c.marker) {
            EXPECT_THAT(first.lines, Not(Contains(done)));
        } else {
            EXPECT_THAT(first.lines, Contains(done));
            EXPECT_THAT(second.lines, Contains(done));
        }
    }
}

class OldLogs : public PlatformChecks {
protected:
    // These seven logs are kept or deleted as a group. LogsLeft counts how many remain.
    static constexpr const char *kLogs[] = {"/var/log/tavosys.log",    "/var/log/tavoman1.log",
                                            "/var/log/tavoconn.log",   "/var/log/tavobackup.log",
                                            "/var/log/tavocopy.log",   "/var/log/tavonetbkp.log",
                                            "/var/log/tavosur.log"};
    void SetUp() override
    {
        PlatformChecks::SetUp();
        if (IsSkipped())
            return;
        for (const char *log : kLogs)
            WriteFile(log, "records\n");
        // The running system's alignment as its database tools tell it.
        WriteFile("/usr/tavo/pgsql/bin/pg_controldata", "#!/bin/sh\n[ \"$1\" = --dump-alignment ] && echo 8\n", 0755);
    }
    // The old system: its platform and what its information files say
    // (null: no such file).
    void OldSystem(const char *unique, const char *endian, const char *alignment)
    {
        // The unique value names the old platform. The endian and alignment files, when present,
        // are read in place of what the platform implies.
        WriteFile("/.old_patch_info/tavoinfo.conf", std::string("unique=\"") + unique + "\"\n");
        if (endian)
            WriteFile("/.old_patch_info/.system_info/endian", endian);
        if (alignment)
            WriteFile("/.old_patch_info/.system_info/pgsql_alignment", alignment);
    }
    // The result is 7 when every log was kept and 0 when all were removed.
    int LogsLeft()
    {
        int n = 0;
        for (const char *log : kLogs)
            n += Exists(log) ? 1 : 0;
        return n;
    }
    // The strings match the format of the old endian file, so a test can build an old system that
    // agrees or disagrees with the host.
    static const char *HostEndian() { return __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__ ? "big\n" : "little\n"; }
    static const char *OtherEndian() { return __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__ ? "little\n" : "big\n"; }
};

TEST_F(OldLogs, KeptWhenThePlatformsAgree)
{
    // The same byte order and alignment 8, matching the stub pg_controldata, keep the logs. The
    // alignment line names the platform taken from unique.
    OldSystem("tavo_88f6281_212", HostEndian(), "8\n");
    // Only the first and last log are watched between the two runs; LogsLeft then checks all
    // seven.
    auto [first, second] = MigrateTwice("before_service_start", kNewBuild, {kLogs[0], kLogs[6]});
    EXPECT_EQ(LogsLeft(), 7);
    EXPECT_THAT(first.lines, Contains("[MigrateCheckTavoLog] Endian and Alignment of platforms are the same !! "
                                      "Preserve old syslog file."));
    EXPECT_THAT(first.lines, Contains("(IsSameMaxAlign) org alignment: 8(88f6281), new alignment: 8"));
}

TEST_F(OldLogs, CleanedWhenTheyDifferOrNothingTells)
{
    // Each case describes the old system's platform, its endian and alignment files, and a label
    // used both for tracing and for choosing the expected result.
    struct {
        const char *unique;  // null: no old system information
        const char *endian;
        const char *alignment;
        const char *why;
    } cases[] = {
        {"tavo_88f6281_212", OtherEndian(), "8\n", "endian"},
        {"tavo_88f6281_212", HostEndian(), "4\n", "alignment"},
        // Without its files the platform tells: x86 is little-endian with
        // alignment 4 (which differs from 8 whatever the host).
        {"tavo_x86_212", nullptr, nullptr, "platform"},
        {"tavo_ppc8241_207", "sideways\n", nullptr, "unknown word, ppc is big with 8"},
        // Nothing says the records are readable: they go, on every boot.
        {nullptr, nullptr, nullptr, "no old system"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.why);
        TearDown();
        SetUp();
        if (c.unique)
            OldSystem(c.unique, c.endian, c.alignment);
        tavo::test::MigrationRun run = Migrate("before_service_start", kNewBuild);
        const bool bigHost = __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__;
        // The ppc fallback means big-endian with alignment 8. Only on a big-endian host does that
        // agree, and the logs stay.
        if (std::string(c.why).starts_with("unknown") && bigHost) {
            EXPECT_EQ(LogsLeft(), 7);
            continue;
        }
        // Every other case removes all seven logs, in a single run.
        EXPECT_EQ(LogsLeft(), 0);
        EXPECT_THAT(run.lines, Contains(HasSubstr("[MigrateCheckTavoLog] Endian or Alignment of platforms are not "
                                                  "the same !! Clean old syslog file")));
        EXPECT_THAT(run.lines, Contains("unlink [/var/log/tavosur.log]"));
        // With no old system information, both sides of the endian comparison are logged as -1.
        if (!c.unique) {
            EXPECT_THAT(run.lines, Contains("(IsSameEndian) orginal endian: -1, new endian: -1"));
            EXPECT_THAT(run.lines, Contains(HasSubstr("(endian: 255, align: -1)")));
        }
    }
}

TEST_F(PlatformChecks, LanPortsFromTheDefaults)
{
    WriteFile(kDefaults, "maxlanport=\"2\"\n");
    WriteFile(kInfo, "hostname=\"nas\"\nmaxlanport=\"1\"\n");
    // maxlanport is overwritten with the defaults' value, 1 to 2, and the key keeps its place.
    auto [first, second] = MigrateTwice("before_network_start", kNewBuild, {kInfo});
    EXPECT_EQ(ReadFile(kInfo), "hostname=\"nas\"\nmaxlanport=\"2\"\n");
    EXPECT_THAT(first.lines, Contains("[MigrateCheckInfoMaxLanPort] Success !"));

    // When the defaults lose the key, the check fails with status 255 and leaves the current
    // value.
    WriteFile(kDefaults, "model=\"x\"\n");
    tavo::test::MigrationRun run = Migrate("before_network_start", kNewBuild);
    EXPECT_EQ(run.status, 255);
    EXPECT_EQ(ReadFile(kInfo), "hostname=\"nas\"\nmaxlanport=\"2\"\n");
    EXPECT_THAT(run.lines, Contains(HasSubstr("[MigrateCheckInfoMaxLanPort] failed to get maxlanport")));
    EXPECT_THAT(run.lines, Contains("[MigrateCheckInfoMaxLanPort] Failed !"));
}

// Domain settings are removed only when the model lacks domain support and smb.conf uses
// security=ads. Either condition failing skips the removal and leaves both files.
TEST_F(PlatformChecks, DomainLeftOnModelsWithoutDomains)
{
    constexpr const char *kSmb = "/usr/tavo/etc/smb.conf";
    const std::string ads = "[global]\n\tsecurity=ads\n\tworkgroup=CORP\n\trealm=CORP.EXAMPLE\n\tload printers=no\n"
                            "[music]\n\tpath=/volume1/music\n";
    struct {
        const char *defaults;
        std::string smb;
        bool leaves;
    } cases[] = {
        {"supportdomain=\"no\"\n", ads, true},
        {"supportdomain=\"yes\"\n", ads, false},
        {"supportdomain=\"no\"\n", "[global]\n\tsecurity=user\n\tworkgroup=HOME\n", false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.defaults + c.smb);
        TearDown();
        SetUp();
        WriteFile(kDefaults, c.defaults);
        WriteFile(kInfo, "enableduserhome=\"yes\"\ndomainjoined=\"yes\"\n");
        WriteFile(kSmb, c.smb);
        auto [first, second] = MigrateTwice("before_space_assemble", kNewBuild, {kInfo, kSmb});
        if (!c.leaves) {
            EXPECT_EQ(ReadFile(kSmb), c.smb);
            EXPECT_THAT(ReadFile(kInfo), ::testing::StartsWith("enableduserhome=\"yes\"\ndomainjoined=\"yes\"\n"));
            EXPECT_THAT(first.lines, Contains(HasSubstr("[MigrateCheckDomainConf] Skip removing domain config")));
            continue;
        }
        const std::string smb = ReadFile(kSmb);
        // The global section becomes a plain user setup. Unrelated global keys and later shares
        // are kept.
        EXPECT_THAT(smb, HasSubstr("\tsecurity=user\n"));
        EXPECT_THAT(smb, HasSubstr("\tworkgroup=WorkGroup\n"));
        EXPECT_THAT(smb, HasSubstr("\tload printers=no\n"));
        EXPECT_THAT(smb, Not(HasSubstr("realm")));
        EXPECT_THAT(smb, HasSubstr("[music]\n\tpath=/volume1/music\n"));
        // Clearing "configured" at the same event adds its key after these.
        EXPECT_THAT(ReadFile(kInfo), ::testing::StartsWith("enableduserhome=\"no\"\ndomainjoined=\"no\"\n"));
        EXPECT_THAT(first.lines, Contains("[MigrateCheckDomainConf] Success to removing config of domain"));
        // After the first run the domain keys are off, so the second run logs is_enabled 0 and
        // skips.
        EXPECT_THAT(second.lines,
                    Contains("[MigrateCheckDomainConf] Skip removing domain config (is_support: 0, is_enabled: 0)"));
    }
}

TEST_F(PlatformChecks, WirelessBridgeFilesWithoutWirelessHardware)
{
    const std::vector<std::string> files = {
        "/etc/sysconfig/network-scripts/ifcfg-wlan0", "/etc/sysconfig/network-scripts/ifcfg-lbr0",
        "/etc/sysconfig/network-scripts/ifcfg-br0",   "/usr/tavo/etc/pci-wireless.info",
        "/etc/dhcpd/dhcpd-lbr0-lbr0.info",            "/etc/dhcpd/dhcpd-lbr0-lbr0.conf",
        "/etc/hostapd/hostapd-wlan0.info",            "/etc/hostapd/hostapd-wlan0.conf"};
    constexpr const char *kEth0 = "/etc/sysconfig/network-scripts/ifcfg-eth0";
    // Only a defaults value of yes keeps the wireless files. no, or a missing key, removes them.
    for (const char *defaults : {"support_pci_wifi=\"yes\"\n", "support_pci_wifi=\"no\"\n", ""}) {
        SCOPED_TRACE(defaults);
        TearDown();
        SetUp();
        WriteFile(kDefaults, defaults);
        for (const std::string &f : files)
            WriteFile(f, "x\n");
        WriteFile(kEth0, "DEVICE=eth0\nBRIDGE=br0\nONBOOT=yes\n");
        std::vector<std::string> watched = files;
        watched.push_back(kEth0);
        auto before = Snapshot(watched);
        MigrateTwice("before_network_start", kNewBuild, watched);
        if (std::string(defaults).find("yes") != std::string::npos) {
            EXPECT_EQ(Snapshot(watched), before);
            continue;
        }
        for (const std::string &f : files)
            EXPECT_FALSE(Exists(f)) << f;
        // The BRIDGE line is dropped from eth0 and its other lines stay.
        EXPECT_EQ(ReadFile(kEth0), "DEVICE=eth0\nONBOOT=yes\n");
    }
}

}  // namespace
