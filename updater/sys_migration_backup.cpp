// The system-migration copy: the new kernel, ramdisk, updater and VERSION
// kept in a hidden folder of the disk's system partition. It never fails
// the run.
#include <sys/stat.h>
#include <sys/statfs.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iterator>

#include "tavo/sdk.h"
#include "updater.h"

#undef TAVO_LOG_UNIT
#define TAVO_LOG_UNIT "updater"

namespace {
// The names are relative paths, so stat and cp resolve them against the working folder.
constexpr const char *kSysPatchFiles[] = {"zImage", "rd.bin", "updater", "VERSION"};
}  // namespace

int UPDTGetSysPatchFiles(char (*rgszFiles)[UPDT_SYS_PATCH_NAME_LEN], int cMax)
{
    const int count = static_cast<int>(std::size(kSysPatchFiles));
    // Exactly four names are produced. A null array, or room for fewer than four, gives -1 with
    // nothing written.
    if (!rgszFiles || cMax < count)
        return -1;
    for (int i = 0; i < count; i++)
        snprintf(rgszFiles[i], UPDT_SYS_PATCH_NAME_LEN, "%s", kSysPatchFiles[i]);
    return count;
}

// The steps run mount, space check, folder reset, then copy, stopping at the first nonzero result.
// The unmount always runs, even after a failed mount. The update run ignores this result.
int UPDTBackupSysImage(void)
{
    char files[UPDT_SYS_PATCH_MAX][UPDT_SYS_PATCH_NAME_LEN];
    int count = UPDTGetSysPatchFiles(files, UPDT_SYS_PATCH_MAX);
    if (count < 0) {
        TAVO_LOGERR("fail to get system patch file names");
        return count;
    }
    int ret = UPDTMountRoot(UPDT_SYS_DISK, UPDT_ROOT_MOUNT);
    if (ret != 0) {
        TAVO_LOGERR("fail to mount root partition at %s", UPDT_ROOT_MOUNT);
    } else if ((ret = UPDTCheckBackupSpace(count, files, UPDT_ROOT_MOUNT)) != 0) {
        TAVO_LOGERR("not enough space for backup tavo image.");
    } else if ((ret = UPDTResetFolder(UPDT_SYS_PATCH_DIR)) != 0) {
        TAVO_LOGERR("fail to make tavo boot folder (%s).", UPDT_SYS_PATCH_DIR);
    } else if ((ret = UPDTCopyImages(count, files, UPDT_SYS_PATCH_DIR)) != 0) {
        TAVO_LOGERR("fail to back up image to %s", UPDT_SYS_PATCH_DIR);
    } else {
        TAVO_LOGERR("successfully backup image for System Migration in path (%s).", UPDT_SYS_PATCH_DIR);
    }
    UPDTUmountRoot(UPDT_ROOT_MOUNT);
    return ret;
}

int UPDTCheckBackupSpace(int cFiles, const char (*rgszFiles)[UPDT_SYS_PATCH_NAME_LEN], const char *szDir)
{
    struct statfs fs;
    if (!szDir || statfs(szDir, &fs) != 0) {
        TAVO_LOGERR("failed to statfs %s", szDir ? szDir : "");
        return -1;
    }
    // Bytes available to unprivileged writers (f_bavail times f_bsize).
    int64_t room = static_cast<int64_t>(fs.f_bavail) * static_cast<int64_t>(fs.f_bsize);
    for (int i = 0; i < cFiles; i++) {
        struct stat st;
        if (stat(rgszFiles[i], &st) != 0) {
            TAVO_LOGERR("can't stat file %s", rgszFiles[i]);
            return -1;
        }
        // st_blocks is in 512-byte units whatever the file system block size, so each file is
        // charged the space it occupies. For example, 8 blocks cost 4096 bytes.
        room -= static_cast<int64_t>(st.st_blocks) * 512;
    }
    // Room left at exactly zero still passes.
    if (room < 0) {
        TAVO_LOGERR("not enough space.");
        return -1;
    }
    return 0;
}

int UPDTResetFolder(const char *szDir)
{
    // A failed removal is only logged; mkdir decides the result.
    const char *rm[] = {"/bin/rm", "-rf", szDir, nullptr};
    int ret = UPDTRunProgram(rm);
    if (ret != 0)
        TAVO_LOGERR("fail to clear tavo boot folder (%s). WEXITSTATUS()=%d", szDir, ret);
    const char *mkdir[] = {"/bin/mkdir", "-p", szDir, nullptr};
    // The EEXIST test below then sees only what this run sets.
    errno = 0; // only the error of this run may count
    ret = UPDTRunProgram(mkdir);
    if (ret != 0 && errno != EEXIST) {
        TAVO_LOGERR("fail to create tavo boot folder (%s). WEXITSTATUS()=%d", szDir, ret);
        return ret;
    }
    return 0;
}

int UPDTCopyImages(int cFiles, const char (*rgszFiles)[UPDT_SYS_PATCH_NAME_LEN], const char *szDir)
{
    for (int i = 0; i < cFiles; i++) {
        // Each file is copied with cp -f. Files copied before a failure stay in szDir.
        const char *argv[] = {"/bin/cp", "-f", rgszFiles[i], szDir, nullptr};
        int ret = UPDTRunProgram(argv);
        if (ret != 0) {
            TAVO_LOGERR("fail to backup image files. file(%s), to path(%s), WEXITSTATUS()=%d",
                        rgszFiles[i], szDir, ret);
            return ret;
        }
    }
    return 0;
}
