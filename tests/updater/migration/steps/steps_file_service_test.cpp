// The file service steps through the real program, each on a system that
// needs it and on one that does not, each run twice: the FTP passive port
// range, the FTP write-only option, the rsync character set, the recycle
// bins, the FTP address blocks and the deny lists.
#include <sys/stat.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "file_steps_fixture.h"
#include "sdk/services/autoblock_fixture.h"

namespace {

using autoblock::DecodeList;
using autoblock::DenyEntry;
using autoblock::EncodeList;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

// Several steps read and write this key file.
constexpr const char *kInfo = "/etc/tavoinfo.conf";

using FtpPassivePortRange = FileStepsTest;

// A passive range above 128 ports has its high end lowered to low + 127. For example, 5000–6000
// (1001 ports) becomes 5000–5127, exactly 128 ports.
TEST_F(FtpPassivePortRange, TheRangeIsCappedAt128Ports)
{
    struct {
        const char *keys;   // port keys of tavoinfo.conf
        const char *after;  // null: the file stays as it was
    } cases[] = {
        {"ftplowport=\"5000\"\nftphighport=\"6000\"\n", "ftplowport=\"5000\"\nftphighport=\"5127\"\n"},
        {"ftplowport=\"5000\"\nftphighport=\"5127\"\n", nullptr},
        {"ftplowport=\"5000\"\nftphighport=\"5100\"\n", nullptr},
        // A range without its low end is the server's default, not port 0.
        {"ftphighport=\"6000\"\n", nullptr},
        {"", nullptr},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.keys);
        // Rewriting the whole file each time keeps every case independent of the one before.
        WriteFile(kInfo, std::string("runsamba=\"yes\"\n") + c.keys);
        std::vector<std::string> lines = MigrateTwiceLines("659", {kInfo});
        // KeyLines returns only the named keys' lines. A null after means those lines must match
        // the input.
        EXPECT_EQ(KeyLines(kInfo, {"ftplowport", "ftphighport"}), c.after ? c.after : c.keys);
        EXPECT_THAT(lines, Contains("UpdateFTPPassivePortRange, err=0"));
    }
}

using FtpWriteOnly = FileStepsTest;

TEST_F(FtpWriteOnly, TheOptionBecomesTheThreeRefusals)
{
    std::string conf = kFixtureSmbConf;
    // The anchor must occur in conf; the lines go directly after it.
    auto insertAfter = [&conf](const std::string &anchor, const std::string &lines) {
        conf.insert(conf.find(anchor) + anchor.size(), lines);
    };
    // "yes" on music and "no" on public, in a different spelling, test that both forms are
    // recognised.
    insertAfter("\tpath=/volume1/music\n", "\tftp write only=yes\n");
    insertAfter("  Path = /volume1/public\n", "  ftp write only = no\n");
    WriteFile(kSmbConf, conf, 0640);
    std::vector<std::string> lines = MigrateTwiceLines("867", {kSmbConf});
    EXPECT_THAT(lines, Contains("UpdateConvertFTPWriteOnly, err: 0"));
    std::string want = kFixtureSmbConf;
    // 21 is the length of "\tpath=/volume1/music\n" (1 + 5 + 14 + 1). The three refusal lines take
    // the option's place on music, and the public share's "no" line disappears, since want
    // contains neither option line.
    want.insert(want.find("\tpath=/volume1/music\n") + 21,
                "\tftp disable list=yes\n\tftp disable modify=yes\n\tftp disable download=yes\n");
    // The shares, after the global section that another step of the run
    // writes.
    auto shares = [](const std::string &text) { return text.substr(text.find("\n[docs]\n")); };
    EXPECT_EQ(shares(ReadFile(kSmbConf)), shares(want));
    // Written through the rewrite protocol: the file keeps its mode.
    struct stat st {};
    // The mode is still 0640 after the rewrite.
    ASSERT_EQ(stat(HostPath(kSmbConf).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);

    // Nothing to convert: the file stays as it was.
    WriteFile(kSmbConf, kFixtureSmbConf);
    lines = MigrateTwiceLines("867", {kSmbConf});
    EXPECT_EQ(shares(ReadFile(kSmbConf)), shares(kFixtureSmbConf));
    EXPECT_THAT(lines, Contains("UpdateConvertFTPWriteOnly, err: 0"));
}

TEST_F(FtpWriteOnly, AMissingConfigurationFailsTheStep)
{
    // With no smb.conf, the step fails with -1 and does not create the file.
    std::filesystem::remove(HostPath(kSmbConf));
    std::vector<std::string> lines = MigrateLines("867");
    EXPECT_THAT(lines, Contains("Failed to open /usr/tavo/etc/smb.conf (No such file or directory)"));
    EXPECT_THAT(lines, Contains("UpdateConvertFTPWriteOnly, err: -1"));
    EXPECT_FALSE(Exists(kSmbConf));
}

using RsyncCharset = FileStepsTest;

TEST_F(RsyncCharset, TheGlobalSettingsSayUtf8)
{
    constexpr const char *kConf = "/etc/rsyncd.conf";
    // The setting belongs in the global part, before the first [module]. A module's own charset is
    // left alone.
    struct {
        const char *before;  // null: no file
        const char *after;   // null: as before
    } cases[] = {
        // Before the first module, so that it is no module's own setting.
        {"uid = root\nuse chroot = no\n[NetBackup]\npath = /volume1/NetBackup\n",
         "uid = root\nuse chroot = no\ncharset = utf-8\n[NetBackup]\npath = /volume1/NetBackup\n"},
        {"uid = root\n", "uid = root\ncharset = utf-8\n"},
        {"uid = root", "uid = root\ncharset = utf-8\n"},
        {"uid = root\ncharset = cp1252\n[m]\ncharset = utf-8\n", "uid = root\ncharset = utf-8\n[m]\ncharset = utf-8\n"},
        {"charset = \"UTF-8\"\n[m]\npath = /x\n", nullptr},
        {nullptr, "charset = utf-8\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.before ? c.before : "(no file)");
        // Removing first gives each case only its own content, or no file at all.
        std::filesystem::remove(HostPath(kConf));
        if (c.before)
            WriteFile(kConf, c.before);
        std::vector<std::string> lines = MigrateTwiceLines("1100", {kConf});
        // A null after means the file must be byte for byte as before.
        EXPECT_EQ(ReadFile(kConf), c.after ? c.after : c.before);
        EXPECT_THAT(lines, Contains("UpdateAddRsyncCharSetInfo"));
    }
}

using RecycleBin = FileStepsTest;

TEST_F(RecycleBin, TheOldSwitchTurnsOnEveryShare)
{
    // The old global switch turned on means every share gets a recycle bin.
    WriteFile(kInfo, "runsamba=\"yes\"\ncifs_recycle_bin_enabled=\"yes\"\n");
    std::vector<std::string> lines = MigrateTwiceLines("2534", {kInfo, kSmbConf});
    EXPECT_THAT(lines, Not(Contains(HasSubstr("Upgrade recycle bin conf failed"))));
    // The old key is removed, and the home-share key is added as "yes".
    EXPECT_EQ(KeyLines(kInfo, {"cifs_recycle_bin_enabled", "enable_homeshare_recyclebin"}),
              "enable_homeshare_recyclebin=\"yes\"\n");
    // The share lookups run inside the sandbox; each of the six listed shares must carry the
    // recycle-bin status bit.
    InSandbox([] {
        for (const char *name : {"docs", "public", "music", "vault", "usbshare1", "esata"})
            EXPECT_TRUE(GetShare(name).status & SHARE_STATUS_RECYCLE_BIN_ENABLED) << name;
    });

    // Off, or never set: only the old key goes.
    for (const char *keys : {"cifs_recycle_bin_enabled=\"no\"\n", ""}) {
        SCOPED_TRACE(keys);
        // smb.conf is reset because the first half of the test changed the shares.
        WriteFile(kSmbConf, kFixtureSmbConf);
        WriteFile(kInfo, std::string("runsamba=\"yes\"\n") + keys);
        lines = MigrateTwiceLines("2534", {kInfo, kSmbConf});
        // Both keys are absent afterwards: the old one was removed and no home-share key was
        // added.
        EXPECT_EQ(KeyLines(kInfo, {"cifs_recycle_bin_enabled", "enable_homeshare_recyclebin"}), "");
        EXPECT_EQ(ReadFile(kSmbConf), kFixtureSmbConf);
        EXPECT_THAT(lines, Not(Contains(HasSubstr("Upgrade recycle bin conf failed"))));
    }
}

// The FTP server's blocks move into the auto-block list; the deny list
// widening that runs in the same boot keeps the new records as they are.
using FtpBlockIP = FileStepsTest;

TEST_F(FtpBlockIP, BlockedAddressesMoveToTheAutoBlockList)
{
    // ftpipautodeny="yes" makes the step move FTP blocks into the auto-block list.
    WriteFile(kInfo, "runsamba=\"yes\"\nftpipautodeny=\"yes\"\n");
    // Only ftpd lines with literal addresses are converted. The sshd line, the ftpd host name line
    // and the comment stay. Brackets around fe80::1 are stripped, and the " : spawn" option part
    // is ignored.
    WriteFile("/etc/hosts.deny",
              "# refused clients\nftpd: 10.0.0.1, 10.0.0.2\nsshd: 10.0.0.9\nftpd: host.example.com\n"
              "ftpd: [fe80::1] 10.0.0.3 : spawn /bin/true\n");
    std::vector<std::string> lines = MigrateTwiceLines("886", {kInfo, "/etc/hosts.deny", "/etc/tavoIPs.deny"});
    EXPECT_THAT(lines, Contains("AutoBlockConvertFTPBlockIP, err: 0"));
    EXPECT_THAT(lines, Contains("UpdateConvertFTPBlockIP, err: 0"));
    EXPECT_THAT(lines, Contains("UpdateIPsdenyforIPv6, err = 0"));
    EXPECT_EQ(ReadFile("/etc/hosts.deny"), "# refused clients\nsshd: 10.0.0.9\nftpd: host.example.com\n");
    std::vector<std::string> ips;
    // Every record gets a nonzero time, and the addresses keep their order in the file.
    for (const DenyEntry &e : DecodeList(ReadFile("/etc/tavoIPs.deny"))) {
        EXPECT_NE(e.time, 0u);
        ips.push_back(e.ip);
    }
    EXPECT_THAT(ips, ElementsAre("10.0.0.1", "10.0.0.2", "fe80::1", "10.0.0.3"));
    // The FTP key and autoblock_expriedday are removed, while the attempt limits 5 and 10 are
    // written.
    EXPECT_EQ(KeyLines(kInfo, {"ftpipautodeny", "autoblock_expriedday"}), "");
    EXPECT_EQ(KeyLines(kInfo, {"autoblock_attempts"}), "autoblock_attempts=\"5\"\n");
    EXPECT_EQ(KeyLines(kInfo, {"autoblock_attempt_min"}), "autoblock_attempt_min=\"10\"\n");
}

TEST_F(FtpBlockIP, NothingBlockedNothingChanged)
{
    // An empty file, and ftpd only in a multi-daemon list or a domain pattern, count as nothing to
    // move. Nothing is rewritten, no keys are added and no list is created.
    for (const char *hosts : {"", "sshd: 10.0.0.9\nftpd, sshd: 10.0.0.8\nftpd: .example.com\n"}) {
        SCOPED_TRACE(hosts);
        WriteFile(kInfo, "runsamba=\"yes\"\nftpipautodeny=\"yes\"\n");
        WriteFile("/etc/hosts.deny", hosts);
        std::vector<std::string> lines = MigrateTwiceLines("886", {kInfo, "/etc/hosts.deny"});
        EXPECT_THAT(lines, Contains("UpdateConvertFTPBlockIP, err: 0"));
        EXPECT_EQ(ReadFile("/etc/hosts.deny"), hosts);
        EXPECT_EQ(KeyLines(kInfo, {"ftpipautodeny", "autoblock_attempts", "autoblock_attempt_min"}),
                  "ftpipautodeny=\"yes\"\n");
        EXPECT_FALSE(Exists("/etc/tavoIPs.deny"));
    }
}

TEST_F(FtpBlockIP, AnAddressTheListCannotTakeKeepsTheFtpBlocks)
{
    // A valid IPv6 address that is longer than the record's field.
    const std::string hosts = "ftpd: 10.0.0.1 [0000:0000:0000:0000:0000:ffff:255.255.255.255]\n";
    // Here the first address goes into the list and the second is refused.
    WriteFile("/etc/hosts.deny", hosts);
    std::vector<std::string> lines = MigrateLines("886");
    EXPECT_THAT(lines, Contains(HasSubstr("TAVOAutoBlockIPAdd() failed!! "
                                              "szIP=[0000:0000:0000:0000:0000:ffff:255.255.255.255]")));
    EXPECT_THAT(lines, Contains("UpdateConvertFTPBlockIP, err: -1"));
    EXPECT_EQ(ReadFile("/etc/hosts.deny"), hosts);
    EXPECT_THAT(DecodeList(ReadFile("/etc/tavoIPs.deny")), ElementsAre(::testing::Field(&DenyEntry::ip, "10.0.0.1")));
}

// Old deny records: a 32-bit value as stored, then the IPv4 address.
std::string OldRecord(uint32_t value, const char (&ip)[5])
{
    // Bytes 0–3 hold value with the high byte first, so 7 becomes 00 00 00 07. Bytes 4–7 are the
    // four given bytes, copied as written. The array size of 5 takes a 4-byte literal plus its
    // terminator.
    std::string rec(8, '\0');
    for (int i = 0; i < 4; ++i)
        rec[i] = static_cast<char>(value >> (24 - 8 * i));
    rec.replace(4, 4, ip, 4);
    return rec;
}

using IPsDenyForIPv6 = FileStepsTest;

TEST_F(IPsDenyForIPv6, OldRecordsAreWidened)
{
    // Two full 8-byte records and 4 extra bytes make 20 bytes.
    const std::string old = OldRecord(1700000000, "\x0a\x00\x00\x01") + OldRecord(7, "\xc0\xa8\x01\xfe") + "\x01\x02\x03\x04";
    WriteFile("/etc/tavoIPs.deny", old, 0666);
    WriteFile("/tmp/login_fail.list", OldRecord(3, "\x7f\x00\x00\x01"), 0600);
    std::vector<std::string> lines = MigrateTwiceLines("1213", {"/etc/tavoIPs.deny", "/tmp/login_fail.list"});
    EXPECT_THAT(lines, Contains("UpdateIPsdenyforIPv6, err = 0"));
    const std::string list = ReadFile("/etc/tavoIPs.deny");
    // The widened records are 44 bytes each, so two make 88. The 4 bytes that do not form a record
    // are left out.
    EXPECT_EQ(list.size(), 88u) << "the partial record at the end is dropped";
    EXPECT_EQ(DecodeList(list), (std::vector<DenyEntry>{{1700000000, "10.0.0.1"}, {7, "192.168.1.254"}}));
    EXPECT_EQ(DecodeList(ReadFile("/tmp/login_fail.list")), (std::vector<DenyEntry>{{3, "127.0.0.1"}}));
    // The files keep their modes, and no temporary file is left behind.
    struct stat st {};
    ASSERT_EQ(stat(HostPath("/etc/tavoIPs.deny").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0666u);
    ASSERT_EQ(stat(HostPath("/tmp/login_fail.list").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    // The rewrite writes beside the target; no tavoIPs.deny.* name may remain in /etc.
    for (const auto &entry : std::filesystem::directory_iterator(HostPath("/etc")))
        EXPECT_THAT(entry.path().filename().string(), Not(::testing::StartsWith("tavoIPs.deny.")));
}

TEST_F(IPsDenyForIPv6, NewListsStayAsTheyAre)
{
    struct {
        const char *what;
        std::string bytes;
    } cases[] = {
        {"IPv4 and IPv6 records", EncodeList({{1700000000, "10.0.0.1"}, {1700000001, "2001:db8::7"}})},
        // 176 bytes are also 22 old records: the layout decides.
        {"with free records", EncodeList({{0, ""}, {1700000000, "10.0.0.1"}, {5, ""}, {1700000002, "::1"}})},
        {"empty", ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        WriteFile("/etc/tavoIPs.deny", c.bytes, 0666);
        // A missing login list is logged and the step still reports 0; the list is not created.
        std::filesystem::remove(HostPath("/tmp/login_fail.list"));
        std::vector<std::string> lines = MigrateTwiceLines("1213", {"/etc/tavoIPs.deny", "/tmp/login_fail.list"});
        EXPECT_EQ(ReadFile("/etc/tavoIPs.deny"), c.bytes);
        EXPECT_FALSE(Exists("/tmp/login_fail.list"));
        EXPECT_THAT(lines, Contains("file does not exists [/tmp/login_fail.list], errno=[2/No such file or directory]"));
        EXPECT_THAT(lines, Contains("UpdateIPsdenyforIPv6, err = 0"));
    }
}

}  // namespace
