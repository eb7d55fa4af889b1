// The system on the disk: mounting its partition and the -d version check.
#include <cstdlib>
#include <cstring>

#include "tavo/sdk.h"
#include "updater.h"

#undef TAVO_LOG_UNIT
#define TAVO_LOG_UNIT "updater"

// Mounts szDevice on szDir unless it is already there: 0, or the failing
// command's exit status. The tools run without a shell.
int UPDTMountRoot(const char *szDevice, const char *szDir)
{
    int ret = TLIBCProcExec("/bin/mkdir", "-p", szDir, nullptr);
    if (ret != 0) {
        TAVO_LOGERR("fail to make directory :%s", szDir);
        return ret;
    }
    FS_INFO *pInfo = nullptr;
    if (FSInfoGet(szDir, &pInfo) == 1 && pInfo && strcmp(pInfo->szDevice, szDevice) == 0) {
        TAVO_LOGERR("already mounted. dev=%s, path=%s", szDevice, szDir);
        free(pInfo);
        return 0;
    }
    free(pInfo);
    ret = TLIBCProcExec("/bin/mount", szDevice, szDir, nullptr);
    if (ret != 0)
        TAVO_LOGERR("mount root partition failed. devPath=%s, path=%s", szDevice, szDir);
    return ret;
}

int UPDTUmountRoot(const char *szDir)
{
    return TLIBCProcExec("/bin/umount", "-f", szDir, nullptr);
}

namespace {

// Compares the package in szDir with the system installed on the disk;
// a disk without an installed system passes.
int CheckAgainstDisk(const char *szDir)
{
    if (UPDTMountRoot(UPDT_SYS_DISK, UPDT_ROOT_MOUNT) != 0) {
        TAVO_LOGERR("fail to mount root partition at %s", UPDT_ROOT_MOUNT);
        return 5;
    }
    UPDT_SYS_VERSION sys;
    UPDT_PATCH_VERSION patch;
    int err = 0;
    if (UPDTGetSysVersion(UPDT_ROOT_MOUNT, &sys, &err) < 0)
        return 0;
    if (UPDTGetPatchVersion(szDir, &patch, &err) < 0 || UPDTCheckVersion(&sys, &patch, 1, 1, &err) < 0)
        return err;
    return 0;
}

}  // namespace

// The -d mode: may the package in szDir replace the system on the disk?
int UPDTCheckDiskVersion(const char *szDir, int isNetInstall)
{
    if (!isNetInstall || !szDir || !*szDir) {
        TAVO_LOGERR("Bad parameters: is network install: %d", isNetInstall);
        return -1;
    }
    int err = CheckAgainstDisk(szDir);
    UPDTUmountRoot(UPDT_ROOT_MOUNT);
    return err;
}
