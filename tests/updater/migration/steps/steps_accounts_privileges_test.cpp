// The privilege steps, each on a system that needs it and one that does
// not, each run twice, files compared exactly.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "account_steps_fixture.h"

namespace {

using tavo::test::AccountStepsTest;
using tavo::test::StepRun;

using AppPrivilegeInit = AccountStepsTest;

TEST_F(AppPrivilegeInit, OldFlagsBecomePrivileges)
{
    WriteAccounts();
    WriteFile("/etc/tavouser.conf", "#$_@UID__INDEX@_$1100$\n"
                                    "bob:11:bob@example.com\n"
                                    "carol:63\n"
                                    "admin:63:admin@example.com\n"
                                    "Guest:1:\n"
                                    "dave:2:\n"
                                    "\n"
                                    "eve:junk:\n");
    WriteFile("/etc/tavoappprivilege.conf", "old:TAVO.FTP\n", 0600);
    // Both runs must return 0, and the file after them must match exactly. So a second pass over
    // the already converted file adds nothing and removes nothing.
    StepRun run = RunTwice(UpdateTavoUserAppPrivilegeInit, 0);
    EXPECT_EQ(run.result, 0);
    const std::string browser = "TAVO.QPX.App.Browsedock3.Instance";
    // The old line "old:TAVO.FTP" is gone, so the file is replaced, not merged. Lines follow the
    // order of the settings file, and every kept line ends with the browser privilege. The '#'
    // line, admin, Guest and the blank line get no line at all. The line whose second field is not
    // a number ("eve:junk") still gets one, with the browser privilege only.
    EXPECT_EQ(ReadFile("/etc/tavoappprivilege.conf"),
              "bob:TAVO.FTP:TAVO.QPX.Fetchbay.Application:" + browser + "\n" +
                  "carol:TAVO.FTP:TAVO.QPX.Tunebay.Application:TAVO.QPX.Fetchbay.Application:TAVO.QPX.Watchpost:"
                  "TAVO.WebDav:" + browser + "\n" +
                  "dave:" + browser + "\n" + "eve:" + browser + "\n");
    EXPECT_EQ(run.lines, std::vector<std::string>{"UpdateTavoUserAppPrivilegeInit, ret: 0"});
}

TEST_F(AppPrivilegeInit, ALineWithoutFlagsKeepsTheOldFile)
{
    WriteAccounts();
    // "frank" has no colon and so no second field. One such line is enough for the step to fail as
    // a whole, even though bob and carol are well formed.
    WriteFile("/etc/tavouser.conf", "bob:11:\nfrank\ncarol:1:\n");
    WriteFile("/etc/tavoappprivilege.conf", "old:TAVO.FTP\n");
    StepRun run = RunStep(UpdateTavoUserAppPrivilegeInit);
    EXPECT_EQ(run.result, -1);
    // The failure leaves the privilege file byte for byte as it was, so a half-built file never
    // replaces it.
    EXPECT_EQ(ReadFile("/etc/tavoappprivilege.conf"), "old:TAVO.FTP\n");
    EXPECT_EQ(run.lines, std::vector<std::string>{"UpdateTavoUserAppPrivilegeInit, ret: -1"});

    // Without the settings file the step also fails and again keeps the old privilege file.
    std::filesystem::remove(HostPath("/etc/tavouser.conf"));
    EXPECT_EQ(RunStep(UpdateTavoUserAppPrivilegeInit).result, -1);
    EXPECT_EQ(ReadFile("/etc/tavoappprivilege.conf"), "old:TAVO.FTP\n");
}

using BrowsedockPrivilege = AccountStepsTest;

// Users who had the old file-browser privilege get it under its new name;
// nobody else gains it.
TEST_F(BrowsedockPrivilege, TheOldNameIsReplaced)
{
    // USER0002 already has the new name and must not get it twice. admin keeps the old name
    // unchanged. The '#' line for user0004 is dropped from the written file.
    privilegeLines_ = {"user0001:TAVO.Browsedock:TAVO.FTP",
                       "USER0002:TAVO.Browsedock:TAVO.QPX.App.Browsedock3.Instance",
                       "user0003:TAVO.FTP",
                       "admin:TAVO.Browsedock",
                       "#user0004:TAVO.Browsedock"};
    WriteAccounts();
    StepRun run = RunTwice(RemoveBrowsedockPriv, 0);
    EXPECT_EQ(run.result, 0);
    // The file is written back from the cache, in the order of the names.
    EXPECT_EQ(ReadFile("/etc/tavoappprivilege.conf"), "ADMIN:TAVO.Browsedock\n"
                                                      "USER0001:TAVO.FTP:TAVO.QPX.App.Browsedock3.Instance\n"
                                                      "USER0002:TAVO.QPX.App.Browsedock3.Instance\n"
                                                      "USER0003:TAVO.FTP\n");
    EXPECT_EQ(run.lines, std::vector<std::string>{"RemoveBrowsedockPriv, ret: 0"});
}

TEST_F(BrowsedockPrivilege, NothingToRename)
{
    WriteAccounts();
    auto before = Snapshot();
    EXPECT_EQ(RunTwice(RemoveBrowsedockPriv, 0).result, 0);
    // With the fixture's own privilege lines nothing holds the old name, and every file stays as
    // it was across both runs.
    EXPECT_EQ(Snapshot(), before);

    // A missing privilege file fails the step, and it logs nothing, not even its "ret" line.
    std::filesystem::remove(HostPath("/etc/tavoappprivilege.conf"));
    StepRun run = RunStep(RemoveBrowsedockPriv);
    EXPECT_EQ(run.result, -1);
    EXPECT_EQ(run.lines, std::vector<std::string>{});
}

}  // namespace
