// The account steps through the real program: a boot event run of an old
// system, the steps' lines in table order, and the next boot's run of the
// same event over the result.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "account_steps_fixture.h"

namespace {

using tavo::test::AccountStepsTest;
using ::testing::HasSubstr;
using ::testing::Not;

// The dispatch's line of each account step and the steps' own lines after
// it, in log order. Blocks of other steps are left out (their thresholds
// are not those of the account steps).
std::vector<std::string> AccountStepBlocks(const std::vector<std::string> &syslog)
{
    static const std::set<std::string> kThresholds = {"555",  "1518", "770",  "1527", "2004", "775",
                                                      "1073", "1869", "2140", "2198"};
    static const std::regex line("^err [^:]*: (updater|updater_lib):[0-9]+ (.*)$");
    static const std::regex dispatch("^update config for version: ([0-9]+)$");
    std::vector<std::string> out;
    bool inAccountStep = false;
    std::smatch m, d;
    for (const std::string &l : syslog) {
        if (!std::regex_match(l, m, line))
            continue;
        std::string text = m[2];
        if (m[1] == "updater") {
            inAccountStep = std::regex_match(text, d, dispatch) && kThresholds.count(d[1]);
            if (inAccountStep)
                out.push_back(text);
        } else if (inAccountStep) {
            out.push_back("  " + text);
        }
    }
    return out;
}

// The lines of an account file by upper-cased name: the rest of the line
// (for privilege lines: the privileges sorted). Comment lines left out.
std::map<std::string, std::string> Records(const std::string &text)
{
    std::map<std::string, std::string> records;
    for (const std::string &line : tavo::test::Lines(text)) {
        if (line.empty() || line[0] == '#')
            continue;
        size_t colon = line.find(':');
        std::string name = line.substr(0, colon), rest = colon == std::string::npos ? "" : line.substr(colon + 1);
        for (char &c : name)
            c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        if (rest.rfind("TAVO.", 0) == 0) {
            std::vector<std::string> items;
            for (size_t from = 0; from <= rest.size();) {
                size_t end = rest.find(':', from);
                if (end == std::string::npos)
                    end = rest.size();
                items.push_back(rest.substr(from, end - from));
                from = end + 1;
            }
            std::sort(items.begin(), items.end());
            rest.clear();
            for (const std::string &i : items)
                rest += i + ":";
        }
        records[name] = rest;
    }
    return records;
}

class AccountStepsRun : public AccountStepsTest {
protected:
    void SetUp() override
    {
        AccountStepsTest::SetUp();
        if (IsSkipped())
            return;
        WriteAccounts();
        WriteFile("/etc/mail", "user0001=one@mail.example\n");
        privilegeLines_.push_back("user0004:TAVO.Browsedock");
        WriteFile("/etc/tavoappprivilege.conf", Join(privilegeLines_));
        MakeDir("/var/log", 01777);
        WriteFile("/tmp/VERSION.old", "majorversion=\"5\"\nminorversion=\"1\"\nbuildnumber=\"500\"\n");
    }
    tavo::harness::Result Migrate() { return Run({"updater", "-c", "before_service_start", "-p", "/tmp/VERSION.old"}); }
};

TEST_F(AccountStepsRun, AnOldSystemIsBroughtUpToDate)
{
    tavo::harness::Result r = Migrate();
    EXPECT_EQ(AccountStepBlocks(r.syslog), (std::vector<std::string>{
                                               "update config for version: 555",
                                               "  UpdateSmmspGroup, err=0",
                                               "update config for version: 1518",
                                               "  UpdateAddAdminGroup, err: 0",
                                               "update config for version: 770",
                                               "  UPDTpasswdRewrite, ret: 0",
                                               "  UpdatePasswdUserHomePathSet, err: 0",
                                               "update config for version: 770",
                                               "  UPDTTavoUserConfInit, ret: 0",
                                               "  UpdateUserConfInit, err: 0",
                                               "update config for version: 1527",
                                               "  UpdateTavoUserAppPrivilegeInit, ret: 0",
                                               "update config for version: 2004",
                                               "  RemoveBrowsedockPriv, ret: 0",
                                               "update config for version: 775",
                                               "  UpdateCreateLetterbayUsers, err: 0",
                                               "update config for version: 1073",
                                               "  UpdateRemoveShadowWorldRead",
                                               "update config for version: 1869",
                                               "update config for version: 2140",
                                               "update config for version: 2198",
                                           }));

    const std::string group = ReadFile("/etc/group");
    EXPECT_THAT(group, HasSubstr("\nsmmsp:x:209:admin\n"));
    EXPECT_THAT(group, HasSubstr("\nsys102:x:65536:\n"));
    EXPECT_THAT(group, HasSubstr("dovecot:x:143:dovecot\n"));
    const std::string passwd = ReadFile("/etc/passwd");
    EXPECT_THAT(passwd, Not(HasSubstr(":1022:")));
    EXPECT_THAT(passwd, HasSubstr("\nrenewme:x:1026:100:holds the reserved uid:/var/services/homes/renewme:/bin/sh\n"));
    EXPECT_THAT(passwd, HasSubstr("\npostfix:x:125:125:Postfix User:/nonexist:/sbin/nologin\n"));
    EXPECT_THAT(ReadFile("/etc/tavouser.conf"), HasSubstr("\nuser0001:11:one@mail.example\n"));
    const std::string privileges = ReadFile("/etc/tavoappprivilege.conf");
    // Last written back from the cache: upper-cased names, sorted lists.
    EXPECT_THAT(privileges, HasSubstr("\nUSER0001:TAVO.FTP:TAVO.QPX.App.Browsedock3.Instance:"
                                      "TAVO.QPX.Fetchbay.Application\n"));
    EXPECT_THAT(privileges, Not(HasSubstr("TAVO.Browsedock\n")));
    EXPECT_THAT(ReadFile("/usr/tavo/etc/private/smbpasswd"), Not(HasSubstr("daemon:1:")));
    EXPECT_THAT(ReadFile("/usr/tavo/etc/smb.conf"), HasSubstr("\tadmin users=\n"));

    // The next boot runs the same event over the result: the mail group,
    // which already holds admin, says so; the files keep what they say.
    // The settings and privilege files are rebuilt in their steps' own
    // form, now also for the user whose uid was renewed above the guest.
    auto after = Snapshot();
    r = Migrate();
    std::vector<std::string> second = AccountStepBlocks(r.syslog);
    EXPECT_THAT(second, ::testing::Contains("  UpdateSmmspGroup, err=-1"));
    EXPECT_EQ(std::count_if(second.begin(), second.end(),
                            [](const std::string &l) { return l.find("err: -1") != std::string::npos; }),
              0);
    auto again = Snapshot();
    for (const char *path : {"/etc/passwd", "/etc/shadow", "/etc/group", "/etc/group_desc",
                             "/usr/tavo/etc/private/smbpasswd", "/usr/tavo/etc/smb.conf"})
        EXPECT_TRUE(tavo::test::SameLines(again[path], after[path])) << path;
    auto settings = Records(after["/etc/tavouser.conf"]);
    settings["RENEWME"] = "11:";
    EXPECT_EQ(Records(again["/etc/tavouser.conf"]), settings);
    auto privileges2 = Records(after["/etc/tavoappprivilege.conf"]);
    privileges2["RENEWME"] = privileges2["BOB"];
    EXPECT_EQ(Records(again["/etc/tavoappprivilege.conf"]), privileges2);
}

}  // namespace
