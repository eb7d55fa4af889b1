#include "cgi_fixture.h"

namespace tavo::test {

void CgiSandboxTest::SetUp()
{
    AccountFilesTest::SetUp();
    if (IsSkipped())
        return;
    WriteLoginAccounts();
    // Joined to the domain DOM, so its accounts may be group members.
    WriteFile("/usr/tavo/etc/smb.conf", "[global]\n\tsecurity=domain\n\tworkgroup=DOM\n");
    WriteFile("/etc/tavoinfo.conf", "runsamba=\"yes\"\n");
    MakeDir("/run");
}

}  // namespace tavo::test
