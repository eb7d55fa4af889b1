/*
 * Tests the calls that work with the appliance information files, always inside the sandbox so
 * that the host's own copy is never touched. TLIBCINFOSetKeyValue rewrites or appends one quoted
 * key while holding the TLIB_LOCK_TAVOINFO file lock. It gives up after about five seconds if
 * another process holds that lock, and always frees the lock afterwards, even when the write
 * fails. The remaining tests cover readers of the defaults file and the info file: the maximum
 * disk count, yes-valued keys, RAID support asked of an external tool, and code-page lookup by
 * kind.
 */
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#include "harness/host_util.h"
#include "harness/sandbox_test.h"
#include "tavo/conf.h"
#include "tavo/err.h"
#include "tavo/lock.h"

namespace {

namespace fs = std::filesystem;
using ::testing::Contains;
using ::testing::MatchesRegex;

class ConfInfoTest : public SandboxTest {};

void WriteInside(const char *path, const std::string &content)
{
    // Truncates and rewrites the file inside the sandbox. The temporary stream closes at the end
    // of the statement, so the content is on disk before the next call reads it.
    std::ofstream(path, std::ios::trunc) << content;
}

// Exit status of another process that takes the information file's lock
// without waiting: 0 when it got it.
int LockStatusOfAnotherProcess()
{
    // LOCK_NB makes the child fail at once instead of waiting. Asking from a separate process
    // shows whether anyone still holds the lock.
    return tavo_test::ExitStatusInChild(
        [] { return TLIBCFileLock(TLIB_LOCK_TAVOINFO | LOCK_EX | LOCK_NB, 0) == 0 ? 0 : 1; });
}

TEST_F(ConfInfoTest, SetKeyValueWritesTheApplianceFileOnly)
{
    std::error_code ec;
    // Records the host file's state, so the test can later prove that only the sandbox copy
    // changed.
    bool hostHad = fs::exists("/etc/tavoinfo.conf", ec);
    auto hostTime = hostHad ? fs::last_write_time("/etc/tavoinfo.conf") : fs::file_time_type{};

    // The fixture file gets mode 0640, owner 0 and group 4, which the rewrite must keep.
    WriteFile("/etc/tavoinfo.conf", "model=\"X\"\nhostname = \"old\"\n", 0640, 0, 4);
    InSandbox([] {
        EXPECT_EQ(TLIBCINFOSetKeyValue("hostname", "box 1"), 0);
        EXPECT_EQ(TLIBCINFOSetKeyValue("added", "v"), 0);
        EXPECT_EQ(TLIBCINFOSetKeyValue(nullptr, "v"), -1);
        EXPECT_EQ(TLIBCErrGet(), ERR_BAD_PARAMETERS);
        EXPECT_EQ(TLIBCINFOSetKeyValue("k", nullptr), -1);
        // The lock is free again: another process takes it at once.
        EXPECT_EQ(LockStatusOfAnotherProcess(), 0);
    });
    // The existing line keeps its text up to and including "=", here "hostname =", and gets the
    // new quoted value. The new key is appended at the end.
    EXPECT_EQ(ReadFile("/etc/tavoinfo.conf"), "model=\"X\"\nhostname =\"box 1\"\nadded=\"v\"\n");
    struct stat st {};
    ASSERT_EQ(stat(HostPath("/etc/tavoinfo.conf").c_str(), &st), 0);
    // The rewrite keeps the original permission bits and group.
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(st.st_gid, 4u);
    EXPECT_EQ(fs::exists("/etc/tavoinfo.conf", ec), hostHad);
    if (hostHad) {
        EXPECT_EQ(fs::last_write_time("/etc/tavoinfo.conf"), hostTime);
    }
}

TEST_F(ConfInfoTest, SetKeyValueCreatesAMissingFile)
{
    InSandbox([] { EXPECT_EQ(TLIBCINFOSetKeyValue("first", "1"), 0); });
    EXPECT_EQ(ReadFile("/etc/tavoinfo.conf"), "first=\"1\"\n");
    // The literal mkstemp-style template name must not remain next to the file.
    EXPECT_FALSE(fs::exists(HostPath("/etc/tavoinfo.conf").string() + ".XXXXXX"));
}

TEST_F(ConfInfoTest, SetKeyValueGivesUpWhileAnotherProcessHoldsTheLock)
{
    WriteFile("/etc/tavoinfo.conf", "k=\"old\"\n");
    InSandbox([] {
        // The pipe makes the parent wait until the child actually holds the lock before it calls.
        int ready[2];
        ASSERT_EQ(pipe(ready), 0);
        pid_t holder = fork();
        if (holder == 0) {
            close(ready[0]);
            // If the child cannot lock, it exits without writing, the parent's read returns 0, and
            // the ASSERT reports it.
            if (TLIBCFileLock(TLIB_LOCK_TAVOINFO | LOCK_EX | LOCK_NB, 0) != 0)
                _exit(1);
            (void)!write(ready[1], "x", 1);
            // The child holds the lock until it is killed.
            pause();
            _exit(0);
        }
        close(ready[1]);
        char c;
        ASSERT_EQ(read(ready[0], &c, 1), 1) << "the holder could not take the lock";
        auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(TLIBCINFOSetKeyValue("k", "new"), -1);
        auto waited = std::chrono::steady_clock::now() - start;
        EXPECT_EQ(TLIBCErrGet(), ERR_LOCK_FAILED);
        // About 5 s of retries; loosely, so a busy machine does not matter.
        EXPECT_GE(waited, std::chrono::seconds(3));
        // Killing and reaping the holder frees the lock, so the next call succeeds.
        kill(holder, SIGKILL);
        waitpid(holder, nullptr, 0);
        EXPECT_EQ(TLIBCINFOSetKeyValue("k", "after"), 0);
    });
    EXPECT_EQ(ReadFile("/etc/tavoinfo.conf"), "k=\"after\"\n");
}

TEST_F(ConfInfoTest, SetKeyValueReleasesTheLockAfterAFailedWrite)
{
    // A directory where the file should be makes the open fail while the lock is held.
    MakeDir("/etc/tavoinfo.conf");
    InSandbox([] {
        EXPECT_EQ(TLIBCINFOSetKeyValue("k", "v"), -1);
        EXPECT_EQ(TLIBCErrGet(), ERR_OPEN_FAILED);
        EXPECT_EQ(LockStatusOfAnotherProcess(), 0);
    });
}

TEST_F(ConfInfoTest, MaxDisksAndDefaultKeys)
{
    // The defaults folder must exist for WriteInside to create the file in it.
    MakeDir("/etc.defaults");
    InSandbox([] {
        struct {
            const char *content;
            int maxDisks;
        } disks[] = {{"maxdisks=\"12\"\n", 12}, {"maxdisks=4x\n", 4}, {"other=1\n", 0}, {"maxdisks=\"\"\n", 0}};
        for (auto &c : disks) {
            WriteInside(TAVO_INFO_CONF_DEFAULT, c.content);
            EXPECT_EQ(TLIBCConfMaxDisksGet(), c.maxDisks) << c.content;
        }
        // Quotes are stripped and case is ignored, but the whole value must be yes: "yess" and
        // "yes please" count as no.
        WriteInside(TAVO_INFO_CONF_DEFAULT, "a=\"yes\"\nb=YES\nc=no\nd=yess\ne=\"yes please\"\n");
        struct {
            const char *key;
            int yes;
        } keys[] = {{"a", 1}, {"b", 1}, {"c", 0}, {"d", 0}, {"e", 0}, {"absent", 0}, {nullptr, 0}};
        for (auto &c : keys)
            EXPECT_EQ(TLIBCConfDefaultKeyIsYes(c.key), c.yes) << (c.key ? c.key : "null");
    });
    // A failed maxdisks lookup is logged with the defaults path and the key.
    EXPECT_THAT(SyslogLines(), Contains(MatchesRegex("err [^ ]+: conf_info\\.cpp:[0-9]+ Failed to "
                                                     "TLIBCFileGetKeyValue\\(/etc\\.defaults/tavoinfo\\.conf,"
                                                     "maxdisks\\)")));
}

TEST_F(ConfInfoTest, SupportRaidAsksTheTool)
{
    // Answers only to exactly the expected arguments.
    WriteFile("/bin/get_key_value",
              "#!/bin/sh\n"
              "[ $# = 2 ] && [ \"$1\" = /etc.defaults/tavoinfo.conf ] && [ \"$2\" = supportraid ] || exit 2\n"
              "sed -n 's/^supportraid=\"*\\([^\"]*\\)\"*$/\\1/p' \"$1\"\n",
              0755);
    MakeDir("/etc.defaults");
    InSandbox([] {
        struct {
            std::string content;
            int raid;
        } cases[] = {
            {"supportraid=\"yes\"\n", 1}, {"supportraid=YES please\n", 1}, {"supportraid=\"no\"\n", 0},
            {"other=yes\n", 0},
            {"supportraid=yes" + std::string(200000, 's') + "\n", 1},  // far more than is read
        };
        for (auto &c : cases) {
            WriteInside(TAVO_INFO_CONF_DEFAULT, c.content);
            EXPECT_EQ(TLIBCConfSupportRaid(), c.raid) << c.content.substr(0, 40);
        }
    });
}

TEST_F(ConfInfoTest, SupportRaidWithoutTheTool)
{
    // No tool exists in this sandbox, so popen fails, the answer is 0 and the failure is logged.
    WriteFile("/etc.defaults/tavoinfo.conf", "supportraid=yes\n");
    InSandbox([] { EXPECT_EQ(TLIBCConfSupportRaid(), 0); });
    EXPECT_THAT(SyslogLines(),
                Contains(MatchesRegex("err [^ ]+: conf_info\\.cpp:[0-9]+ Failed to popen cmd = "
                                      "'/bin/get_key_value /etc\\.defaults/tavoinfo\\.conf supportraid', "
                                      "errno=No such file or directory")));
}

TEST_F(ConfInfoTest, CodePage)
{
    InSandbox([] {
        struct {
            const char *content;
            int kind;
            int result;
            int codePage;
            TAVOERR err;
        } cases[] = {
            {"codepage=\"enu\"\n", TAVO_CP_KIND_WIN, 0, TAVO_CP_WIN_1252, ERR_SUCCESS},
            {"codepage=enu\n", TAVO_CP_KIND_DOS, 0, TAVO_CP_WIN_437, ERR_SUCCESS},
            {"codepage=rus\n", TAVO_CP_KIND_MAC, 0, TAVO_CP_MAC_1251, ERR_SUCCESS},
            {"codepage=enu\ncodepage_mediaservice=chs\n", TAVO_CP_KIND_MEDIA, 0, TAVO_CP_WIN_936, ERR_SUCCESS},
            {"codepage=enu\n", TAVO_CP_KIND_MEDIA, -1, -1, ERR_KEY_NOT_FOUND},
            {"codepage=klingons\n", TAVO_CP_KIND_WIN, -1, -1, ERR_NOT_ENOUGH_MEMORY},  // 8 bytes read
            {"codepage=xyz\n", TAVO_CP_KIND_WIN, -1, -1, ERR_FORMAT_ERROR},
            {"codepage=enu\n", 9, -1, -1, ERR_BAD_PARAMETERS},
        };
        for (auto &c : cases) {
            WriteInside(TAVO_INFO_CONF, c.content);
            // Starting at -1 shows whether a failing call leaves the output untouched.
            TAVO_CODEPAGE cp = static_cast<TAVO_CODEPAGE>(-1);
            // Each case begins with a clean code, so a successful case must still read ERR_SUCCESS
            // afterwards.
            TLIBCErrSet(ERR_SUCCESS);
            EXPECT_EQ(TLIBCConfCodePageGet(c.kind, &cp), c.result) << c.content << c.kind;
            EXPECT_EQ(static_cast<int>(cp), c.codePage) << c.content << c.kind;
            EXPECT_EQ(TLIBCErrGet(), c.err) << c.content << c.kind;
        }
    });
}

}  // namespace
