// Mount points of the mounted file systems, filtered by prefix and mode.
#include <cstring>

#include "mount_table.h"
#include "tavo/log.h"

using namespace tavo::storage;

// The update run asks with the prefix "/volume" and TAVO_FS_RW: the
// writable volumes, in mount order.
int TAVOFSPathEnum(const TAVO_FS_PATH_FILTER *pFilter, PTLIBSZLIST *ppList)
{
    if (!ppList || !*ppList) {
        TAVO_SYSLOG(LOG_DEBUG, "bad parameter");
        return -1;
    }
    int ret = 0;
    bool opened = ForEachMount([&](const mntent &m) {
        if (ret < 0 || IsLayered(m))
            return;
        if (pFilter) {
            if (pFilter->szPrefix &&
                strncmp(m.mnt_dir, pFilter->szPrefix, strlen(pFilter->szPrefix)) != 0)
                return;
            if (pFilter->flags != 0 &&
                !((OptionsBegin(m, "ro") && (pFilter->flags & TAVO_FS_RO)) ||
                  (OptionsBegin(m, "rw") && (pFilter->flags & TAVO_FS_RW))))
                return;
        }
        if (TLIBCSzListPush(ppList, m.mnt_dir) < 0)
            ret = -1;
    });
    if (!opened) {
        TAVO_SYSLOG(LOG_DEBUG, "Failed to open /proc/mounts, errno=%m");
        return -1;
    }
    return ret;
}
