// Named inter-process locks: one advisory flock(2) lock file per bit.
#include "tavo/lock.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include "tavo/log.h"

namespace {

#define TLIB_LOCK_DIR "/tmp/lock/"

// Locks are taken in this order, so two processes that want overlapping
// sets never wait for each other crosswise.
TLIBLOCK g_locks[] = {
    {nullptr, TLIB_LOCK_DIR "lock_tavoinfo", TLIB_LOCK_TAVOINFO, 0, 0},
    {nullptr, TLIB_LOCK_DIR "lock_pw", TLIB_LOCK_PW, 0, 0},
    {nullptr, TLIB_LOCK_DIR "lock_gr", TLIB_LOCK_GR, 0, 0},
    {nullptr, TLIB_LOCK_DIR "lock_rc", TLIB_LOCK_RC, 0, 0},
    {nullptr, TLIB_LOCK_DIR "lock_host", TLIB_LOCK_HOST, 0, 0},
    {nullptr, TLIB_LOCK_DIR "lock_smb", TLIB_LOCK_SMB, 0, 0},
    {nullptr, TLIB_LOCK_DIR "lock_exports", TLIB_LOCK_EXPORTS, 0, 0},
    {nullptr, TLIB_LOCK_DIR "lock_nw", TLIB_LOCK_NW, 0, 0},
    {nullptr, TLIB_LOCK_DIR "lock_apple", TLIB_LOCK_APPLE, 0, 0},
    {nullptr, TLIB_LOCK_DIR "lock_snmp", TLIB_LOCK_SNMP, 0, 0},
    {nullptr, TLIB_LOCK_DIR "lock_win", TLIB_LOCK_WIN, 0, 0},
    {nullptr, TLIB_LOCK_DIR "lock_tapebkp", TLIB_LOCK_TAPEBKP, 0, 0},
    {nullptr, TLIB_LOCK_DIR "lock_connect", TLIB_LOCK_CONNECT, 0, 0},
    {nullptr, TLIB_LOCK_DIR "lock_usbidmap", TLIB_LOCK_USBIDMAP, 0, 0},
    {nullptr, TLIB_LOCK_DIR "lock_duseruid", TLIB_LOCK_DUSERUID, 0, 0},
    {nullptr, TLIB_LOCK_DIR "lock_dusergid", TLIB_LOCK_DUSERGID, 0, 0},
    {nullptr, TLIB_LOCK_DIR "lock_fstab", TLIB_LOCK_FSTAB, 0, 0},
    {nullptr, TLIB_LOCK_DIR "lock_hotswap", TLIB_LOCK_HOTSWAP, 0, 0},
    {nullptr, TLIB_LOCK_DIR "lock_space", TLIB_LOCK_SPACE, 0, 0},
    {nullptr, TLIB_LOCK_DIR "lock_ttys1", TLIB_LOCK_TTYS1, 0, 0},
    {nullptr, TLIB_LOCK_DIR "lock_srvmgr", TLIB_LOCK_SRVMGR, 0, 0},
    {nullptr, TLIB_LOCK_DIR "lock_tavomount", TLIB_LOCK_TAVOMOUNT, 0, 0},
    {nullptr, TLIB_LOCK_DIR "lock_lunbkptask", TLIB_LOCK_LUNBKPTASK, 0, 0},
    {nullptr, TLIB_LOCK_DIR "lock_lunbkp_env", TLIB_LOCK_LUNBKP_ENV, 0, 0},
    {nullptr, TLIB_LOCK_DIR "lock_pkg", TLIB_LOCK_PKG, 0, 0},
    {nullptr, TLIB_LOCK_DIR "lock_ftp_currlog", TLIB_LOCK_FTP_CURRLOG, 0, 0},
    {nullptr, TLIB_LOCK_DIR "lock_sshd_refernce", TLIB_LOCK_SSHD_REFERNCE, 0, 0},
    {nullptr, TLIB_LOCK_DIR "lock_sftp_currlog", TLIB_LOCK_SFTP_CURRLOG, 0, 0},
    {nullptr, nullptr, 0, 0, 0},
};

constexpr uint32_t kOpMask = 0xF;
bool g_lockFilesChecked = false;
constexpr int kRetryDelayUs = 50 * 1000;
// The attempt counter grows by this much per attempt and may reach
// 100 x seconds: 20 attempts 50 ms apart per second, plus the first.
constexpr long kAttemptStep = 5;

// One pass over the requested locks: all of them, or none. *pfFatal is set
// when retrying cannot help, *pfOpenFailed when a lock file could not be
// opened.
bool TryLockOnce(uint32_t lock, bool *pfFatal, bool *pfOpenFailed)
{
    const int op = static_cast<int>(lock & kOpMask);
    uint32_t taken = 0;
    bool ok = true;
    for (TLIBLOCK *p = g_locks; p->idFile; ++p) {
        if (!(lock & p->idFile))
            continue;
        if (p->cLock > 0) {
            // A shared hold cannot be nested as exclusive: the caller would
            // believe it writes alone while other processes may read.
            if ((p->type & LOCK_SH) && (op & LOCK_EX)) {
                *pfFatal = true;
                ok = false;
                break;
            }
            ++p->cLock;
            taken |= p->idFile;
            continue;
        }
        // Close-on-exec: a started program must never keep a lock alive.
        FILE *fp = fopen(p->szFile, "re");
        if (!fp) {
            *pfOpenFailed = true;
            ok = false;
            break;
        }
        if (flock(fileno(fp), op) != 0) {
            fclose(fp);
            ok = false;
            break;
        }
        p->pfFile = fp;
        p->cLock = 1;
        p->type = op;
        taken |= p->idFile;
    }
    if (!ok && taken)
        TLIBCFileUnlock(taken);
    return ok;
}

}  // namespace

extern "C" {

int TLIBCFileLockCheckDir(void)
{
    struct stat st;
    if (stat(TLIB_LOCK_DIR, &st) != 0) {
        if (mkdir(TLIB_LOCK_DIR, 0700) != 0 && errno != EEXIST) {
            TAVO_LOGERR("Failed to mkdir %s, errno=%m", TLIB_LOCK_DIR);
            TAVO_SETERR(ERR_CREATE_FAILED);
            return -1;
        }
        if (chmod(TLIB_LOCK_DIR, 0755) != 0 || stat(TLIB_LOCK_DIR, &st) != 0) {
            TAVO_SETERR(ERR_CREATE_FAILED);
            return -1;
        }
    }
    if (!S_ISDIR(st.st_mode)) {
        TAVO_LOGERR("%s is not a directory", TLIB_LOCK_DIR);
        TAVO_SETERR(ERR_CREATE_FAILED);
        return -1;
    }
    for (const TLIBLOCK *p = g_locks; p->idFile; ++p) {
        if (stat(p->szFile, &st) == 0 && S_ISREG(st.st_mode))
            continue;
        // O_EXCL: never create a file at the far end of a planted symlink.
        int fd = open(p->szFile, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd >= 0)
            close(fd);
        if (stat(p->szFile, &st) != 0 || !S_ISREG(st.st_mode)) {
            TAVO_LOGERR("Failed to create %s, errno=%m", p->szFile);
            TAVO_SETERR(ERR_OPEN_FAILED);
            return -1;
        }
    }
    return 0;
}

int TLIBCFileLock(uint32_t lock, int iSeconds)
{
    // The folder and the files are made sure of once per process (a lookup
    // takes a lock, and checking some thirty files each time was most of
    // its cost); afterwards again when a lock file has gone.
    if (!g_lockFilesChecked) {
        if (TLIBCFileLockCheckDir() != 0)
            return -1;
        g_lockFilesChecked = true;
    }
    const long limit = 100L * iSeconds;
    for (long counter = 0; counter <= limit; counter += kAttemptStep) {
        bool fFatal = false, fOpenFailed = false;
        if (TryLockOnce(lock, &fFatal, &fOpenFailed))
            return 0;
        if (fOpenFailed && TLIBCFileLockCheckDir() != 0)
            return -1;
        if (fFatal)
            break;
        if (counter + kAttemptStep <= limit)
            usleep(kRetryDelayUs);
    }
    TAVO_SETERR(ERR_LOCK_FAILED);
    return -1;
}

int TLIBCFileUnlock(uint32_t lock)
{
    int result = 0;
    for (TLIBLOCK *p = g_locks; p->idFile; ++p) {
        if (!(lock & p->idFile) || p->cLock <= 0 || !p->pfFile)
            continue;
        if (p->cLock >= 2) {
            --p->cLock;
            continue;
        }
        if (flock(fileno(p->pfFile), LOCK_UN) != 0) {
            TAVO_LOGERR("Failed to unlock %s, errno=%m", p->szFile);
            TAVO_SETERR(ERR_UNLOCK_FAILED);
            result = -1;
        }
        if (fclose(p->pfFile) != 0)
            result = -1;
        p->pfFile = nullptr;
        p->cLock = 0;
    }
    return result;
}

int TLIBCFileLockCloseAll(void)
{
    // No LOCK_UN: in a child the lock belongs to the open file shared with
    // the parent, and unlocking would take it from the parent too.
    int result = 0;
    for (TLIBLOCK *p = g_locks; p->idFile; ++p) {
        if (p->pfFile && fclose(p->pfFile) != 0)
            result = -1;
        p->pfFile = nullptr;
        p->cLock = 0;
    }
    return result;
}

}  // extern "C"
