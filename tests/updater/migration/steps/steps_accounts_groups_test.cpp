// The group steps, each on a system that needs it and one that does not,
// each run twice.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "account_steps_fixture.h"

namespace {

using tavo::test::AccountStepsTest;
using tavo::test::FixtureGroup;
using tavo::test::SameLines;
using tavo::test::StepRun;
using ::testing::Contains;
using ::testing::ElementsAre;

using SmmspGroup = AccountStepsTest;

TEST_F(SmmspGroup, AdminJoinsTheGroupOnce)
{
    // When after is null, the whole file must stay exactly as written.
    struct {
        const char *line;   // the smmsp line; null: none
        const char *after;  // null: the file stays as it was
        int first, second;  // results of the two runs
    } cases[] = {
        {"smmsp:x:209:", "smmsp:x:209:admin", 0, -1},
        {"smmsp:x:209:bob,nobody", "smmsp:x:209:bob,admin,nobody", 0, -1},
        // "admin" goes in front of "nobody" wherever that stands, and no
        // member is lost.
        {"smmsp:x:209:nobody", "smmsp:x:209:admin,nobody", 0, -1},
        {"smmsp:x:209:nobody,bob", "smmsp:x:209:admin,nobody,bob", 0, -1},
        // Whole member names: "sysadmin" is not "admin".
        {"smmsp:x:209:sysadmin", "smmsp:x:209:sysadmin,admin", 0, -1},
        {"smmsp:x:209:bob,admin", nullptr, -1, -1},
        {"#smmsp:x:209:", nullptr, 0, 0},
        {nullptr, nullptr, 0, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.line ? c.line : "(no smmsp line)");
        // The smmspx:x:300: line begins with "smmsp" but is another group. It must stay untouched,
        // so a lookup matching only that prefix would fail the whole-file comparison.
        const std::string before = std::string("root:x:0:\n") + (c.line ? std::string(c.line) + "\n" : "") +
                                   "smmspx:x:300:\nusers:x:100:\n";
        WriteFile("/etc/group", before);
        StepRun run = RunTwice(UpdateSmmspGroup, c.second);
        EXPECT_EQ(run.result, c.first);
        std::string want = before;
        // The expected file is the input with the case's line swapped for the after text. Every
        // other line must be unchanged.
        if (c.after)
            want.replace(want.find(c.line), std::string(c.line).size(), c.after);
        EXPECT_EQ(ReadFile("/etc/group"), want);
        // The last step line always reports the first run's result in the form "err=N".
        EXPECT_EQ(run.lines.back(), "UpdateSmmspGroup, err=" + std::to_string(c.first));
        // With the line missing or commented out, the failed lookup is logged, yet the step still
        // returns 0 on both runs.
        if (!c.line || c.line[0] == '#') {
            EXPECT_THAT(run.lines, Contains("TLIBCFileGetLine() failed! file=[/etc/group] key=[smmsp:] errno=[0x2000]"));
        }
    }
}

using AddAdminGroup = AccountStepsTest;

TEST_F(AddAdminGroup, MissingGroupIsAddedWithItsDescription)
{
    // Index 3 of the fixture groups is administrators. Removing it, group_desc and the privilege
    // file checks that the step recreates both files.
    groups_.erase(groups_.begin() + 3);  // no administrators
    WriteAccounts();
    std::filesystem::remove(HostPath("/etc/tavoappprivilege.conf"));
    std::filesystem::remove(HostPath("/etc/group_desc"));
    // The text is captured before the run, so the new group must be appended after every existing
    // line.
    const std::string group = GroupText();
    StepRun run = RunTwice(UpdateAddAdminGroup, 0);
    EXPECT_EQ(run.result, 0);
    EXPECT_EQ(ReadFile("/etc/group"), group + "administrators:x:101:admin\n");
    EXPECT_EQ(ReadFile("/etc/group_desc"), "administrators:System default admin group\n");
    EXPECT_EQ(ReadFile("/etc/tavoappprivilege.conf"), "");
    EXPECT_EQ(run.lines, std::vector<std::string>{"UpdateAddAdminGroup, err: 0"});
}

TEST_F(AddAdminGroup, AGroupOfThatNameWithALowGidStays)
{
    // The step keeps a group of this name at gid 100, only logs it, and changes no file.
    groups_[3].gid = 100;
    WriteAccounts();
    auto before = Snapshot();
    StepRun run = RunTwice(UpdateAddAdminGroup, 0);
    EXPECT_EQ(run.result, 0);
    EXPECT_EQ(Snapshot(), before);
    EXPECT_EQ(run.lines, (std::vector<std::string>{"There is a group named administrators whose gid = 100.",
                                                   "UpdateAddAdminGroup, err: 0"}));
}

// A local group of that name above the system gids is moved to the first
// free "administrators<n>", and the system's own group is added.
TEST_F(AddAdminGroup, AHighGidGroupMakesRoom)
{
    // Since administrators1 is taken, the old group must move to administrators2. Its gid, its
    // members and its description in group_desc all go with it.
    groups_[3] = FixtureGroup{"administrators", 100000, "user0001,bob", "Old admins"};
    groups_.push_back(FixtureGroup{"administrators1", 100001, "", ""});
    WriteAccounts();
    // The world-writable sticky folder lets the step write /var/log/tavosys.log.
    MakeDir("/var/log", 01777);
    StepRun run = RunTwice(UpdateAddAdminGroup, 0);
    EXPECT_EQ(run.result, 0);
    const std::string group = ReadFile("/etc/group");
    EXPECT_THAT(group, ::testing::HasSubstr("\nadministrators2:x:100000:user0001,bob\n"));
    EXPECT_THAT(group, ::testing::EndsWith("\nadministrators:x:101:admin\n"));
    EXPECT_THAT(ReadFile("/etc/group_desc"), ::testing::HasSubstr("\nadministrators2:Old admins\n"));
    EXPECT_THAT(ReadFile("/etc/group_desc"), ::testing::EndsWith("\nadministrators:System default admin group\n"));
    // The move is recorded in the system event log.
    const std::string events = ReadFile("/var/log/tavosys.log");
    EXPECT_NE(events.find("administrators2"), std::string::npos);
    EXPECT_EQ(run.lines, std::vector<std::string>{"UpdateAddAdminGroup, err: 0"});
}

using RenewGroupGid = AccountStepsTest;

TEST_F(RenewGroupGid, TheReservedGidIsHandedBack)
{
    WriteAccounts();
    std::string group = GroupText();
    StepRun run = RunTwice(UpdateRenewGroupGID, 0);
    EXPECT_EQ(run.result, 0);
    // 13 is the length of "sys102:x:102:". Only this group's gid changes, to 65536.
    group.replace(group.find("sys102:x:102:"), 13, "sys102:x:65536:");
    EXPECT_EQ(ReadFile("/etc/group"), group);
    // An empty list means the step logged no error line.
    EXPECT_EQ(run.lines, std::vector<std::string>{});
}

TEST_F(RenewGroupGid, NoGroupHoldsIt)
{
    // Index 4 of the fixture groups is sys102.
    groups_.erase(groups_.begin() + 4);  // no sys102
    WriteAccounts();
    auto before = Snapshot();
    EXPECT_EQ(RunTwice(UpdateRenewGroupGID, 0).result, 0);
    EXPECT_EQ(Snapshot(), before);
}

TEST_F(RenewGroupGid, GroupsThatCannotBeListedFailTheStep)
{
    WriteAccounts();
    // Without group_desc the groups cannot be enumerated. The step is run only once, since a
    // failed run leaves no output to compare a second run against.
    std::filesystem::remove(HostPath("/etc/group_desc"));
    StepRun run = RunStep(UpdateRenewGroupGID);
    EXPECT_EQ(run.result, -1);
    EXPECT_THAT(run.lines, Contains(::testing::StartsWith("fail to enumerate all group! tavoerr=0x0900")));
}

using SmbAdminUsers = AccountStepsTest;

TEST_F(SmbAdminUsers, TheDomainsAdministratorsOrNothing)
{
    // With ads security, admin users is built from the workgroup name.
    WriteFile("/usr/tavo/etc/smb.conf", "[global]\n\tsecurity=ads\n\tworkgroup=DOM\n\trealm=DOM.EXAMPLE\n");
    StepRun run = RunTwice(UpdateSmbAdminUsers, 0);
    EXPECT_EQ(run.result, 0);
    EXPECT_THAT(ReadFile("/usr/tavo/etc/smb.conf"),
                ::testing::HasSubstr("\tadmin users=@DOM\\Enterprise Admins,@DOM\\Domain Admins\n"));
    EXPECT_EQ(run.lines, std::vector<std::string>{});

    // With user security, admin users is written empty.
    WriteFile("/usr/tavo/etc/smb.conf", "[global]\n\tsecurity=user\n\tworkgroup=WG\n");
    EXPECT_EQ(RunTwice(UpdateSmbAdminUsers, 0).result, 0);
    EXPECT_THAT(ReadFile("/usr/tavo/etc/smb.conf"), ::testing::HasSubstr("\tadmin users=\n"));

    // A missing smb.conf fails the step with -1, so it runs only once.
    std::filesystem::remove(HostPath("/usr/tavo/etc/smb.conf"));
    run = RunStep(UpdateSmbAdminUsers);
    EXPECT_EQ(run.result, -1);
    EXPECT_THAT(run.lines, Contains(::testing::StartsWith("Fail to add 'admin users' entry to smb.conf[0x0900 ")));
}

}  // namespace
