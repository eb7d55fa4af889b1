// An old system's file service, backup, schedule and time settings through
// every boot event of the first boot after the upgrade, in boot order, and
// through the same events again: the first boot changes exactly the files
// its steps rewrite, the second nothing more.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "file_steps_fixture.h"
#include "sdk/services/autoblock_fixture.h"

namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

constexpr const char *kInfo = "/etc/tavoinfo.conf";
constexpr const char *kCrontab = "/etc/crontab";
constexpr const char *kNtpConf = "/etc/ntp.conf";
constexpr const char *kManUtil = "/usr/tavo/etc/manutil.conf";

// Below every threshold of the table.
constexpr const char *kOldBuild = "500";
// In boot order; the test runs each event once and checks the files after each one.
const std::vector<std::string> kBootEvents = {"before_network_start", "before_space_assemble", "before_scemd_start",
                                              "before_service_start"};

// The files of these settings. tavoinfo.conf and smb.conf are shared with
// steps of other settings and are compared by their keys and shares.
const std::vector<std::string> kFiles = {
    kCrontab, "/etc/tavolocalbkp.conf", "/etc/tavonetbkp.conf", "/etc/tavonetbkps3.conf", "/etc/hosts.deny",
    "/etc/tavoIPs.deny", "/tmp/login_fail.list", "/etc/rsyncd.conf", "/var/spool/update_data_format",
    "/usr/tavo/etc/S2STask.conf", "/etc.defaults/tavoinfo.conf", kNtpConf, kManUtil, "/etc/localtime", "/etc/TZ",
    "/etc/sysconfig/clock", "/etc/power_sched.conf"};
// Only these keys of tavoinfo.conf are compared, because steps of other settings write the same
// file.
const std::vector<std::string> kInfoKeys = {
    "ftplowport", "ftphighport", "ftpipautodeny", "usbbkpshares", "usbbkpid", "usbbkpresult",
    "cifs_recycle_bin_enabled", "enable_homeshare_recyclebin", "autoblock_attempts", "autoblock_attempt_min",
    "autoblock_expriedday"};

// This job is removed only when UpdateCrondConf is a real step in this build, as the check near
// the end shows.
constexpr const char *kVacuumJob = "0\t2\t*\t*\t*\troot\t/usr/bin/vacuumdb -a\n";
// A job that no step knows about, which must survive unchanged.
constexpr const char *kOtherJob = "15\t4\t*\t*\t1\troot\t/usr/tavo/bin/other --full\n";

// The steps the run had only as stand-ins ("<step> is not available in
// this build").
std::set<std::string> StandIns(const std::vector<std::string> &lines)
{
    // Matches whole lines only and captures the step name; it is static, so the pattern is built
    // once per process.
    static const std::regex re("^(\\w+) is not available in this build$");
    std::set<std::string> names;
    std::smatch m;
    for (const std::string &line : lines)
        if (std::regex_match(line, m, re))
            names.insert(m[1]);
    // A set, so a step reported more than once counts once.
    return names;
}

class SettingsRun : public FileStepsTest {
protected:
    void SetUp() override
    {
        FileStepsTest::SetUp();
        if (IsSkipped())
            return;
        WriteFile("/etc.defaults/tavoinfo.conf", "guestsupport=\"yes\"\nmaxshares=\"256\"\nsupport_s2s=\"yes\"\n");
        WriteFile(kInfo,
                  "runsamba=\"yes\"\nftplowport=\"5000\"\nftphighport=\"6000\"\nftpipautodeny=\"yes\"\n"
                  "usbbkpshares=\"music,docs\"\nusbbkpid=\"20080304050607-0011\"\nusbbkpresult=\"success\"\n"
                  "cifs_recycle_bin_enabled=\"yes\"\ntimezone=\"Ekaterinberg\"\nrun_ntpdate=\"yes\"\n"
                  "ntpdate_server=\"time.example.com\"\ncodepage=\"932\"\n");
        std::string smb = kFixtureSmbConf;
        // 21 is the length of "\tpath=/volume1/music\n", so the option lands right after the music
        // share's path line; the test expects it to become the three ftp disable options.
        smb.insert(smb.find("\tpath=/volume1/music\n") + 21, "\tftp write only=yes\n");
        WriteFile(kSmbConf, smb);
        // The usb backup job should become a local backup job, the s2s_syncer job should be
        // dropped, and kOtherJob should stay.
        WriteFile(kCrontab, std::string("0\t3\t*\t*\t*\troot\t/usr/tavo/bin/tavousbbkp\n") +
                                "0\t1\t*\t*\t*\troot\t/usr/tavo/bin/s2s_syncer sync \"mirror\"\n" + kVacuumJob +
                                kOtherJob);
        WriteFile("/usr/tavo/etc/S2STask.conf", "[mirror]\n\tsrc=\"/docs\"\n");
        // The starred server and the share list should become an empty bkp_server and a
        // bkp_folders path list.
        WriteFile("/etc/tavonetbkp.conf",
                  "[offsite]\n\tbkp_server=\"*10.0.0.5\"\n\tbkp_ip=\"10.0.0.5\"\n\tbkp_shares=\"docs,music\"\n", 0600);
        WriteFile("/etc/tavonetbkps3.conf", "[cloud]\n\tbucket_name=\"b\"\n\tbkp_shares=\"public\"\n", 0600);
        // The ftpd addresses should move to tavoIPs.deny, leaving only the sshd line here.
        WriteFile("/etc/hosts.deny", "sshd: 10.0.0.9\nftpd: 10.0.0.1, 10.0.0.2\n");
        WriteFile("/tmp/login_fail.list", std::string("\x00\x00\x00\x03\x0a\x00\x00\x07", 8), 0666);
        // The step should add a charset line after the uid line.
        WriteFile("/etc/rsyncd.conf", "uid = root\n[NetBackup]\npath = /volume1/NetBackup\n");
        WriteFile(kNtpConf, "server time.example.com\nserver 127.127.1.0\ndriftfile /etc/ntp.drift\n");
        WriteFile(kManUtil, "x=1\n");
    }

    // A snapshot of the files plus two extra entries, the tracked tavoinfo.conf keys and the
    // shares, so that one map comparison covers all of them.
    std::map<std::string, std::string> Files() const
    {
        auto files = Snapshot(kFiles);
        files["tavoinfo.conf keys"] = KeyLines(kInfo, kInfoKeys);
        files["shares"] = Shares();
        return files;
    }
    // smb.conf from the first share on: the global section is another
    // step's.
    std::string Shares() const
    {
        std::string text = ReadFile(kSmbConf);
        // Keeps the newline before [docs], so the fixture smb.conf must hold a [docs] share.
        return text.substr(text.find("\n[docs]\n"));
    }
};

TEST_F(SettingsRun, TheFirstBootChangesExactlyTheseFilesAndTheNextNothing)
{
    const auto before = Files();
    std::map<std::string, std::string> now = before;
    std::vector<std::string> serviceLines;
    for (const std::string &event : kBootEvents) {
        SCOPED_TRACE(event);
        std::vector<std::string> lines = MigrateLines(kOldBuild, event);
        auto after = Files();
        // Each earlier event is compared with the state after the event before it, so a change at
        // any of them fails here.
        if (event != "before_service_start") {
            EXPECT_EQ(after, now) << "these settings change only before the services start";
        } else {
            serviceLines = lines;
        }
        // The next event is compared against this state, not against the initial one.
        now = after;
    }

    // Which files the service event changed: the ones these steps rewrite,
    // and those of time steps that this build has.
    const std::set<std::string> standIns = StandIns(serviceLines);
    std::set<std::string> changed;
    // A path counts as changed when its state differs from the state before the first event,
    // whichever event changed it.
    for (const auto &[path, state] : now)
        if (before.at(path) != state)
            changed.insert(path);
    std::set<std::string> expected = {"tavoinfo.conf keys", "shares", kCrontab, "/etc/tavolocalbkp.conf",
                                      "/etc/tavonetbkp.conf", "/etc/tavonetbkps3.conf", "/etc/hosts.deny",
                                      "/etc/tavoIPs.deny", "/tmp/login_fail.list", "/etc/rsyncd.conf",
                                      "/var/spool/update_data_format"};
    // ntp.conf and manutil.conf are expected to change only when their steps are real in this
    // build.
    if (!standIns.count("UpdateNtpConfPrefer"))
        expected.insert(kNtpConf);
    if (!standIns.count("UpdateUnlinkManUtil"))
        expected.insert(kManUtil);
    EXPECT_EQ(changed, expected);

    // ftplowport keeps 5000, while ftphighport becomes 5127 instead of 6000; the recycle bin and
    // autoblock keys are added.
    for (const char *line : {"ftplowport=\"5000\"\n", "ftphighport=\"5127\"\n", "enable_homeshare_recyclebin=\"yes\"\n",
                             "autoblock_attempts=\"5\"\n", "autoblock_attempt_min=\"10\"\n"})
        EXPECT_THAT(KeyLines(kInfo, kInfoKeys), HasSubstr(line));
    // The old keys are removed outright, so none of their lines remain.
    EXPECT_EQ(KeyLines(kInfo, {"ftpipautodeny", "usbbkpshares", "usbbkpid", "usbbkpresult", "cifs_recycle_bin_enabled"}),
              "");
    EXPECT_THAT(Shares(), HasSubstr("\tftp disable list=yes\n\tftp disable modify=yes\n\tftp disable download=yes\n"));
    EXPECT_THAT(Shares(), Not(HasSubstr("ftp write only")));

    const std::string crontab = ReadFile(kCrontab);
    EXPECT_THAT(crontab, HasSubstr("0\t3\t*\t*\t*\troot\t/usr/tavo/bin/tavolocalbkp -a \"MyBackupSet\"\n"));
    EXPECT_THAT(crontab, Not(HasSubstr("tavousbbkp")));
    EXPECT_THAT(crontab, Not(HasSubstr("s2s_syncer")));
    EXPECT_THAT(crontab, HasSubstr(kOtherJob));
    if (!standIns.count("UpdateCrondConf")) {
        EXPECT_THAT(crontab, Not(HasSubstr("vacuumdb")));
    }

    // The share list music,docs becomes /music:/docs, and usbbkpid 20080304050607-0011 gives the
    // time 2008/03/04 05:06 from its first twelve digits.
    const std::string local = ReadFile("/etc/tavolocalbkp.conf");
    EXPECT_THAT(local, HasSubstr("\tbkp_folders=\"/music:/docs\"\n"));
    EXPECT_THAT(local, HasSubstr("\tlast_bkp_time=\"2008/03/04 05:06\"\n"));
    const std::string net = ReadFile("/etc/tavonetbkp.conf");
    EXPECT_THAT(net, HasSubstr("\tbkp_server=\"\"\n"));
    EXPECT_THAT(net, HasSubstr("\tbkp_folders=\"/docs:/music\"\n"));
    EXPECT_THAT(net, Not(HasSubstr("bkp_shares")));
    EXPECT_THAT(ReadFile("/etc/tavonetbkps3.conf"), HasSubstr("\tbkp_folders=\"/public\"\n"));
    EXPECT_EQ(ReadFile("/etc/hosts.deny"), "sshd: 10.0.0.9\n");
    std::vector<std::string> blocked;
    // DecodeList reads the binary deny list; only the addresses are compared here.
    for (const auto &e : autoblock::DecodeList(ReadFile("/etc/tavoIPs.deny")))
        blocked.push_back(e.ip);
    EXPECT_THAT(blocked, ElementsAre("10.0.0.1", "10.0.0.2"));
    // The expected set says this file's bytes change, yet it still decodes to one entry with 3 for
    // 10.0.0.7.
    EXPECT_EQ(autoblock::DecodeList(ReadFile("/tmp/login_fail.list")),
              (std::vector<autoblock::DenyEntry>{{3, "10.0.0.7"}}));
    EXPECT_EQ(ReadFile("/etc/rsyncd.conf"), "uid = root\ncharset = utf-8\n[NetBackup]\npath = /volume1/NetBackup\n");

    // The next boot: the same events change nothing more.
    for (const std::string &event : kBootEvents) {
        // Each event of the second boot must leave every tracked file as the first boot left it.
        SCOPED_TRACE("again " + event);
        MigrateLines(kOldBuild, event);
        EXPECT_EQ(Files(), now);
    }
}

}  // namespace
