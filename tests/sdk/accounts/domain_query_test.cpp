// The domain-join query and the domain's administrators in the Samba
// configuration.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "harness/sandbox_test.h"
#include "tavo/err.h"
#include "tavo/group.h"
#include "tavo/user.h"

namespace {

using DomainQuery = SandboxTest;
using ::testing::Contains;
using ::testing::HasSubstr;

// Each case writes a [global] section followed by a [share] section that holds security=ads, and a
// runsamba value, then queries inside the sandbox. The [share] key never counts: the
// second-to-last case still fails on a missing security key. With security=ads the domain comes
// from realm, so EXAMPLE.COM is returned rather than EX. With security=domain or user it comes
// from workgroup. The "YES" case shows runsamba is matched without regard to case.
TEST_F(DomainQuery, SecurityModeAndDomainName)
{
    struct {
        const char *global;  // lines of [global]; null: no smb.conf at all
        const char *runsamba;
        int result;
        const char *domain;
        // Expected outputs: mode is 1 for ads and domain and 0 for user; fileService follows
        // runsamba in these cases.
        int mode, fileService;
        const char *line;    // a log line, "" for none
    } cases[] = {
        {"\tsecurity=ads\n\trealm=EXAMPLE.COM\n\tworkgroup=EX\n", "yes", 0, "EXAMPLE.COM", 1, 1, ""},
        {"\tsecurity = domain\n\tworkgroup = DOM\n", "YES", 0, "DOM", 1, 1, ""},
        {"\tsecurity=user\n\tworkgroup=WG\n", "no", 0, "WG", 0, 0, ""},
        {"\tworkgroup=WG\n", "yes", -1, "", 0, 0, "key [security] not found or error!!"},
        {"\tsecurity=ads\n\tworkgroup=EX\n", "yes", -1, "", 0, 0, "key [realm] not found or error!!"},
        {"\tsecurity=user\n", "yes", -1, "", 0, 0, "key [workgroup] not found or error!!"},
        {nullptr, "yes", -1, "", 0, 0, "TLIBCFileGetSection failed [900]!!"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.global ? c.global : "(no file)");
        // The file is rebuilt on every pass, so no case inherits keys from the one before.
        if (c.global)
            WriteFile("/usr/tavo/etc/smb.conf", std::string("[global]\n") + c.global + "[share]\n\tsecurity=ads\n");
        else
            std::filesystem::remove(HostPath("/usr/tavo/etc/smb.conf"));
        WriteFile("/etc/tavoinfo.conf", std::string("runsamba=\"") + c.runsamba + "\"\n");
        // The returned result carries the syslog lines written while the lambda ran; they are
        // checked after the sandbox exits.
        tavo::harness::Result r = InSandbox([&c] {
            char szDomain[64] = "";
            // Starting at -1 shows that a success really wrote 0 or 1.
            int mode = -1, fileService = -1;
            // A failing ASSERT_EQ only returns from this lambda, so the syslog check below still
            // runs.
            ASSERT_EQ(WINIQuery1(szDomain, sizeof(szDomain), &mode, &fileService), c.result);
            // Outputs after a failure are not part of the contract being tested.
            if (c.result != 0)
                return;
            EXPECT_STREQ(szDomain, c.domain);
            EXPECT_EQ(mode, c.mode);
            EXPECT_EQ(fileService, c.fileService);
            // Cut to the buffer; the file service is optional.
            char szShort[3];
            // A 3-byte buffer holds two characters and the terminator. For example, EXAMPLE.COM
            // becomes EX, DOM becomes DO and WG stays WG. The call still returns 0 with a null
            // fileService pointer.
            EXPECT_EQ(WINIQuery1(szShort, sizeof(szShort), &mode, nullptr), 0);
            EXPECT_EQ(std::string(szShort), std::string(c.domain).substr(0, 2));
        });
        // An empty expected line means the case makes no claim about the log.
        if (*c.line) {
            EXPECT_THAT(r.syslog, Contains(HasSubstr(c.line)));
        }
    }
}

// "admin users" of [global]: empty outside a domain; the groups' usual
// names while winbind does not run; their names looked up by the
// domain's SID when it does.
TEST_F(DomainQuery, DomainAdministratorsInTheSambaConfiguration)
{
    const std::string wbinfo =
        "#!/bin/sh\n"
        "case \"$1 $2\" in\n"
        "  '-D DOM') printf 'Name              : DOM\\nSID               : S-1-5-21-1-2-3\\nActive Directory  : Yes\\n' ;;\n"
        "  '-s S-1-5-21-1-2-3-512') echo 'DOM\\Domain Admins 2' ;;\n"
        "  '-s S-1-5-21-1-2-3-519') echo 'DOM\\Enterprise Admins 2' ;;\n"
        "  *) exit 1 ;;\n"
        "esac\n";
    // A null value means the configuration must stay byte for byte as written.
    struct {
        const char *security;
        bool winbind;
        const char *tool;  // the winbind tool; null: none
        int result;
        TAVOERR err;
        const char *value;
    } cases[] = {
        {"user", false, nullptr, 0, ERR_SUCCESS, ""},
        {"ads", false, nullptr, 0, ERR_SUCCESS, "@DOM\\Enterprise Admins,@DOM\\Domain Admins"},
        {"domain", true, wbinfo.c_str(), 0, ERR_SUCCESS, "@DOM\\Domain Admins,@DOM\\Enterprise Admins"},
        {"ads", true, "#!/bin/sh\nexit 1\n", -1, ERR_LOOKUP_DOMAIN_SID, nullptr},
        {"ads", true, nullptr, -1, ERR_LOOKUP_DOMAIN_SID, nullptr},
    };
    // Without winbind the fixed names come out in Enterprise-then-Domain order; with winbind they
    // come in lookup order. A tool that fails, or no tool at all, ends in ERR_LOOKUP_DOMAIN_SID.
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.security << (c.winbind ? " with winbind" : ""));
        // The [share] section after [global] lets the check below require that admin users ends up
        // as the last key of [global].
        const std::string conf = std::string("[global]\n\tsecurity=") + c.security + "\n\tworkgroup=DOM\n" +
                                 "[share]\n\tpath=/volume1/share\n";
        WriteFile("/usr/tavo/etc/smb.conf", conf);
        // In these cases the presence of the pid file is what selects the winbind path.
        if (c.winbind)
            WriteFile("/var/run/winbindd.pid", "123\n");
        else
            std::filesystem::remove(HostPath("/var/run/winbindd.pid"));
        // Mode 0755 makes the script executable. Removing it checks the case where winbind runs
        // but the tool is missing.
        if (c.tool)
            WriteFile("/usr/bin/wbinfo", c.tool, 0755);
        else
            std::filesystem::remove(HostPath("/usr/bin/wbinfo"));
        InSandbox([&c] {
            EXPECT_EQ(TAVOGroupAddDomainAdminGrp(), c.result);
            if (c.result != 0) {
                // The error code is only meaningful when the call reported failure.
                EXPECT_EQ(TLIBCErrGet(), c.err);
            }
        });
        std::string now = ReadFile("/usr/tavo/etc/smb.conf");
        if (c.value) {
            EXPECT_THAT(now, HasSubstr(std::string("\tadmin users=") + c.value + "\n[share]"));
        } else {
            // A failure leaves smb.conf untouched.
            EXPECT_EQ(now, conf);
        }
    }
}

}  // namespace
