// The backup steps through the real program, each on a system that needs
// it and on one that does not, each run twice: the old USB backup, share
// lists to folder lists, network backup server names, the data format
// mark and the share synchronisation schedules.
#include <sys/stat.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "file_steps_fixture.h"
#include "migration/steps.h"

namespace {

using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::Not;

// The files read and written by the backup steps below. kOtherJob is a crontab line that must
// survive every crontab rewrite.
constexpr const char *kLocalBkp = "/etc/tavolocalbkp.conf";
constexpr const char *kNetBkp = "/etc/tavonetbkp.conf";
constexpr const char *kS3Bkp = "/etc/tavonetbkps3.conf";
constexpr const char *kInfo = "/etc/tavoinfo.conf";
constexpr const char *kCrontab = "/etc/crontab";
constexpr const char *kOtherJob = "0\t4\t*\t*\t1\troot\t/usr/tavo/bin/other --full\n";

// The body of the section of a sectioned file ("(none)" when absent).
std::string Section(const std::string &text, const std::string &name)
{
    // A leading newline lets a header at the very start of the text be found with the same
    // "\n[name]\n" search.
    const std::string padded = "\n" + text;
    const std::string header = "\n[" + name + "]\n";
    size_t at = padded.find(header);
    if (at == std::string::npos)
        return "(none)";
    at += header.size();
    // From the header's own newline on, so that an empty body is found.
    size_t end = padded.find("\n[", at - 1);
    // The length runs to and includes the newline before the next header. Example:
    // "\n[a]\nx\n[b]\n" gives at=5 and end=6, so the body is "x\n". For "\n[a]\n[b]\n" end is 4,
    // giving an empty body.
    return padded.substr(at, end == std::string::npos ? std::string::npos : end + 1 - at);
}

// Shares joined with commas become "/"-prefixed folders joined with colons, and cb is the buffer
// size in bytes. Example: "a,b" gives "/a:/b", five characters plus the terminator, so 6 fits and
// 5 fails with not enough memory.
TEST(ConvertBkpShares, ShareListsBecomeFolderLists)
{
    struct {
        const char *shares;
        int cb;
        int result;
        const char *folders;  // or the error code's name
    } cases[] = {
        {"music,photo", 4095, 0, "/music:/photo"},
        {"music", 4095, 0, "/music"},
        {"", 4095, 0, ""},
        {"a,b", 6, 0, "/a:/b"},
        {"a,b", 5, -1, "ERR_NOT_ENOUGH_MEMORY"},
        {nullptr, 4095, -1, "ERR_BAD_PARAMETERS"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.shares ? c.shares : "(null)");
        // The buffer starts filled, so a success that writes nothing would show up as "unchanged"
        // instead of the expected text.
        char buf[4095] = "unchanged";
        EXPECT_EQ(UPDTConvertBkpShares(c.shares, buf, c.cb), c.result);
        // On failure the buffer is not checked. The library error code is compared instead.
        if (c.result == 0)
            EXPECT_STREQ(buf, c.folders);
        else
            EXPECT_EQ(TLIBCErrGet(), std::string(c.folders) == "ERR_BAD_PARAMETERS" ? ERR_BAD_PARAMETERS
                                                                                   : ERR_NOT_ENOUGH_MEMORY);
    }
}

using BkpSharesToFolders = FileStepsTest;

TEST_F(BkpSharesToFolders, EverySetGetsItsFolders)
{
    const std::string kept = "\tdest_type=\"usb\"\n\tbkp_folders=\"/docs\"\n";
    // In the local file, [old] has only a share list and must gain a folder list. [new] already
    // has folders and must come back exactly.
    WriteFile(kLocalBkp, "[old]\n\tdest_type=\"usb\"\n\tbkp_shares=\"music,photo\"\n[new]\n" + kept);
    // In the net file, [both] keeps its folder list and just loses its shares. [emptied] has an
    // empty folder list, which is filled from its shares.
    WriteFile(kNetBkp,
              "[both]\n\tbkp_folders=\"/a:/b\"\n\tbkp_shares=\"c\"\n\tserver_pass=\"secret\"\n"
              "[emptied]\n\tbkp_folders=\"\"\n\tbkp_shares=\"d,e\"\n",
              0600);
    std::vector<std::string> lines = MigrateTwiceLines("2173", {kLocalBkp, kNetBkp, kS3Bkp});
    EXPECT_THAT(lines, Not(Contains(HasSubstr("Failed to Update"))));
    const std::string local = ReadFile(kLocalBkp);
    EXPECT_THAT(Section(local, "old"), HasSubstr("\tbkp_folders=\"/music:/photo\"\n"));
    EXPECT_THAT(Section(local, "old"), HasSubstr("\tdest_type=\"usb\"\n"));
    EXPECT_EQ(Section(local, "new"), kept);
    EXPECT_THAT(local, Not(HasSubstr("bkp_shares")));
    const std::string net = ReadFile(kNetBkp);
    EXPECT_THAT(Section(net, "both"), HasSubstr("\tbkp_folders=\"/a:/b\"\n"));
    EXPECT_THAT(Section(net, "both"), HasSubstr("\tserver_pass=\"secret\"\n"));
    // An empty folder list beside shares is filled from them.
    EXPECT_THAT(Section(net, "emptied"), HasSubstr("\tbkp_folders=\"/d:/e\"\n"));
    EXPECT_THAT(net, Not(HasSubstr("bkp_shares")));
    struct stat st {};
    ASSERT_EQ(stat(HostPath(kNetBkp).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u) << "a file of passwords stays private";
    // No S3 file existed, and the step must not create one.
    EXPECT_FALSE(Exists(kS3Bkp));
}

TEST_F(BkpSharesToFolders, ASetWithNeitherListFailsItsFile)
{
    // The local file's set with only shares is still converted, even though the S3 file fails
    // below.
    WriteFile(kLocalBkp, "[old]\n\tbkp_shares=\"music\"\n");
    const std::string s3 = "[cloud]\n\tbucket_name=\"b\"\n";
    // The S3 set has neither a share nor a folder list. Its file's conversion fails and logs both
    // lines, and the file keeps its text.
    WriteFile(kS3Bkp, s3, 0600);
    std::vector<std::string> lines = MigrateTwiceLines("2173", {kLocalBkp, kS3Bkp});
    EXPECT_THAT(lines, Contains("Fail to convert bkp_share to bkp_folder in /etc/tavonetbkps3.conf"));
    EXPECT_THAT(lines, Contains("Failed to UpdateS3BkpConf"));
    EXPECT_EQ(ReadFile(kLocalBkp), "[old]\n\tbkp_folders=\"/music\"\n");
    EXPECT_EQ(ReadFile(kS3Bkp), s3);
}

using NetbkpServerName = FileStepsTest;

TEST_F(NetbkpServerName, AStarredAddressIsNoServerName)
{
    const std::string clean = "\tbkp_server=\"clean.example\"\n\tbkp_ip=\"10.0.0.7\"\n\tbkp_folders=\"/c\"\n";
    // A starred server equal to the set's address is emptied. A starred name loses only its star.
    // Set c has no star and must come back exactly.
    WriteFile(kNetBkp,
              "[a]\n\tbkp_server=\"*10.0.0.5\"\n\tbkp_ip=\"10.0.0.5\"\n\tbkp_folders=\"/a\"\n"
              "\tserver_pass=\"secret\"\n\tdata_compression=\"1\"\n"
              "[b]\n\tbkp_server=\"*nas.example\"\n\tbkp_ip=\"10.0.0.6\"\n\tbkp_folders=\"/b\"\n"
              "[c]\n" + clean,
              0600);
    std::vector<std::string> lines = MigrateTwiceLines("1565", {kNetBkp});
    EXPECT_THAT(lines, Contains("UpdateNetbkpConfigServerName, retVal: 0"));
    const std::string net = ReadFile(kNetBkp);
    EXPECT_THAT(Section(net, "a"), HasSubstr("\tbkp_server=\"\"\n"));
    EXPECT_THAT(Section(net, "a"), HasSubstr("\tserver_pass=\"secret\"\n"));
    // The compression flag the set had stays.
    EXPECT_THAT(Section(net, "a"), HasSubstr("\tdata_compression=\"1\"\n"));
    EXPECT_THAT(Section(net, "b"), HasSubstr("\tbkp_server=\"nas.example\"\n"));
    EXPECT_EQ(Section(net, "c"), clean);
    struct stat st {};
    ASSERT_EQ(stat(HostPath(kNetBkp).c_str(), &st), 0);
    // The rewritten net file stays 0600.
    EXPECT_EQ(st.st_mode & 07777, 0600u);

    // No sets: nothing to do.
    std::filesystem::remove(HostPath(kNetBkp));
    // Without the file the step still returns 0 and creates nothing.
    lines = MigrateTwiceLines("1565", {kNetBkp});
    EXPECT_THAT(lines, Contains("UpdateNetbkpConfigServerName, retVal: 0"));
    EXPECT_FALSE(Exists(kNetBkp));
}

using NetBackupDataFormat = FileStepsTest;

TEST_F(NetBackupDataFormat, TheMarkIsSet)
{
    // A system at version 1598 gets an empty marker file.
    std::vector<std::string> lines = MigrateTwiceLines("1598", {"/var/spool/update_data_format"});
    EXPECT_THAT(lines, Contains("UpgradeNetBackupDataFormat"));
    EXPECT_EQ(ReadFile("/var/spool/update_data_format"), "");

    // Not at all for a newer system.
    std::filesystem::remove(HostPath("/var/spool/update_data_format"));
    // At version 1599 the step does not run, and no marker appears.
    lines = MigrateLines("1599");
    EXPECT_THAT(lines, Not(Contains("UpgradeNetBackupDataFormat")));
    EXPECT_FALSE(Exists("/var/spool/update_data_format"));
}

using Localbkp = FileStepsTest;

TEST_F(Localbkp, TheOldUsbBackupBecomesALocalSet)
{
    // In the first case a dated id becomes the last backup time. Example: "20080304050607-0011"
    // gives "2008/03/04 05:06".
    struct {
        const char *keys;     // the old backup's keys in tavoinfo.conf
        const char *folders;  // the set's folders, id, time and result
        const char *id;
        const char *time;
        const char *result;
    } cases[] = {
        {"usbbkpshares=\"music,photo\"\nusbbkpid=\"20080304050607-0011\"\nusbbkpresult=\"success\"\n",
         "/music:/photo", "20080304050607-0011", "2008/03/04 05:06", "success"},
        // No list of its own: every local share, in name order.
        {"usbbkpid=\"nodate\"\n", "/docs:/music:/public", "nodate", "", ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.keys);
        // The set file is removed before each case, so the step is free to create the set.
        std::filesystem::remove(HostPath(kLocalBkp));
        WriteFile("/etc.defaults/tavoinfo.conf", "guestsupport=\"yes\"\nmaxshares=\"256\"\n");
        WriteFile(kInfo, std::string("runsamba=\"yes\"\n") + c.keys);
        // The old USB job runs at 3:00, next to a job that must stay.
        WriteFile(kCrontab, std::string("0\t3\t*\t*\t*\troot\t/usr/tavo/bin/tavousbbkp\n") + kOtherJob);
        std::vector<std::string> lines = MigrateLines("681");
        auto after = Snapshot({kLocalBkp, kInfo, kCrontab});
        EXPECT_THAT(lines, Contains("UpdateLocalbkp, err=0"));
        const std::string set = Section(ReadFile(kLocalBkp), "MyBackupSet");
        for (const std::string &line :
             {std::string("dest_type=\"usbbkp\""), std::string("dest_share=\"usbbackup\""),
              "dest_id=\"" + std::string(c.id) + "\"", "bkp_folders=\"" + std::string(c.folders) + "\"",
              "last_bkp_time=\"" + std::string(c.time) + "\"", "last_bkp_result=\"" + std::string(c.result) + "\"",
              std::string("bkp_apps=\"\""), std::string("incrbkp=\"0\""), std::string("maxConfVersion=\"1\"")})
            EXPECT_THAT(set, HasSubstr("\t" + line + "\n"));
        // All of the old backup's keys leave tavoinfo.conf.
        EXPECT_EQ(KeyLines(kInfo, {"usbbkpshares", "usbbkpid", "usbbkpresult"}), "");
        const std::string crontab = ReadFile(kCrontab);
        // The old job keeps its schedule and now runs the local backup of the new set.
        EXPECT_THAT(crontab, HasSubstr("0\t3\t*\t*\t*\troot\t/usr/tavo/bin/tavolocalbkp -a \"MyBackupSet\"\n"));
        EXPECT_THAT(crontab, HasSubstr(kOtherJob));
        EXPECT_THAT(crontab, Not(HasSubstr("tavousbbkp")));

        // The set is there now: the next boot leaves everything alone.
        lines = MigrateLines("681");
        EXPECT_THAT(lines, Contains("UpdateLocalbkp, err=-1"));
        EXPECT_EQ(Snapshot({kLocalBkp, kInfo, kCrontab}), after);
    }
}

TEST_F(Localbkp, AnExistingSetFileIsLeftAlone)
{
    WriteFile("/etc.defaults/tavoinfo.conf", "maxshares=\"256\"\n");
    WriteFile(kInfo, "runsamba=\"yes\"\nusbbkpshares=\"music\"\n");
    // A set file that already exists blocks the conversion entirely.
    WriteFile(kLocalBkp, "[mine]\n\tdest_type=\"usb\"\n\tbkp_folders=\"/docs\"\n");
    WriteFile(kCrontab, std::string("0\t3\t*\t*\t*\troot\t/usr/tavo/bin/tavousbbkp\n"));
    auto before = Snapshot({kLocalBkp, kCrontab});
    std::vector<std::string> lines = MigrateTwiceLines("681", {kLocalBkp, kInfo, kCrontab});
    EXPECT_THAT(lines, Contains("UpdateLocalbkp, err=-1"));
    EXPECT_EQ(Snapshot({kLocalBkp, kCrontab}), before);
    // The old key is not removed from tavoinfo.conf either.
    EXPECT_EQ(KeyLines(kInfo, {"usbbkpshares"}), "usbbkpshares=\"music\"\n");
}

using DelS2SEntry = FileStepsTest;

TEST_F(DelS2SEntry, TheTasksSchedulesGo)
{
    // The second task's name contains a space and its schedule has a weekday list. The whole
    // quoted name has to match.
    const std::string tasks = "0\t1\t*\t*\t*\troot\t/usr/tavo/bin/s2s_syncer sync \"task1\"\n"
                              "30\t2\t*\t*\t0,6\troot\t/usr/tavo/bin/s2s_syncer sync \"task 2\"\n";
    // Another task whose name begins with one of them keeps its schedule.
    const std::string kept = "0\t5\t*\t*\t*\troot\t/usr/tavo/bin/s2s_syncer sync \"task10\"\n" + std::string(kOtherJob);
    WriteFile("/usr/tavo/etc/S2STask.conf", "[task1]\n\tsrc=\"/docs\"\n[task 2]\n\tsrc=\"/music\"\n");
    // The schedules are removed only when the defaults file says support_s2s is "yes". A "no" or a
    // missing key leaves the crontab as it was, and every case logs err 0.
    struct {
        const char *defaults;
        bool removed;
    } cases[] = {
        {"support_s2s=\"yes\"\n", true},
        {"support_s2s=\"no\"\n", false},
        {"", false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.defaults);
        WriteFile("/etc.defaults/tavoinfo.conf", c.defaults);
        WriteFile(kCrontab, tasks + kept);
        std::vector<std::string> lines = MigrateTwiceLines("1587", {kCrontab});
        EXPECT_THAT(lines, Contains("UpdateDelS2SEntryFromCrontab, err: 0"));
        EXPECT_EQ(ReadFile(kCrontab), c.removed ? kept : tasks + kept);
    }

    // No tasks file: nothing to remove.
    std::filesystem::remove(HostPath("/usr/tavo/etc/S2STask.conf"));
    WriteFile("/etc.defaults/tavoinfo.conf", "support_s2s=\"yes\"\n");
    WriteFile(kCrontab, tasks);
    std::vector<std::string> lines = MigrateLines("1587");
    EXPECT_THAT(lines, Contains(::testing::StartsWith("Not found S2S tasks!!, tavoerr=[0x0900 ")));
    EXPECT_THAT(lines, Contains("UpdateDelS2SEntryFromCrontab, err: 0"));
    EXPECT_EQ(ReadFile(kCrontab), tasks);
}

}  // namespace
