// The user steps, each on a system that needs it and one that does not,
// each run twice, files compared exactly.
#include <sys/stat.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

#include "account_steps_fixture.h"

namespace {

using tavo::test::AccountStepsTest;
using tavo::test::FixtureUser;
using tavo::test::SameLines;
using tavo::test::StepRun;
using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::Not;

// toupper gets each byte as unsigned char, because a negative char value is undefined for it. The
// copy is used to sort names the same way the settings step orders them.
std::string Upper(std::string s)
{
    for (char &c : s)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

// Keeps the permission bits together with setuid, setgid and sticky. The return of stat is not
// checked, so a missing file reads as 0 from the zeroed struct.
mode_t ModeOf(const std::filesystem::path &path)
{
    struct stat st {};
    stat(path.c_str(), &st);
    return st.st_mode & 07777;
}

using RenewUserUid = AccountStepsTest;

TEST_F(RenewUserUid, TheReservedUidIsHandedBack)
{
    WriteAccounts();
    StepRun run = RunTwice(UpdateRenewUserGroupID, 0);
    EXPECT_EQ(run.result, 0);
    // The fixture user "renewme" leaves uid 1022 for 4100 with its group and comment kept. No line
    // in the password file holds uid 1022 afterwards.
    EXPECT_THAT(ReadFile("/etc/passwd"), HasSubstr("\nrenewme:x:4100:100:holds the reserved uid:"));
    EXPECT_THAT(ReadFile("/etc/passwd"), Not(HasSubstr(":1022:")));
    // The group file is expected to hold sys102 with gid 65536 after the step.
    EXPECT_THAT(ReadFile("/etc/group"), HasSubstr("\nsys102:x:65536:\n"));
    // The step logs nothing of its own when all goes well.
    EXPECT_EQ(run.lines, std::vector<std::string>{});
}

TEST_F(RenewUserUid, NobodyHoldsIt)
{
    // Dropping the fixture user with uid 1022 leaves nobody to renew. Both runs return 0, and the
    // snapshot proves no file changed.
    users_.erase(std::remove_if(users_.begin(), users_.end(), [](const FixtureUser &u) { return u.uid == 1022; }),
                 users_.end());
    WriteAccounts();
    auto before = Snapshot();
    EXPECT_EQ(RunTwice(UpdateRenewUserUID, 0).result, 0);
    EXPECT_EQ(Snapshot(), before);
}

// A listed user whose record cannot be read: its line with the reserved
// uid goes, and then its Samba and privilege lines, whole names only.
TEST_F(RenewUserUid, AnUnreadableUserIsRemoved)
{
    // Here uid 1022 is held by a user whose shadow line is damaged ("broken:*:1"), so the step
    // cannot read its record.
    users_.erase(std::remove_if(users_.begin(), users_.end(), [](const FixtureUser &u) { return u.uid == 1022; }),
                 users_.end());
    FixtureUser broken;
    broken.name = "broken";
    broken.uid = 1022;
    broken.gid = 100;
    broken.home = "/var/services/homes/broken";
    broken.shell = "/bin/sh";
    broken.hash = "*";
    broken.noShadow = true;  // its shadow line is written below, damaged
    // jimbroken copies broken's fields but has its own uid and home. Its name ends in "broken", so
    // matching by substring would wrongly hit it.
    FixtureUser jim = broken;
    jim.name = "jimbroken";
    jim.uid = 1050;
    jim.home = "/var/services/homes/jimbroken";
    users_.push_back(jim);
    users_.push_back(broken);
    privilegeLines_.push_back("jimbroken:TAVO.FTP");
    privilegeLines_.push_back("BROKEN:TAVO.FTP");
    WriteAccounts();
    // The shadow file is written with mode 0640, owner 0 and group 42. The fixture's lines come
    // first and the short line for broken last.
    WriteFile("/etc/shadow", ShadowText() + "broken:*:1\n", 0640, 0, 42);
    // jimbroken comes first: a match anywhere in the line would take it.
    std::string smb = jim.SmbLine() + "\n" + broken.SmbLine() + "\n";
    // The Samba file starts as 0644 with group 42, so the checks below show the rewrite tightening
    // the mode while keeping the group.
    WriteFile("/usr/tavo/etc/private/smbpasswd", smb, 0644, 0, 42);

    std::string passwd = PasswdText();
    std::string privileges = Join(privilegeLines_);
    StepRun run = RunTwice(UpdateRenewUserUID, 0);
    EXPECT_EQ(run.result, 0);
    // The step still returns 0 after it logs that the record of broken could not be read.
    EXPECT_THAT(run.lines, Contains("get uid/gid failed for broken."));
    auto drop = [](std::string &text, const std::string &line) { text.erase(text.find(line), line.size()); };
    drop(passwd, broken.PasswdLine() + "\n");
    drop(smb, broken.SmbLine() + "\n");
    // The privilege line for broken is upper-cased, yet it is removed, so names match without
    // regard to case. jimbroken's line stays.
    drop(privileges, "BROKEN:TAVO.FTP\n");
    EXPECT_TRUE(SameLines(ReadFile("/etc/passwd"), passwd));
    EXPECT_TRUE(SameLines(ReadFile("/usr/tavo/etc/private/smbpasswd"), smb));
    // Compared exactly against the joined lines minus one. The rest of the privilege file keeps
    // its original case and order.
    EXPECT_EQ(ReadFile("/etc/tavoappprivilege.conf"), privileges);
    // The rewritten password file keeps its owner; no one else reads it.
    struct stat st {};
    ASSERT_EQ(stat(HostPath("/usr/tavo/etc/private/smbpasswd").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(st.st_gid, 42u);
}

using UserConfInit = AccountStepsTest;

TEST_F(UserConfInit, TheSettingsFileIsRebuilt)
{
    WriteAccounts();
    WriteFile("/etc/tavouser.conf", UserConfText(), 0600);
    // The mail file mixes an unquoted entry, a spaced and quoted entry for bob, and a commented
    // jimbob line. Both forms must be read, and the comment must be ignored.
    WriteFile("/etc/mail", "user0001=one@mail.example\nbob = \"bob@mail.example\"\n# jimbob=no\n");
    // Only users with uid above 1025 are expected in the settings file, in order of upper-cased
    // name. Each line gets ":11:" and the user's mail, if any.
    std::vector<const FixtureUser *> listed;
    for (const FixtureUser &u : users_)
        if (u.uid > 1025)
            listed.push_back(&u);
    std::sort(listed.begin(), listed.end(),
              [](const FixtureUser *a, const FixtureUser *b) { return Upper(a->name) < Upper(b->name); });
    std::string want;
    for (const FixtureUser *u : listed) {
        std::string mail = u->name == "user0001" ? "one@mail.example" : u->name == "bob" ? "bob@mail.example" : "";
        want += u->name + ":11:" + mail + "\n";
    }
    StepRun run = RunTwice(UpdateUserConfInit, 0);
    EXPECT_EQ(run.result, 0);
    EXPECT_TRUE(SameLines(ReadFile("/etc/tavouser.conf"), want));
    // The file was written 0600 but comes back 0644, so the rebuild sets its own mode.
    EXPECT_EQ(ModeOf(HostPath("/etc/tavouser.conf")), 0644u);
    EXPECT_EQ(run.lines, (std::vector<std::string>{"UPDTTavoUserConfInit, ret: 0", "UpdateUserConfInit, err: 0"}));
}

TEST_F(UserConfInit, AMissingFileIsMadeAndAFailureKeepsTheOldOne)
{
    WriteAccounts();
    // A missing settings file is created from the user list.
    std::filesystem::remove(HostPath("/etc/tavouser.conf"));
    EXPECT_EQ(RunStep(UpdateUserConfInit).result, 0);
    EXPECT_THAT(ReadFile("/etc/tavouser.conf"), HasSubstr("\nuser0001:11:\n"));

    // The users cannot be listed without the privilege file.
    WriteFile("/etc/tavouser.conf", "old:0:kept\n");
    // Removing the privilege file makes the user enumeration fail. The logged tavoerr code is
    // matched as the step prints it.
    std::filesystem::remove(HostPath("/etc/tavoappprivilege.conf"));
    StepRun run = RunStep(UpdateUserConfInit);
    EXPECT_EQ(run.result, -1);
    // The old settings file must survive the failed rebuild untouched.
    EXPECT_EQ(ReadFile("/etc/tavouser.conf"), "old:0:kept\n");
    EXPECT_THAT(run.lines, Contains("TAVOLocalUserInfoEnum failed. tavoerr=[0x0900]"));
    EXPECT_THAT(run.lines, Contains(" Create /etc/tavouser failed."));
    // The step's own result line comes last, after the error lines.
    EXPECT_EQ(run.lines.back(), "UpdateUserConfInit, err: -1");
}

using PasswdHomes = AccountStepsTest;

TEST_F(PasswdHomes, HomesOfUsersMoveUnderTheHomesFolder)
{
    // Every fixture user starts with a home under /home. Only uid 1024 and those above 1025 are
    // expected to move to /var/services/homes.
    for (FixtureUser &u : users_)
        u.home = "/home/" + u.name;
    WriteAccounts();
    // The name service file also lists extrausers, and that file holds a domain and an LDAP
    // account. The expected password file is built from the fixture users alone, so these two must
    // not be copied in.
    WriteFile("/etc/nsswitch.conf", "passwd: files extrausers\ngroup: files\nshadow: files\n");
    WriteFile("/var/lib/extrausers/passwd", "DOM\\alice:x:200001:200000::/home/alice:/bin/false\n"
                                            "carol@ldap.example:x:300001:300000::/home/carol:/bin/false\n");
    std::string want;
    for (const FixtureUser &u : users_) {
        FixtureUser w = u;
        if (u.uid == 1024 || u.uid > 1025)
            w.home = "/var/services/homes/" + u.name;
        want += w.PasswdLine() + "\n";
    }
    StepRun run = RunTwice(UpdatePasswdUserHomePathSet, 0);
    EXPECT_EQ(run.result, 0);
    EXPECT_TRUE(SameLines(ReadFile("/etc/passwd"), want));
    // The rewritten password file ends up 0644.
    EXPECT_EQ(ModeOf(HostPath("/etc/passwd")), 0644u);
    // Guest, the reserved uid and the system accounts keep theirs.
    EXPECT_THAT(ReadFile("/etc/passwd"), HasSubstr("\nguest:x:1025:100:Guest:/home/guest:/bin/sh\n"));
    EXPECT_THAT(ReadFile("/etc/passwd"), HasSubstr("\nrenewme:x:1022:100:holds the reserved uid:/home/renewme:"));
    EXPECT_EQ(run.lines, (std::vector<std::string>{"UPDTpasswdRewrite, ret: 0", "UpdatePasswdUserHomePathSet, err: 0"}));
}

using LetterbayUsers = AccountStepsTest;

TEST_F(LetterbayUsers, MissingMailAccountsAreAdded)
{
    WriteAccounts();
    // The texts are taken before the step, so the checks can require exactly the added lines in
    // front of the old content.
    const std::string group = GroupText(), passwd = PasswdText(), shadow = ShadowText();
    StepRun run = RunTwice(UpdateCreateLetterbayUsers, 0);
    EXPECT_EQ(run.result, 0);
    // The mail group lines go in front in the order dovecot, maildrop, postfix, and the password
    // and shadow files gain dovecot and postfix only. The exact match after two runs shows the
    // second run adds nothing.
    EXPECT_EQ(ReadFile("/etc/group"), "dovecot:x:143:dovecot\nmaildrop:x:126:\npostfix:x:125:postfix\n" + group);
    EXPECT_EQ(ReadFile("/etc/passwd"), "dovecot:x:143:143:Dovecot User:/nonexist:/sbin/nologin\n"
                                       "postfix:x:125:125:Postfix User:/nonexist:/sbin/nologin\n" +
                                           passwd);
    EXPECT_EQ(ReadFile("/etc/shadow"), "dovecot:*:10933:0:99999:7:::\npostfix:*:10933:0:99999:7:::\n" + shadow);
    // The password file keeps its owner, but no one else reads it.
    EXPECT_EQ(ModeOf(HostPath("/etc/shadow")), 0600u);
    // Besides the mode, the shadow file's group 42 from the fixture must be kept.
    struct stat st {};
    ASSERT_EQ(stat(HostPath("/etc/shadow").c_str(), &st), 0);
    EXPECT_EQ(st.st_gid, 42u);
    EXPECT_EQ(run.lines, std::vector<std::string>{"UpdateCreateLetterbayUsers, err: 0"});
}

TEST_F(LetterbayUsers, OnlyWhatIsMissing)
{
    WriteAccounts();
    // maildrop and the postfix user already exist. Only the dovecot user and the postfix group are
    // expected to be added.
    WriteFile("/etc/group", GroupText() + "maildrop:x:126:\n");
    WriteFile("/etc/passwd", PasswdText() + "postfix:x:125:125:Postfix User:/nonexist:/sbin/nologin\n");
    const std::string group = ReadFile("/etc/group"), passwd = ReadFile("/etc/passwd"), shadow = ReadFile("/etc/shadow");
    EXPECT_EQ(RunTwice(UpdateCreateLetterbayUsers, 0).result, 0);
    EXPECT_EQ(ReadFile("/etc/group"), "dovecot:x:143:dovecot\npostfix:x:125:postfix\n" + group);
    EXPECT_EQ(ReadFile("/etc/passwd"), "dovecot:x:143:143:Dovecot User:/nonexist:/sbin/nologin\n" + passwd);
    // postfix already had a password line but gets no shadow line. Shadow lines are added only for
    // the users the step itself creates.
    EXPECT_EQ(ReadFile("/etc/shadow"), "dovecot:*:10933:0:99999:7:::\n" + shadow);
}

using ShadowWorldRead = AccountStepsTest;

TEST_F(ShadowWorldRead, OthersLoseAccessToThePasswordFiles)
{
    // In each case the shadow file loses only world access, while the Samba file loses group and
    // world access. Example: 04757 becomes 04750, so the setuid bit stays.
    struct {
        mode_t shadow, smb;  // 0: the file is missing
        mode_t shadowAfter, smbAfter;
    } cases[] = {
        {0644, 0606, 0640, 0600},
        {0640, 0600, 0640, 0600},
        {04757, 0, 04750, 0},
        {0, 0604, 0, 0600},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << std::oct << c.shadow << " " << c.smb);
        // Both files are removed first, so each case starts clean and a 0 mode really means a
        // missing file.
        std::filesystem::remove(HostPath("/etc/shadow"));
        std::filesystem::remove(HostPath("/usr/tavo/etc/private/smbpasswd"));
        if (c.shadow)
            WriteFile("/etc/shadow", "root:*:1:0:99999:7:::\n", c.shadow);
        if (c.smb)
            WriteFile("/usr/tavo/etc/private/smbpasswd", "bob:1036:X:X:[U]:LCT-0:\n", c.smb);
        // A missing file is not an error: the step still returns 0 and logs only its name.
        StepRun run = RunTwice(UpdateRemoveShadowWorldRead, 0);
        EXPECT_EQ(run.result, 0);
        EXPECT_EQ(run.lines, std::vector<std::string>{"UpdateRemoveShadowWorldRead"});
        if (c.shadow) {
            EXPECT_EQ(ModeOf(HostPath("/etc/shadow")), c.shadowAfter);
        }
        if (c.smb) {
            EXPECT_EQ(ModeOf(HostPath("/usr/tavo/etc/private/smbpasswd")), c.smbAfter);
        }
    }
}

using SmbPasswdFile = AccountStepsTest;

TEST_F(SmbPasswdFile, SystemAccountsLeaveTheSambaFile)
{
    // Kept lines are a comment, a blank, a uid that is not a plain number, uid 1024, a negative
    // uid, one too large for any integer, and a last line without a newline.
    const std::string kept = "# comment:1:\n"
                             "\n"
                             "bob:1036:XX:YY:[U          ]:LCT-5F000000:\n"
                             "odd:12a:XX:YY:[U          ]:LCT-5F000000:\n"
                             "edge:1024:XX:YY:[U          ]:LCT-5F000000:\n"
                             "neg:-1:XX:YY:[U          ]:LCT-5F000000:\n"
                             "big:99999999999999999999:XX:YY:[U          ]:LCT-5F000000:\n"
                             "last:2000:XX:YY:[U          ]:LCT-5F000000:";
    // These lines have uids 1, 99 and 1023, the last one after leading blanks and a tab. They must
    // go, while 1024 stays.
    const std::string dropped = "daemon:1:XX:YY:[U          ]:LCT-5F000000:\n"
                                "x:99:XX:YY:[U          ]:LCT-5F000000:\n"
                                " \tindented:1023:XX:YY:[U          ]:LCT-5F000000:\n";
    // The lines to drop come first, so the kept text, final missing newline included, must come
    // back exactly.
    WriteFile("/usr/tavo/etc/private/smbpasswd", dropped + kept, 0640, 0, 42);
    StepRun run = RunTwice(UpdateSmbPasswdFile, 0);
    EXPECT_EQ(run.result, 0);
    EXPECT_EQ(ReadFile("/usr/tavo/etc/private/smbpasswd"), kept);
    // Hashes stay out of reach of others: the owner is kept, group and
    // world access go.
    struct stat st {};
    ASSERT_EQ(stat(HostPath("/usr/tavo/etc/private/smbpasswd").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(st.st_gid, 42u);
    // Success logs nothing.
    EXPECT_EQ(run.lines, std::vector<std::string>{});

    // A missing Samba file fails the step with -1, again without any log line.
    std::filesystem::remove(HostPath("/usr/tavo/etc/private/smbpasswd"));
    run = RunStep(UpdateSmbPasswdFile);
    EXPECT_EQ(run.result, -1);
    EXPECT_EQ(run.lines, std::vector<std::string>{});
}

}  // namespace
