// Room checks of the package analysis: the system partition and the data
// volumes must hold what the package unpacks.
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "tavo/sdk.h"
#include "updater.h"

#undef TAVO_LOG_UNIT
// The undef before this drops any log unit an included header set, so this file's log lines carry
// the updater unit.
#define TAVO_LOG_UNIT "updater"

namespace {

constexpr const char *kRaidSysDevice = "/dev/md0";
constexpr const char *kSysDiskName = "hda";
// Counts are 512-byte sectors: 722862 sectors become 361431 KiB once SysPartitionKiB halves them.
constexpr uint64_t kGrownHda1Sectors = 722862;   // what a resizable hda1 is grown to
constexpr uint64_t kHda3LatestOldStart = 1333331; // hda3 must start after this to grow hda1
// Only these exact hda1 sizes can be grown; any other size is used as it stands.
constexpr uint64_t kOldHda1Sizes[] = {273042, 530082};
// 10240 KiB kept free on the system partition beyond what the package unpacks.
constexpr int64_t kSysReserveKiB = 10240;

// Size of the system partition in KiB, or -1 (logged).
int64_t SysPartitionKiB()
{
    // On a RAID system the size comes from the md device in bytes (BLKGETSIZE64), not from the hda
    // partition table.
    if (TLIBCConfSupportRaid()) {
        int fd = open(kRaidSysDevice, O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            TAVO_LOGERR("Failed to open [%s]", kRaidSysDevice);
            return -1;
        }
        uint64_t bytes = 0;
        int ret = ioctl(fd, BLKGETSIZE64, &bytes);
        close(fd);
        if (ret != 0) {
            TAVO_LOGERR("Failed to ioctl get size [BLKGETSIZE64]");
            return -1;
        }
        return static_cast<int64_t>(bytes / 1024);
    }
    uint64_t start = 0;
    int type = 0;
    int64_t sectors = RCPartitionConfigs(1, kSysDiskName, &start, &type);
    if (sectors < 0) {
        TAVO_LOGERR("RCPartitionConfigs(/dev/hda1) failed");
        return -1;
    }
    // A partition that the update will grow is measured at its grown size. For example, 530082
    // sectors with hda3 starting late enough are counted as 722862.
    if (UPDTSysPartitionIsResizable(static_cast<uint64_t>(sectors)) == 1)
        sectors = static_cast<int64_t>(kGrownHda1Sectors);
    // Sectors to KiB, e.g. 273042 sectors give 136521 KiB.
    return sectors / 2;
}

}  // namespace

// 1 when hda1 has one of the older sizes and hda3 leaves room to grow it.
int UPDTSysPartitionIsResizable(uint64_t hda1Sectors)
{
    uint64_t start = 0;
    int type = 0;
    // An unreadable hda3 counts as "not resizable", not as an error for the caller.
    if (RCPartitionConfigs(3, kSysDiskName, &start, &type) < 0) {
        TAVO_LOGERR("RCPartitionConfigs(/dev/hda3) failed");
        return 0;
    }
    // The start is in sectors; a start of exactly 1333331 is still refused.
    if (start <= kHda3LatestOldStart) {
        TAVO_LOGERR("System Partition is not resizeable. (%llu)", static_cast<unsigned long long>(start));
        return 0;
    }
    for (uint64_t old : kOldHda1Sizes)
        if (hda1Sectors == old)
            return 1;
    return 0;
}

int UPDTSysPartitionIsSufficient(int64_t extractSizeKiB)
{
    int64_t size = SysPartitionKiB();
    if (size < 0)
        return 0;
    // Example: 300000 KiB to unpack plus 10240 reserved is 310240, which fits a 361431 KiB
    // partition.
    if (extractSizeKiB + kSysReserveKiB <= size)
        return 1;
    TAVO_LOGERR("System Partition is not sufficient. (%lu < %lld)", static_cast<unsigned long>(size),
                static_cast<long long>(extractSizeKiB + kSysReserveKiB));
    return 0;
}

int UPDTCheckSysPartition(const UPDT_PATCH_VERSION *pPatch)
{
    // Converts the 1/0 answer to 0/-1. A partition whose size cannot be read counts as too small.
    if (UPDTSysPartitionIsSufficient(pPatch->extractsize) == 1)
        return 0;
    UPDTMessageSet("System volume is insufficient to extract upgrade patch, please backup all files "
                   "and restore to factory default.");
    return -1;
}

namespace {

// The walk over the writable volumes; the result of CheckPackageSize.
int FindRoomOnVolumes(const UPDT_PATCH_VERSION *pPatch)
{
    // Twice the unpacked package size is required, in KiB.
    const int64_t needKiB = pPatch->packageextractsize * 2;
    PTLIBSZLIST pList = TLIBCSzListAlloc(0);
    TAVO_FS_PATH_FILTER filter = {"/volume", TAVO_FS_RW};
    if (!pList || TAVOFSPathEnum(&filter, &pList) < 0) {
        TAVO_LOGERR("Failed to enumerate file system path, errno=%d \n", TLIBCErrGet());
        TLIBCSzListFree(pList);
        return -1;
    }
    int cExternal = 0;
    bool found = false;
    // The loop stops at the first internal volume with room; later volumes are not checked.
    for (int i = 0; i < pList->nItem && !found; i++) {
        const char *path = TLIBCSzListGet(pList, i);
        TAVO_VOLUME vol;
        // Paths that do not parse as volumes are counted with the external ones.
        if (TAVOVolumePathParse(path, &vol) != 1 || vol.kind != TAVO_VOLUME_INTERNAL) {
            cExternal++;
            continue;
        }
        // Free space must exceed the need strictly. With a need of 1000000 KiB, exactly 1000000
        // KiB free does not qualify.
        found = static_cast<int64_t>(TAVOFSGetFSAvailSize(path) / 1024) > needKiB;
    }
    // The count is read before the list is freed.
    const int cListed = pList->nItem;
    TLIBCSzListFree(pList);
    // When no path is internal, including an empty list (0 == 0), the check passes without a
    // message.
    if (!found && cExternal == cListed) // nothing internal to check against
        return 0;
    TAVO_LOGERR("[%s] Find [%d] internal volume, external volume count= [%d]", "CheckPackageSize",
                cListed, cExternal);
    if (found)
        return 0;
    char szMsg[256];
    snprintf(szMsg, sizeof(szMsg),
             "Insufficient capacity for update. Please make sure the volume has at least %.2f MB "
             "available.",
             static_cast<double>(needKiB / 1024 + 1));
    UPDTMessageSet(szMsg);
    return -1;
}

}  // namespace

int CheckPackageSize(const UPDT_PATCH_VERSION *pPatch)
{
    int ret = FindRoomOnVolumes(pPatch);
    // The result is logged on every outcome, success included.
    TAVO_LOGERR("%s, err=%d", "CheckPackageSize", ret);
    return ret;
}
