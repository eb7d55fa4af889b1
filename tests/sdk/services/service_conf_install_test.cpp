// Installing service description files.
#include "tavo/service.h"

#include <sys/stat.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>

#include "services_fixture.h"
#include "tavo/err.h"

namespace {

namespace fs = std::filesystem;

// Fixture for installing service description files; it adds a folder listing to ServicesTest's
// sandbox.
class ServiceConfInstallTest : public ServicesTest {
protected:
    // Returns the file names directly inside one sandbox folder, so a test can check that exactly
    // the expected files exist and no extra file was left behind. HostPath maps the inside path to
    // the host, and fs::directory_iterator throws if the folder is missing.
    std::set<std::string> Names(std::string_view dir) const
    {
        std::set<std::string> names;
        for (const auto &e : fs::directory_iterator(HostPath(dir)))
            names.insert(e.path().filename().string());
        return names;
    }
};

TEST_F(ServiceConfInstallTest, AFileIsInstalledIntoItsKindsFolder)
{
    // The source has mode 0640 so the check below can show that a new install takes the source's
    // permission bits.
    WriteFile("/tmp/pkg/web.sc", "[web]\ntitle=\"Web\"\n", 0640);
    InSandbox([] {
        // The kind chooses the target folder. The reads after the sandbox show SYSTEM lands under
        // /usr/tavo/etc/services.d and PACKAGE under /usr/local/etc/services.d.
        EXPECT_EQ(TAVOServiceConfInstall("/tmp/pkg/web.sc", TAVO_SERVICE_CONF_SYSTEM), 0);
        EXPECT_EQ(TAVOServiceConfInstall("/tmp/pkg/web.sc", TAVO_SERVICE_CONF_PACKAGE), 0);
    });
    EXPECT_EQ(ReadFile("/usr/tavo/etc/services.d/web.sc"), "[web]\ntitle=\"Web\"\n");
    EXPECT_EQ(ReadFile("/usr/local/etc/services.d/web.sc"), "[web]\ntitle=\"Web\"\n");
    EXPECT_EQ(fs::status(HostPath("/usr/tavo/etc/services.d/web.sc")).permissions(), fs::perms(0640));
    // Only web.sc may be in the folder, so no temporary file from the copy may remain.
    EXPECT_EQ(Names("/usr/tavo/etc/services.d"), std::set<std::string>{"web.sc"});
}

TEST_F(ServiceConfInstallTest, AnInstalledFileIsReplaced)
{
    // The existing target has mode 0644 and the new source has 0600. After the install the content
    // is new but the mode is still 0644, so replacing a file keeps the target's mode, not the
    // source's.
    WriteFile("/usr/tavo/etc/services.d/web.sc", "old\n", 0644);
    WriteFile("/tmp/web.sc", "new\n", 0600);
    InSandbox([] {
        // Verify reports the clash as ERR_NAME_EXISTS. Install still overwrites the file and
        // leaves the error at ERR_SUCCESS, so a name that Verify flags does not stop an install.
        EXPECT_EQ(TAVOServiceConfFileVerify("/tmp/web.sc", "/usr/tavo/etc/services.d"), -1);
        EXPECT_EQ(TLIBCErrGet(), ERR_NAME_EXISTS);
        EXPECT_EQ(TAVOServiceConfInstall("/tmp/web.sc", TAVO_SERVICE_CONF_SYSTEM), 0);
        EXPECT_EQ(TLIBCErrGet(), ERR_SUCCESS);
    });
    EXPECT_EQ(ReadFile("/usr/tavo/etc/services.d/web.sc"), "new\n");
    // The installed file keeps its mode; no temporary file is left.
    EXPECT_EQ(fs::status(HostPath("/usr/tavo/etc/services.d/web.sc")).permissions(), fs::perms(0644));
    EXPECT_EQ(Names("/usr/tavo/etc/services.d"), std::set<std::string>{"web.sc"});
}

TEST_F(ServiceConfInstallTest, NamesAreNeverReadByAShell)
{
    // The name holds a space, a semicolon and a command substitution. It must arrive as a literal
    // file name, and the /pwned check shows nothing ran it.
    const std::string name = "/tmp/a b;touch $(echo pwned).sc";
    WriteFile(name, "x\n");
    InSandbox([&] { EXPECT_EQ(TAVOServiceConfInstall(name.c_str(), TAVO_SERVICE_CONF_SYSTEM), 0); });
    EXPECT_EQ(Names("/usr/tavo/etc/services.d"), std::set<std::string>{"a b;touch $(echo pwned).sc"});
    EXPECT_FALSE(Exists("/pwned"));
}

TEST_F(ServiceConfInstallTest, MissingSourcesAndBadArgumentsFail)
{
    // A folder with a .sc name is a source that exists but is not a regular file, and Install
    // reports it the same way as a missing file.
    MakeDir("/tmp/dir.sc");
    InSandbox([] {
        EXPECT_EQ(TAVOServiceConfInstall("/tmp/none.sc", TAVO_SERVICE_CONF_SYSTEM), -1);
        EXPECT_EQ(TLIBCErrGet(), ERR_FILE_NOT_FOUND);
        EXPECT_EQ(TAVOServiceConfInstall("/tmp/dir.sc", TAVO_SERVICE_CONF_SYSTEM), -1);
        EXPECT_EQ(TLIBCErrGet(), ERR_FILE_NOT_FOUND);
        // Kinds 0 and 3 lie outside the two valid kinds. They give ERR_BAD_PARAMETERS even though
        // the source is also missing, so the kind is judged before the source.
        for (int kind : {0, 3}) {
            EXPECT_EQ(TAVOServiceConfInstall("/tmp/none.sc", kind), -1);
            EXPECT_EQ(TLIBCErrGet(), ERR_BAD_PARAMETERS);
        }
        EXPECT_EQ(TAVOServiceConfInstall(nullptr, TAVO_SERVICE_CONF_SYSTEM), -1);
        EXPECT_EQ(TAVOServiceConfFileVerify(nullptr, "/tmp"), -1);
        EXPECT_EQ(TLIBCErrGet(), ERR_BAD_PARAMETERS);
    });
    EXPECT_TRUE(Logged("Source configure file does not exist (/tmp/none.sc)[0x0700 "));
    // None of these failures created the target folder.
    EXPECT_FALSE(Exists("/usr/tavo/etc/services.d"));
}

TEST_F(ServiceConfInstallTest, AFolderThatCannotBeMadeFailsTheInstall)
{
    // A regular file at /usr/tavo/etc blocks creating services.d under it, so the mkdir step must
    // fail with ERR_MKDIR_FAILED.
    WriteFile("/usr/tavo/etc", "a file where the folder would go");
    WriteFile("/tmp/web.sc", "x\n");
    InSandbox([] {
        EXPECT_EQ(TAVOServiceConfInstall("/tmp/web.sc", TAVO_SERVICE_CONF_SYSTEM), -1);
        EXPECT_EQ(TLIBCErrGet(), ERR_MKDIR_FAILED);
    });
    EXPECT_TRUE(Logged("mkdir fail for path /usr/tavo/etc/services.d[0x3C00 "));
}

}  // namespace
