// A package folder of the mail library in a private temporary folder,
// with the real Postfix tools linked in as the package's own, and helpers
// to read the files back with them.
#ifndef TAVO_TESTS_LIBPOSTVANE_PACKAGE_FIXTURE_H
#define TAVO_TESTS_LIBPOSTVANE_PACKAGE_FIXTURE_H

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>

#include "libpostvane/package.h"
#include "harness/host_util.h"

namespace pvtest {

namespace fs = std::filesystem;

// Standard output of a shell command line (trailing newline removed).
inline std::string Capture(const std::string &cmd)
{
    std::string out = tavo_test::CommandOutput(cmd);
    if (!out.empty() && out.back() == '\n')
        out.pop_back();
    return out;
}

// Single-quoted for the shell.
inline std::string Quote(const std::string &s)
{
    std::string q = "'";
    for (char c : s)
        q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

class PackageTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_FALSE(tmp_.Path().empty());
        root_ = tmp_.Path() / "target";
        fs::create_directories(root_ / "etc/postfix");
        fs::create_directories(root_ / "sbin");
        for (const char *tool : {"postalias", "postconf", "postmap"})
            fs::create_symlink(std::string("/usr/sbin/") + tool, root_ / "sbin" / tool);
        // Debian's own service table, as a package would ship it.
        fs::copy_file("/etc/postfix/master.cf", root_ / "etc/postfix/master.cf");
        PostvanePackage::SetRoot(root_.string());
    }
    void TearDown() override { PostvanePackage::SetRoot(kPostvanePackageRoot); }

    std::string Path(const std::string &rel) const { return (root_ / rel).string(); }
    std::string Read(const std::string &rel) const { return tavo_test::ReadFile(root_ / rel); }
    void Write(const std::string &rel, const std::string &text) const
    {
        fs::create_directories((root_ / rel).parent_path());
        tavo_test::WriteFile(root_ / rel, text);
    }
    bool Exists(const std::string &rel) const { return fs::exists(root_ / rel); }
    mode_t Mode(const std::string &rel) const
    {
        struct stat st {};
        stat(Path(rel).c_str(), &st);
        return st.st_mode & 07777;
    }
    // postconf's value of a main.cf parameter, as Postfix reads it.
    std::string Postconf(const std::string &name) const
    {
        return Capture("postconf -c " + Quote(Path("etc/postfix")) + " -h " + name + " 2>&1");
    }
    // Every file of the package with its content (the lock file and the
    // tools aside).
    std::map<std::string, std::string> Snapshot() const
    {
        std::map<std::string, std::string> files;
        for (const auto &e : fs::recursive_directory_iterator(root_)) {
            if (!e.is_symlink() && e.is_regular_file() && e.path().filename() != ".lock" &&
                e.path().parent_path() != root_ / "sbin")
                files[fs::relative(e.path(), root_).string()] = tavo_test::ReadFile(e.path());
        }
        return files;
    }

    tavo_test::TempDir tmp_;
    fs::path root_;
};

}  // namespace pvtest

#endif
