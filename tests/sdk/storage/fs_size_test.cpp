#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "tavo/sdk.h"

namespace fs = std::filesystem;

namespace {

class DirSize : public ::testing::Test {
protected:
    void SetUp() override
    {
        root_ = fs::temp_directory_path() / ("dirsize." + std::to_string(getpid()));
        fs::remove_all(root_);
        fs::create_directories(root_);
    }
    void TearDown() override { fs::remove_all(root_); }
    void Write(const fs::path &rel, size_t bytes)
    {
        fs::create_directories((root_ / rel).parent_path());
        std::ofstream(root_ / rel) << std::string(bytes, 'x');
    }
    fs::path root_;
};

TEST_F(DirSize, CountsRegularFilesOfTheTreeButNotDotNames)
{
    Write("a", 100);
    Write("sub/b", 20);
    Write("sub/deeper/c", 3);
    Write(".hidden", 1000);          // names beginning with "." are not counted
    Write(".dotdir/d", 1000);
    Write("sub/.e", 1000);
    fs::create_symlink(root_ / "a", root_ / "link"); // links to files count as files
    EXPECT_EQ(TAVOFSGetFullDirSize(root_.c_str()), 100u + 20 + 3 + 100);

    char cwd[4096];
    ASSERT_TRUE(getcwd(cwd, sizeof(cwd)));
    TAVOFSGetFullDirSize((root_ / "sub").c_str());
    char after[4096];
    ASSERT_TRUE(getcwd(after, sizeof(after)));
    EXPECT_STREQ(cwd, after) << "the walk must leave the working directory alone";
}

// A file past 4 GiB (sparse: it takes no space). A 32-bit build without the
// 64-bit file interface cannot stat it (EOVERFLOW) and would count nothing.
TEST_F(DirSize, CountsFilesLargerThanThirtyTwoBitsOfSize)
{
    constexpr uint64_t kLarge = (5ull << 30) + 7;
    Write("sub/small", 10);
    std::ofstream(root_ / "sub/large").close();
    std::error_code ec;
    fs::resize_file(root_ / "sub/large", kLarge, ec);
    if (ec)
        GTEST_SKIP() << "no sparse file of 5 GiB here: " << ec.message();
    EXPECT_EQ(TAVOFSGetFullDirSize(root_.c_str()), kLarge + 10);
}

TEST_F(DirSize, RefusesWhatIsNotAFolder)
{
    Write("file", 10);
    EXPECT_EQ(TAVOFSGetFullDirSize((root_ / "file").c_str()), 0u);
    EXPECT_EQ(TLIBCErrGet(), ERR_INVALID_PATH);
    EXPECT_EQ(TAVOFSGetFullDirSize((root_ / "missing").c_str()), 0u);
    EXPECT_EQ(TLIBCErrGet(), ERR_INVALID_PATH);
    EXPECT_EQ(TAVOFSGetFullDirSize(""), 0u);
    EXPECT_EQ(TLIBCErrGet(), ERR_BAD_PARAMETERS);
}

TEST_F(DirSize, ALinkLoopEnds)
{
    Write("sub/f", 7);
    fs::create_directory_symlink(root_, root_ / "sub" / "up");
    // Revisits through the link until the depth bound; what matters is
    // that it ends and counts the file at least once.
    EXPECT_GE(TAVOFSGetFullDirSize(root_.c_str()), 7u);
}

}  // namespace
