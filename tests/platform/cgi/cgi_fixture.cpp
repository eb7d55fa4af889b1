#include "cgi_fixture.h"

#include <string>

#include "harness/host_util.h"

namespace tavo::test {

void CgiSandboxTest::SetUp()
{
    AccountFilesTest::SetUp();
    if (IsSkipped())
        return;
    const long today = tavo_test::LocalDayNumber();
    WriteAccounts(
        {
            {"root", 0, 0},
            {"admin", 1024, 100},
            {"boss", 1028, 101},
            {"alice", 1026, 100, "-1"},
            {"old", 1029, 100, std::to_string(today - 1)},
            {"today", 1030, 100, std::to_string(today)},
            {"noshadow", 1031, 100, "", false},
            {"DOM\\carol", 200001, 200001},
            {"dave@example.com", 300001, 300001},
        },
        "root:x:0:\n"
        "users:x:100:admin,alice,old\n"
        "administrators:x:101:admin,DOM\\carol\n");
    // Joined to the domain DOM, so its accounts may be group members.
    WriteFile("/usr/tavo/etc/smb.conf", "[global]\n\tsecurity=domain\n\tworkgroup=DOM\n");
    WriteFile("/etc/tavoinfo.conf", "runsamba=\"yes\"\n");
    MakeDir("/run");
}

}  // namespace tavo::test
