// Flash partitions through the MTD character devices and the two requests
// that the appliance's kernel adds to its MTD driver. Every call opens the
// device, issues its requests and closes it again.
#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>

#include "tavo/sdk.h"
#include "updater.h"

namespace {

// The descriptor of one call; closed on every way out.
class Device {
public:
    Device(const char *szPath, int flags) : fd_(open(szPath, flags | O_CLOEXEC)) {}
    ~Device()
    {
        if (fd_ >= 0)
            close(fd_);
    }
    Device(const Device &) = delete;
    Device &operator=(const Device &) = delete;
    bool IsOpen() const { return fd_ >= 0; }
    int Fd() const { return fd_; }

private:
    int fd_;
};

// Reads a whole record unless the device ends first; a short result
// leaves errno 0 when there was no error.
ssize_t ReadRecord(int fd, void *buf, size_t len)
{
    size_t got = 0;
    errno = 0;
    while (got < len) {
        ssize_t n = read(fd, static_cast<char *>(buf) + got, len - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        got += static_cast<size_t>(n);
    }
    return static_cast<ssize_t>(got);
}

// Erase, lock and unlock regions are whole erase blocks of the device; a
// driver that reports anything else gets no request.
bool RegionFits(const mtd_info_user &info)
{
    return info.size != 0 && info.erasesize != 0 && info.size % info.erasesize == 0;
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
    Device dev(szDevice, O_RDONLY);
    if (!dev.IsOpen()) {
        TAVO_FLASHLOG("fail to open mtd device, errno = %d", errno);
        TAVO_SETERR(ERR_OPEN_FAILED);
        return -1;
    }
    if (ioctl(dev.Fd(), MEMGETINFO, pInfo) != 0) {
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
    Device dev(szDevice, O_RDONLY);
    if (!dev.IsOpen()) {
        TAVO_FLASHLOG("fail to open mtd device, errno = %d", errno);
        TAVO_SETERR(ERR_OPEN_FAILED);
        return -1;
    }
    int count = 0;
    for (;;) {
        FIS_ENTRY rec;
        memset(&rec, 0, sizeof(rec));
        if (ReadRecord(dev.Fd(), &rec, sizeof(rec)) != static_cast<ssize_t>(sizeof(rec))) {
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
    Device dev(szDevice, O_RDWR);
    if (!dev.IsOpen()) {
        TAVO_FLASHLOG("fail to open mtd device %s, errno = %d", szDevice, errno);
        TAVO_SETERR(ERR_OPEN_FAILED);
        return -1;
    }
    mtd_info_user info{};
    if (ioctl(dev.Fd(), MEMGETINFO, &info) != 0) {
        TAVO_FLASHLOG("Could not get MTD device info for %s, errno = %d", szDevice, errno);
        TAVO_SETERR(ERR_OP_FAILURE);
        return -1;
    }
    erase_info_user region{0, info.size};
    if (!RegionFits(info))
        errno = EINVAL;
    if (!RegionFits(info) || ioctl(dev.Fd(), MEMERASE, &region) != 0) {
        syslog(LOG_ERR, "Could not erase MTD device: %s, errno = %d\n", szDevice, errno);
        TAVO_SETERR(ERR_OP_FAILURE);
        return -1;
    }
    return 0;
}

int TAVOMTDILock(const char *szDevice, int fLock)
{
    if (!szDevice) {
        TAVO_FLASHLOG("parameter error");
        TAVO_SETERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    Device dev(szDevice, O_RDWR);
    if (!dev.IsOpen()) {
        TAVO_FLASHLOG("fail to open mtd device %s, errno = %d", szDevice, errno);
        TAVO_SETERR(ERR_OPEN_FAILED);
        return -1;
    }
    mtd_info_user info{};
    if (ioctl(dev.Fd(), MEMGETINFO, &info) != 0) {
        TAVO_FLASHLOG("Could not get MTD device info for %s, errno = %d", szDevice, errno);
        TAVO_SETERR(ERR_OP_FAILURE);
        return -1;
    }
    erase_info_user region{0, info.size};
    if (!RegionFits(info))
        errno = EINVAL;
    if (!RegionFits(info) || ioctl(dev.Fd(), fLock == 1 ? MEMLOCK : MEMUNLOCK, &region) != 0) {
        syslog(LOG_ERR, "Could not lock/unlock MTD device: %s, errno = %d\n", szDevice, errno);
        TAVO_SETERR(fLock == 1 ? ERR_LOCK_FAILED : ERR_UNLOCK_FAILED);
        return -1;
    }
    return 0;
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
    Device dev(szDevice, O_RDWR);
    if (!dev.IsOpen()) {
        TAVO_FLASHLOG("fail to open mtd device %s, errno = %d", szDevice, errno);
        TAVO_SETERR(ERR_OPEN_FAILED);
        return -1;
    }
    // An empty range, or one running past the 32-bit flash address space,
    // would leave the device pointing nowhere.
    mtd_part_range_user range{start, size};
    bool sane = size != 0 && start <= UINT32_MAX - (size - 1);
    if (!sane)
        errno = EINVAL;
    if (!sane || ioctl(dev.Fd(), MEMSETPARTRANGE, &range) != 0) {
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
    Device dev(szDevice, O_RDWR);
    if (!dev.IsOpen()) {
        TAVO_FLASHLOG("fail to open mtd device %s, errno = %d", szDevice, errno);
        TAVO_SETERR(ERR_OPEN_FAILED);
        return -1;
    }
    if (ioctl(dev.Fd(), MEMSETFISENTRY, &rec) != 0) {
        syslog(LOG_ERR, "%s: Failed to set the mtd info of %s by ioctl, errno = %d\n", __func__,
               szDevice, errno);
        TAVO_SETERR(ERR_OP_FAILURE);
        return -1;
    }
    return 0;
}
