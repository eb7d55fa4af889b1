// Preparing a destination folder on a volume.
#include <sys/stat.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "harness/host_util.h"
#include "harness/sandbox_test.h"
#include "tavo/err.h"
#include "tavo/share.h"

namespace {

using ::testing::Contains;
using ::testing::HasSubstr;

mode_t ModeOf(const char *path)
{
    struct stat st;
    return stat(path, &st) == 0 ? st.st_mode & 07777 : 0;
}

TEST_F(SandboxTest, DestinationFolders)
{
    MakeDir("/volume1/@database", 0700);
    WriteFile("/volume1/@database/data.db", "rows");
    WriteFile("/volume1/-Rf/keep", "not an option");
    tavo::harness::Result r = InSandbox([] {
        // Kept as it is, contents and mode.
        EXPECT_EQ(TAVOShareSetDestFolder("/volume1/@database", 1, 0755), 0);
        EXPECT_EQ(tavo_test::ReadFile("/volume1/@database/data.db"), "rows");
        EXPECT_EQ(ModeOf("/volume1/@database"), 0700u);
        // Emptied and made anew with the mode as given, whatever the umask.
        umask(022);
        EXPECT_EQ(TAVOShareSetDestFolder("/volume1/@database", 0, 0777), 0);
        EXPECT_NE(access("/volume1/@database/data.db", F_OK), 0);
        EXPECT_EQ(ModeOf("/volume1/@database"), 0777u);
        // A missing folder is made.
        EXPECT_EQ(TAVOShareSetDestFolder("/volume1/new", 1, 0750), 0);
        EXPECT_EQ(ModeOf("/volume1/new"), 0750u);
        // The removal runs from "/": a relative path would name another
        // folder there than here.
        ASSERT_EQ(chdir("/volume1"), 0);
        for (const char *path : {"-Rf", "new", "", static_cast<const char *>(nullptr)}) {
            EXPECT_EQ(TAVOShareSetDestFolder(path, 0, 0755), -1);
            EXPECT_EQ(TLIBCErrGet(), ERR_BAD_PARAMETERS);
        }
        EXPECT_EQ(tavo_test::ReadFile("/volume1/-Rf/keep"), "not an option");
        EXPECT_EQ(access("/volume1/new", F_OK), 0);
        // No parent to make it in.
        EXPECT_EQ(TAVOShareSetDestFolder("/volume9/x/y", 0, 0755), -1);
        EXPECT_EQ(TLIBCErrGet(), ERR_MKDIR_FAILED);
    });
    EXPECT_THAT(r.syslog, Contains(HasSubstr("Failed to mkdir : /volume9/x/y , reason=No such file or directory")));
}

}  // namespace
