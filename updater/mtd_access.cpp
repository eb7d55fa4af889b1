// Flash partitions through the MTD character devices and the two requests
// that the appliance's kernel adds to its MTD driver. Every call opens the
// device, issues its requests and closes it again.
#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>

#include "core/internal/unique_handles.h"
#include "tavo/sdk.h"
#include "read_full.h"
#include "updater.h"

namespace {

using tavo::UniqueFd;

// The device opened for one call, or empty after the failure has been
// logged under the calling function's name and recorded. Reading calls
// do not name the device in that line, changing calls do.
UniqueFd OpenToRead(const char *szFunc, const char *szDevice)
{
    UniqueFd fd(open(szDevice, O_RDONLY | O_CLOEXEC));
    if (!fd) {
        TAVO_FLASHLOG_AS(szFunc, "fail to open mtd device, errno = %d", errno);
        TAVO_SETERR(ERR_OPEN_FAILED);
    }
    return fd;
}

UniqueFd OpenToChange(const char *szFunc, const char *szDevice)
{
    UniqueFd fd(open(szDevice, O_RDWR | O_CLOEXEC));
    if (!fd) {
        TAVO_FLASHLOG_AS(szFunc, "fail to open mtd device %s, errno = %d", szDevice, errno);
        TAVO_SETERR(ERR_OPEN_FAILED);
    }
    return fd;
}

// Erase, lock and unlock regions are whole erase blocks of the device; a
// driver that reports anything else gets no request.
bool RegionFits(const mtd_info_user &info)
{
    return info.size != 0 && info.erasesize != 0 && info.size % info.erasesize == 0;
}

// Sends request (erase, lock or unlock) over the whole partition as the
// driver reports its size. szAction names the request in the failure
// line, failErr is what that failure records.
int RequestWholePartition(const char *szFunc, const char *szDevice, unsigned long request,
                          const char *szAction, TAVOERR failErr)
{
    UniqueFd fd = OpenToChange(szFunc, szDevice);
    if (!fd)
        return -1;
    mtd_info_user info{};
    if (ioctl(fd.Get(), MEMGETINFO, &info) != 0) {
        TAVO_FLASHLOG_AS(szFunc, "Could not get MTD device info for %s, errno = %d", szDevice, errno);
        TAVO_SETERR(ERR_OP_FAILURE);
        return -1;
    }
    erase_info_user region{0, info.size};
    if (!RegionFits(info))
        errno = EINVAL;
    if (!RegionFits(info) || ioctl(fd.Get(), request, &region) != 0) {
        syslog(LOG_ERR, "Could not %s MTD device: %s, errno = %d\n", szAction, szDevice, errno);
        TAVO_SETERR(failErr);
        return -1;
    }
    return 0;
}

}  // namespace

int TAVOMTDGetDeviceInfo(const char *szDevice, struct mtd_info_user *pInfo, int cbInfo)
{
    if (!szDevice || !pInfo || cbInfo < static_cast<int>(sizeof(*pInfo))) {
        TAVO_FLASHLOG("parameter error");
        TAVO_SETERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    memset(pInfo, 0, static_cast<size_t>(cbInfo));
    UniqueFd fd = OpenToRead(__func__, szDevice);
    if (!fd)
        return -1;
    if (ioctl(fd.Get(), MEMGETINFO, pInfo) != 0) {
        TAVO_FLASHLOG("fail to get mtd size, errno = %d", errno);
        TAVO_SETERR(ERR_OP_FAILURE);
        return -1;
    }
    return 0;
}

int TAVOMTDGetPartitionInfo(const char *szDevice, FIS_ENTRY *pEntries, int cbEntries,
                            int *pcbUsed)
{
    if (!szDevice || !pcbUsed || (pEntries && cbEntries <= 0)) {
        TAVO_FLASHLOG("parameter error");
        TAVO_SETERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    UniqueFd fd = OpenToRead(__func__, szDevice);
    if (!fd)
        return -1;
    int count = 0;
    for (;;) {
        FIS_ENTRY rec;
        memset(&rec, 0, sizeof(rec));
        if (ReadFull(fd.Get(), &rec, sizeof(rec)) != static_cast<ssize_t>(sizeof(rec))) {
            TAVO_FLASHLOG("failed to read from %s(errno = %d)", szDevice, errno);
            TAVO_SETERR(ERR_READ_FAILED);
            return -1;
        }
        // Erased flash ends the directory.
        if (static_cast<unsigned char>(rec.name[0]) == 0xFF)
            break;
        // The byte count must stay an int.
        bool full = count >= INT_MAX / static_cast<int>(sizeof(FIS_ENTRY));
        if (!full && pEntries) {
            long long need = (static_cast<long long>(count) + 1) * sizeof(FIS_ENTRY);
            full = need > cbEntries;
        }
        if (full) {
            TAVO_FLASHLOG("not enough memory");
            TAVO_SETERR(ERR_NOT_ENOUGH_MEMORY);
            return -1;
        }
        if (pEntries)
            pEntries[count] = rec;
        count++;
    }
    *pcbUsed = count * static_cast<int>(sizeof(FIS_ENTRY));
    return count;
}

int TAVOMTDErasePartition(const char *szDevice)
{
    if (!szDevice) {
        TAVO_FLASHLOG("parameter error");
        TAVO_SETERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    return RequestWholePartition(__func__, szDevice, MEMERASE, "erase", ERR_OP_FAILURE);
}

int TAVOMTDILock(const char *szDevice, int fLock)
{
    if (!szDevice) {
        TAVO_FLASHLOG("parameter error");
        TAVO_SETERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    if (fLock == 1)
        return RequestWholePartition(__func__, szDevice, MEMLOCK, "lock/unlock", ERR_LOCK_FAILED);
    return RequestWholePartition(__func__, szDevice, MEMUNLOCK, "lock/unlock", ERR_UNLOCK_FAILED);
}

int TAVOMTDLockPartition(const char *szDevice)
{
    return TAVOMTDILock(szDevice, 1);
}

int TAVOMTDUnlockPartition(const char *szDevice)
{
    return TAVOMTDILock(szDevice, 0);
}

int TAVOMTDModifyPartitionSize(const char *szDevice, uint32_t start, uint32_t size)
{
    if (!szDevice) {
        TAVO_FLASHLOG("parameter error");
        TAVO_SETERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    UniqueFd fd = OpenToChange(__func__, szDevice);
    if (!fd)
        return -1;
    // An empty range, or one running past the 32-bit flash address space,
    // would leave the device pointing nowhere.
    mtd_part_range_user range{start, size};
    bool sane = size != 0 && start <= UINT32_MAX - (size - 1);
    if (!sane)
        errno = EINVAL;
    if (!sane || ioctl(fd.Get(), MEMSETPARTRANGE, &range) != 0) {
        syslog(LOG_ERR, "Failed to set the mtd info of %s by ioctl, errno = %d\n", szDevice, errno);
        TAVO_SETERR(ERR_OP_FAILURE);
        return -1;
    }
    return 0;
}

int TAVOMTDModifyFISEntry(const char *szDevice, const struct mtd_fis_entry_user *pEntry)
{
    if (!szDevice || !pEntry) {
        TAVO_FLASHLOG("parameter error");
        TAVO_SETERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    // The name always reaches the driver NUL-terminated.
    mtd_fis_entry_user rec{};
    memcpy(rec.name, pEntry->name, strnlen(pEntry->name, sizeof(rec.name) - 1));
    rec.flash_base = pEntry->flash_base;
    rec.size = pEntry->size;
    rec.data_length = pEntry->data_length;
    UniqueFd fd = OpenToChange(__func__, szDevice);
    if (!fd)
        return -1;
    if (ioctl(fd.Get(), MEMSETFISENTRY, &rec) != 0) {
        syslog(LOG_ERR, "%s: Failed to set the mtd info of %s by ioctl, errno = %d\n", __func__,
               szDevice, errno);
        TAVO_SETERR(ERR_OP_FAILURE);
        return -1;
    }
    return 0;
}
