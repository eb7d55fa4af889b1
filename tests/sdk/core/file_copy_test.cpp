// Making folders and copying files with system calls.
#include "sdk/core/internal/file_copy.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <set>
#include <string>

#include "harness/host_util.h"
#include "tavo/err.h"

namespace {

namespace fs = std::filesystem;
using tavo_test::ReadFile;
using tavo_test::TempDir;
using tavo_test::WriteFile;

// Returns the names directly inside dir, without recursing, as a sorted set for exact comparison.
std::set<std::string> Names(const fs::path &dir)
{
    std::set<std::string> names;
    for (const auto &e : fs::directory_iterator(dir))
        names.insert(e.path().filename().string());
    return names;
}

TEST(MakeDirs, MakesEveryMissingFolderOnce)
{
    TempDir tmp;
    ASSERT_FALSE(tmp.Path().empty());
    // Doubled and trailing slashes are accepted, and every missing level is made.
    EXPECT_TRUE(tavo::MakeDirs(tmp / "a/b//c/", 0750));
    EXPECT_TRUE(fs::is_directory(tmp.Path() / "a/b/c"));
    // A folder that already exists counts as success.
    EXPECT_TRUE(tavo::MakeDirs(tmp / "a/b/c", 0750));  // already there
    struct stat st {};
    ASSERT_EQ(stat((tmp / "a/b").c_str(), &st), 0);
    // Only bits outside 0750 are checked, since the umask may remove bits but must never add any.
    EXPECT_EQ(st.st_mode & 0777 & ~0750, 0u);

    WriteFile(tmp.Path() / "file", "x");
    errno = 0;
    // A regular file inside the path stops creation, with errno set to ENOTDIR.
    EXPECT_FALSE(tavo::MakeDirs(tmp / "file/d", 0755));
    EXPECT_EQ(errno, ENOTDIR);
    // An empty path fails.
    EXPECT_FALSE(tavo::MakeDirs("", 0755));
}

TEST(CopyFileReplacing, CopiesWholeAndKeepsAnExistingFilesMode)
{
    TempDir tmp;
    ASSERT_FALSE(tmp.Path().empty());
    std::string big(200000, 'x');
    // The zero byte in the middle shows the copy goes by length and does not stop at a terminator.
    big[123456] = '\0';
    WriteFile(tmp.Path() / "src", big);
    fs::permissions(tmp.Path() / "src", fs::perms(0604));
    ASSERT_TRUE(tavo::CopyFileReplacing((tmp / "src").c_str(), (tmp / "new").c_str()));
    EXPECT_EQ(ReadFile(tmp.Path() / "new"), big);
    // A newly created destination takes the source's mode, 0604.
    EXPECT_EQ(fs::status(tmp.Path() / "new").permissions(), fs::perms(0604));

    WriteFile(tmp.Path() / "old", "old");
    fs::permissions(tmp.Path() / "old", fs::perms(0640));
    ASSERT_TRUE(tavo::CopyFileReplacing((tmp / "src").c_str(), (tmp / "old").c_str()));
    EXPECT_EQ(ReadFile(tmp.Path() / "old"), big);
    // An existing destination keeps its own mode, 0640, while its content is replaced.
    EXPECT_EQ(fs::status(tmp.Path() / "old").permissions(), fs::perms(0640));
    // No temporary or leftover files remain beside the copies.
    EXPECT_EQ(Names(tmp.Path()), (std::set<std::string>{"src", "new", "old"}));

    EXPECT_FALSE(tavo::CopyFileReplacing((tmp / "none").c_str(), (tmp / "x").c_str()));
    EXPECT_EQ(TLIBCErrGet(), ERR_OPEN_FAILED);
    fs::create_directory(tmp.Path() / "dir");
    EXPECT_FALSE(tavo::CopyFileReplacing((tmp / "src").c_str(), (tmp / "dir").c_str()));
    // Copying onto a folder fails and leaves the folder empty.
    EXPECT_EQ(Names(tmp.Path() / "dir"), std::set<std::string>{});
}

}  // namespace
