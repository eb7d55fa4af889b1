/* GoogleTest support for the appliance sandbox (see harness/sandbox.h).
 *
 *   TEST_F(SandboxTest, ReadsTheModel)
 *   {
 *       WriteFile("/etc/tavoinfo.conf", "model=\"X\"\n");
 *       Box().AddVolume("/volume1", {.kind = VolumeOptions::Kind::Tmpfs, .sizeBytes = 64 << 20});
 *       Result r = Run({"updater", "-v"});
 *       EXPECT_EQ(r.status, 0) << r.err;
 *       InSandbox([] { EXPECT_EQ(TLIBCFileGetKeyValue(...), 0); });
 *       EXPECT_THAT(SyslogLines(), Contains("err updater: updater:412 Failed to open ..."));
 *   }
 *
 * Every test gets a fresh fixture folder F under the temporary folder,
 * removed afterwards unless TAVO_KEEP_SANDBOX is set (its path is then
 * printed). Without root every SandboxTest is skipped. A fixture that
 * overrides SetUp calls SandboxTest::SetUp() first and returns when
 * IsSkipped(). */
#ifndef TAVO_HARNESS_SANDBOX_TEST_H
#define TAVO_HARNESS_SANDBOX_TEST_H

#include <sys/types.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "harness/sandbox.h"

namespace tavo::harness {

/* Runs fn and catches the GoogleTest failures inside it: 0 when there
 * were none, otherwise 1 after printing each (file:line and message) to
 * stderr. Meant as the body of Sandbox::Call, whose child cannot report
 * to the test directly:
 *   Result r = box.Call([] { return CheckedChild([] { EXPECT_EQ(f(), 0); }); });
 *   EXPECT_EQ(r.status, 0) << r.err; */
int CheckedChild(const std::function<void()> &fn);

/* The MTU of an interface as the calling process's network sees it (in a
 * run: the run's private network); -1 when there is no such interface. */
int InterfaceMtu(const char *name);

class SandboxTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    /* This test's sandbox, to add volumes, devices, kernel files ... */
    Sandbox &Box() { return *box_; }
    /* F, the fixture folder standing for the appliance's root. */
    const std::filesystem::path &Fixture() const { return fixture_; }
    /* Where an inside path lives in F, following symlinks as the sandbox
     * would: "/bin/x" gives F/usr/bin/x on a merged-usr host, "/var/run/x"
     * gives F/run/x when the host links /var/run to /run. */
    std::filesystem::path HostPath(std::string_view inside) const;

    /* Writes a file at an inside path (parent folders created 0755). */
    void WriteFile(std::string_view inside, std::string_view content, mode_t mode = 0644,
                   uid_t uid = 0, gid_t gid = 0);
    void MakeDir(std::string_view inside, mode_t mode = 0755, uid_t uid = 0, gid_t gid = 0);
    void MakeSymlink(std::string_view inside, std::string_view target);
    /* The file's contents; a missing file fails the test and gives "". */
    std::string ReadFile(std::string_view inside) const;
    bool Exists(std::string_view inside) const;
    /* Writes files (path under it, content) into F/.sandbox/host, a
     * folder outside the appliance's root for devices and binds to take
     * from; returns that folder. */
    std::filesystem::path WriteHostFiles(
        const std::vector<std::pair<std::string, std::string>> &files) const;
    /* Every line the syslog catcher wrote so far, "<severity> <ident>: <message>". */
    std::vector<std::string> SyslogLines() const { return box_->SyslogLines(); }

    Result Run(std::vector<std::string> argv, const RunOptions &options = {})
    {
        return box_->Run(std::move(argv), options);
    }
    Result Call(std::function<int()> fn, const RunOptions &options = {})
    {
        return box_->Call(std::move(fn), options);
    }
    /* Runs fn in the sandbox; EXPECT/ASSERT failures (or a crash) inside
     * it fail this test, with their text. */
    Result InSandbox(std::function<void()> fn, const RunOptions &options = {});

private:
    std::filesystem::path fixture_;
    std::optional<Sandbox> box_;
};

}  // namespace tavo::harness

using tavo::harness::SandboxTest;

#endif
