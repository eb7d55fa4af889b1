// Opening the auto-block deny list under its flock() lock, and walking
// its records.
#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "core/internal/scoped_umask.h"
#include "services/internal/autoblock_list.h"
#include "tavo/autoblock.h"
#include "tavo/log.h"

namespace {

constexpr int kOpenTries = 30;
// 4096 records a window: a whole number of pages, so every window but the
// last is mapped at a page-aligned offset and holds whole records.
constexpr off_t kWindow = 0x2C000;
constexpr int64_t kDaySeconds = 86400;

// The locked descriptor still belongs to the file at the path: a writer
// may have renamed a new list over it while we waited for the lock.
bool StillAtPath(int fd, const char *szPath)
{
    struct stat held, now;
    return fstat(fd, &held) == 0 && stat(szPath, &now) == 0 && held.st_dev == now.st_dev &&
           held.st_ino == now.st_ino;
}

}  // namespace

namespace tavo {

uint32_t DenyRecordTime(const unsigned char *rec)
{
    return static_cast<uint32_t>(rec[0]) << 24 | static_cast<uint32_t>(rec[1]) << 16 |
           static_cast<uint32_t>(rec[2]) << 8 | static_cast<uint32_t>(rec[3]);
}

std::string_view DenyRecordIP(const unsigned char *rec)
{
    const char *ip = reinterpret_cast<const char *>(rec + 4);
    return {ip, strnlen(ip, TAVO_AUTOBLOCK_IP_SIZE)};
}

DenyRecord DenyRecordMake(uint32_t time, std::string_view ip)
{
    DenyRecord rec{};
    rec[0] = static_cast<unsigned char>(time >> 24);
    rec[1] = static_cast<unsigned char>(time >> 16);
    rec[2] = static_cast<unsigned char>(time >> 8);
    rec[3] = static_cast<unsigned char>(time);
    std::memcpy(rec.data() + 4, ip.data(), std::min<size_t>(ip.size(), TAVO_AUTOBLOCK_IP_SIZE - 1));
    return rec;
}

bool DenyListWalk(int fd, int32_t expireDay, time_t now, const std::function<bool(const unsigned char *rec)> &fn)
{
    struct stat st;
    if (fd < 0 || !fn || fstat(fd, &st) != 0) {
        TAVO_LOGERR("Bad parameters");
        TAVO_SETERR(ERR_BAD_PARAMETERS);
        return false;
    }
    for (off_t at = 0; at < st.st_size; at += kWindow) {
        size_t cb = static_cast<size_t>(std::min<off_t>(kWindow, st.st_size - at));
        void *p = mmap(nullptr, cb, PROT_READ, MAP_SHARED, fd, at);
        if (p == MAP_FAILED) {
            TAVO_LOGERR("mmap() failed!! errno=[%d/%m]", errno);
            TAVO_SETERR(ERR_MMAP_FAILED);
            return false;
        }
        const auto *window = static_cast<const unsigned char *>(p);
        bool ok = true;
        // A partial record at the end of the file is no record.
        for (size_t off = 0; ok && off + TAVO_AUTOBLOCK_RECORD_SIZE <= cb; off += TAVO_AUTOBLOCK_RECORD_SIZE) {
            const unsigned char *rec = window + off;
            uint32_t time = DenyRecordTime(rec);
            if (time == 0 || DenyRecordIP(rec).empty())
                continue;
            if (expireDay > 0 && static_cast<int64_t>(now) >= time + expireDay * kDaySeconds)
                continue;
            ok = fn(rec);
        }
        munmap(p, cb);
        if (!ok)
            return false;
    }
    return true;
}

}  // namespace tavo

extern "C" {

using tavo::ScopedUmask;

int TAVOAutoBlockFileOpen(const char *szPath, int flags, int operation)
{
    if (TAVO_BAD_ARG(TAVO_NULL != szPath) || TAVO_BAD_ARG(0 <= flags))
        return -1;
    // The list is shared with the login services, which must be able to
    // open what we create.
    ScopedUmask umaskCleared(0);
    for (int tries = 1;; ++tries) {
        // Close-on-exec: a started program must never hold the list's lock.
        int fd = open(szPath, flags | O_CLOEXEC, 0666);
        if (fd < 0 && errno == ENOENT) {
            TAVO_SETERR(ERR_FILE_NOT_FOUND);
            return -1;
        }
        bool replaced = false;
        if (fd >= 0) {
            if (flock(fd, operation) == 0) {
                if (StillAtPath(fd, szPath))
                    return fd;
                replaced = true;
                flock(fd, LOCK_UN);
            }
            int err = errno;
            close(fd);
            errno = err;
        }
        if (tries >= kOpenTries)
            break;
        if (!replaced)
            sleep(1);
    }
    TAVO_LOGERR("Open and lock [%s] failed exceeds try count for %d(%m)", szPath, kOpenTries);
    TAVO_SETERR(ERR_LOCK_FAILED);
    return -1;
}

int TAVOAutoBlockFileClose(int fd)
{
    if (flock(fd, LOCK_UN) != 0)
        TAVO_LOGERR("Fail to unlock autoblock file, errno=[%d/%m]", errno);
    return close(fd);
}

}  // extern "C"
