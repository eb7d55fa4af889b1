// The named locks live under the appliance's /tmp/lock/: every test runs
// its lock calls inside the sandbox, never against the host's /tmp.
#include "tavo/lock.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "harness/sandbox_test.h"
#include "tavo/err.h"
#include "tavo/fileutil.h"
#include "tavo/proc.h"
#include "harness/host_util.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr uint32_t kInfoEx = 0x806;  // system information file, exclusive
constexpr uint32_t kInfoSh = 0x805;  // the same, shared
constexpr uint32_t kPwSh = 0x15;     // passwords, shared

// Whether a separate process, holding none of our locks, can take `lock`
// at once. A forked child starts from our lock table, so it drops it
// first, as every started program does.
bool OtherProcessCanLock(uint32_t lock)
{
    return tavo_test::ExitStatusInChild([lock] {
               TLIBCFileLockCloseAll();
               return TLIBCFileLock(lock, 0) == 0 ? 0 : 1;
           }) == 0;
}

// A child that takes `lock`, reports through a pipe, and holds it until
// killed (or for holdMs, then releases it and exits).
pid_t StartHolder(uint32_t lock, int holdMs = -1)
{
    int fds[2];
    if (pipe(fds) != 0)
        return -1;
    pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        TLIBCFileLockCloseAll();
        char ok = TLIBCFileLock(lock, 0) == 0 ? 'y' : 'n';
        if (write(fds[1], &ok, 1) != 1)
            _exit(2);
        if (holdMs < 0)
            pause();
        usleep(static_cast<useconds_t>(holdMs) * 1000);
        TLIBCFileUnlock(lock);
        _exit(0);
    }
    close(fds[1]);
    char ok = 'n';
    bool fRead = read(fds[0], &ok, 1) == 1;
    close(fds[0]);
    if (!fRead || ok != 'y') {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        return -1;
    }
    return pid;
}

void StopHolder(pid_t pid)
{
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
}

double SecondsSince(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

using FileLock = SandboxTest;

TEST_F(FileLock, CheckDirCreatesTheFolderAndEveryLockFile)
{
    WriteFile("/tmp/lock/lock_pw", "kept");
    InSandbox([] { EXPECT_EQ(TLIBCFileLockCheckDir(), 0); });

    struct stat st;
    ASSERT_EQ(stat(HostPath("/tmp/lock").c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    const char *names[] = {
        "tavoinfo", "pw",       "gr",       "rc",        "host",       "smb",
        "exports",  "nw",       "apple",    "snmp",      "win",        "tapebkp",
        "connect",  "usbidmap", "duseruid", "dusergid",  "fstab",      "hotswap",
        "space",    "ttys1",    "srvmgr",   "tavomount", "lunbkptask", "lunbkp_env",
        "pkg",      "ftp_currlog", "sshd_refernce", "sftp_currlog",
    };
    for (const char *name : names) {
        std::string path = std::string("/tmp/lock/lock_") + name;
        EXPECT_TRUE(std::filesystem::is_regular_file(HostPath(path))) << path;
    }
    EXPECT_EQ(ReadFile("/tmp/lock/lock_pw"), "kept");
}

TEST_F(FileLock, CheckDirFolderModeIs0755)
{
    InSandbox([] {
        umask(022);
        EXPECT_EQ(TLIBCFileLockCheckDir(), 0);
        struct stat st;
        ASSERT_EQ(stat("/tmp/lock", &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0755u);
    });
}

TEST_F(FileLock, CheckDirRefusesWhatIsNoFolderOrNoFile)
{
    // The folder's place is taken by a file.
    WriteFile("/tmp/lock", "");
    InSandbox([] {
        EXPECT_EQ(TLIBCFileLockCheckDir(), -1);
        EXPECT_EQ(TLIBCErrGet(), ERR_CREATE_FAILED);
        EXPECT_EQ(TLIBCFileLock(kInfoEx, 0), -1);
    });

    // A lock file's place is taken by a dangling link: no file is ever
    // created where a planted link points.
    std::filesystem::remove(HostPath("/tmp/lock"));
    MakeSymlink("/tmp/lock/lock_pw", "/tmp/planted");
    InSandbox([] {
        EXPECT_EQ(TLIBCFileLockCheckDir(), -1);
        EXPECT_EQ(TLIBCErrGet(), ERR_OPEN_FAILED);
    });
    EXPECT_FALSE(Exists("/tmp/planted"));

    // ... or by a folder.
    std::filesystem::remove(HostPath("/tmp/lock/lock_pw"));
    MakeDir("/tmp/lock/lock_gr");
    InSandbox([] {
        EXPECT_EQ(TLIBCFileLockCheckDir(), -1);
        EXPECT_EQ(TLIBCErrGet(), ERR_OPEN_FAILED);
    });
}

TEST_F(FileLock, NestedLocksAreReleasedAtTheLastUnlock)
{
    InSandbox([] {
        ASSERT_EQ(TLIBCFileLock(kInfoEx, 5), 0);
        EXPECT_FALSE(OtherProcessCanLock(kInfoEx));
        ASSERT_EQ(TLIBCFileLock(kInfoEx, 5), 0);
        EXPECT_EQ(TLIBCFileUnlock(kInfoEx), 0);
        EXPECT_FALSE(OtherProcessCanLock(kInfoEx)) << "released at the first of two unlocks";
        EXPECT_EQ(TLIBCFileUnlock(kInfoEx), 0);
        EXPECT_TRUE(OtherProcessCanLock(kInfoEx));
        // Unlocking what is not held changes nothing.
        EXPECT_EQ(TLIBCFileUnlock(kInfoEx), 0);
        EXPECT_TRUE(OtherProcessCanLock(kInfoEx));
    });
}

TEST_F(FileLock, SharedLocksAdmitReadersOnly)
{
    InSandbox([] {
        ASSERT_EQ(TLIBCFileLock(kInfoSh, 5), 0);
        EXPECT_TRUE(OtherProcessCanLock(kInfoSh));
        EXPECT_FALSE(OtherProcessCanLock(kInfoEx));
        EXPECT_EQ(TLIBCFileUnlock(kInfoSh), 0);
        EXPECT_TRUE(OtherProcessCanLock(kInfoEx));
    });
}

TEST_F(FileLock, SharedHoldIsRefusedAsExclusiveAtOnce)
{
    InSandbox([] {
        ASSERT_EQ(TLIBCFileLock(kPwSh, 5), 0);
        // 0x816: the system information file (free) and the passwords
        // (held shared), exclusive. It must fail at once, not after 5 s,
        // and give back the lock it had taken first.
        auto start = Clock::now();
        TLIBCErrSet(ERR_SUCCESS);
        EXPECT_EQ(TLIBCFileLock(0x816, 5), -1);
        EXPECT_EQ(TLIBCErrGet(), ERR_LOCK_FAILED);
        EXPECT_LT(SecondsSince(start), 3.0);
        EXPECT_TRUE(OtherProcessCanLock(kInfoEx));

        // The shared hold is as it was: one unlock frees it.
        EXPECT_FALSE(OtherProcessCanLock(0x16));
        EXPECT_EQ(TLIBCFileUnlock(kPwSh), 0);
        EXPECT_TRUE(OtherProcessCanLock(0x16));
    });
}

TEST_F(FileLock, TimesOutAgainstAnotherProcessAndTakesNothing)
{
    InSandbox([] {
        pid_t holder = StartHolder(0x16);  // passwords, exclusive
        ASSERT_GT(holder, 0);
        auto start = Clock::now();
        TLIBCErrSet(ERR_SUCCESS);
        EXPECT_EQ(TLIBCFileLock(0x816, 2), -1);
        double secs = SecondsSince(start);
        EXPECT_EQ(TLIBCErrGet(), ERR_LOCK_FAILED);
        // About the given time; loose bounds only.
        EXPECT_GE(secs, 1.5);
        EXPECT_LT(secs, 10.0);
        // All or nothing: the free lock of the set is not kept.
        EXPECT_TRUE(OtherProcessCanLock(kInfoEx));

        // No time: exactly one attempt.
        start = Clock::now();
        EXPECT_EQ(TLIBCFileLock(0x16, 0), -1);
        EXPECT_LT(SecondsSince(start), 1.0);
        StopHolder(holder);
        EXPECT_EQ(TLIBCFileLock(0x16, 0), 0);
        EXPECT_EQ(TLIBCFileUnlock(0x16), 0);

        // A negative time makes no attempt at all.
        EXPECT_EQ(TLIBCFileLock(kInfoEx, -1), -1);
        EXPECT_EQ(TLIBCErrGet(), ERR_LOCK_FAILED);
        EXPECT_TRUE(OtherProcessCanLock(kInfoEx));
    });
}

TEST_F(FileLock, WaitsForAnotherProcessToRelease)
{
    InSandbox([] {
        pid_t holder = StartHolder(kInfoEx, 500);
        ASSERT_GT(holder, 0);
        auto start = Clock::now();
        EXPECT_EQ(TLIBCFileLock(kInfoEx, 5), 0);
        EXPECT_GE(SecondsSince(start), 0.3);
        EXPECT_FALSE(OtherProcessCanLock(kInfoEx));
        EXPECT_EQ(TLIBCFileUnlock(kInfoEx), 0);
        waitpid(holder, nullptr, 0);
    });
}

TEST_F(FileLock, ChildrenNeverKeepOrDropTheCallersLocks)
{
    InSandbox([] {
        ASSERT_EQ(TLIBCFileLock(kInfoEx, 5), 0);

        // Closing the inherited locks in a child leaves the caller's lock.
        pid_t pid = fork();
        if (pid == 0)
            _exit(TLIBCFileLockCloseAll() == 0 ? 0 : 1);
        int status = 0;
        waitpid(pid, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        EXPECT_FALSE(OtherProcessCanLock(kInfoEx));

        EXPECT_EQ(TLIBCFileUnlock(kInfoEx), 0);

        // A process that ends while holding a lock frees it, also when
        // programs it started outlive it: one started without waiting,
        // one left behind by a program that was waited for.
        ASSERT_EQ(TLIBCFileTouch("/tmp/hold"), 0);
        pid_t caller = fork();
        if (caller == 0) {
            const char kStay[] = "touch /tmp/started.$0; while [ -e /tmp/hold ]; do sleep 0.02; done";
            if (TLIBCFileLock(kInfoEx, 5) != 0)
                _exit(1);
            const char *argv[] = {"/bin/sh", "-c", kStay, "a", nullptr};
            if (TLIBCProcExecv("/bin/sh", const_cast<char *const *>(argv), 0) != 0)
                _exit(2);
            std::string bg = std::string("(") + kStay + ") & exit 0";
            if (TLIBCProcExec("/bin/sh", "-c", bg.c_str(), "b", nullptr) != 0)
                _exit(3);
            bool started = tavo_test::WaitFor([] {
                return TLIBCFileExist("/tmp/started.a") && TLIBCFileExist("/tmp/started.b");
            });
            _exit(started ? 0 : 4);
        }
        waitpid(caller, &status, 0);
        ASSERT_TRUE(WIFEXITED(status));
        ASSERT_EQ(WEXITSTATUS(status), 0);
        EXPECT_TRUE(OtherProcessCanLock(kInfoEx));
        TLIBCFileUnlink("/tmp/hold");
    });
}

}  // namespace
