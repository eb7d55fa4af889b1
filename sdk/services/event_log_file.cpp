// The ring-buffer log files: their primitives, their per-file lock and the
// writing of a record.
//
// A crash at any point leaves a valid log. New bytes (records, wrap
// markers) only ever go to the free part of the ring; start moves past
// whole records only, and is synced before the space it frees is reused;
// end, which makes new bytes visible, is written only after they are
// synced. The offsets are single aligned 4-byte writes.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "services/internal/event_log.h"
#include "tavo/eventlog.h"
#include "tavo/log.h"

// Part of recording an event: its lines name the recording function.
#undef TAVO_LOG_UNIT
#define TAVO_LOG_UNIT "log_set1"

namespace tavo {

namespace {

constexpr int kRetries = 10;

template <class T>
std::string_view BytesOf(const T &value)
{
    return {reinterpret_cast<const char *>(&value), sizeof value};
}

template <class T>
void Put(std::string &out, size_t at, T value)
{
    std::memcpy(out.data() + at, &value, sizeof value);
}

void LogOpenRetry(int count)
{
    TAVO_LOGERR("count=%d, errno=%d/%m", count, errno);
}

// One recording into an open, locked log file.
class RingWriter {
public:
    RingWriter(int fd, const char *szPath, uint32_t limit) : fd_(fd), path_(szPath), limit_(limit) {}

    // Reads the header, starting the file afresh when it is not a log.
    bool Prepare();
    bool Place(std::string_view record);

private:
    bool Write(off_t at, std::string_view bytes)
    {
        if (!EventLogWriteAt(fd_, at, bytes))
            return false;
        size_ = std::max<int64_t>(size_, at + static_cast<int64_t>(bytes.size()));
        return true;
    }
    bool Reset();
    // The length field at an offset: 0 for the wrap marker, else a length
    // that a record can have and that stays inside the file.
    bool LengthAt(int64_t at, uint16_t &len) const
    {
        return EventLogRead16(fd_, at, len) && (len == 0 || (len >= kEventRecordFixed && at + len <= size_));
    }
    bool BadRecord() const
    {
        TAVO_SETERR(ERR_FORMAT_ERROR);
        return false;
    }

    int fd_;
    const char *path_;
    int64_t limit_;
    int64_t size_ = 0;
    int64_t start_ = kEventLogTop;
    int64_t end_ = kEventLogTop;
};

bool RingWriter::Reset()
{
    start_ = end_ = kEventLogTop;
    if (!EventLogWriteStart(fd_, kEventLogTop) || !EventLogWriteEnd(fd_, kEventLogTop)) {
        TAVO_LOGERR("Failed to reset the offsets of %s, errno=%d/%m", path_, errno);
        TAVO_SETERR(ERR_WRITE_FAILED);
        return false;
    }
    size_ = std::max<int64_t>(size_, kEventLogTop);
    return true;
}

bool RingWriter::Prepare()
{
    struct stat st;
    if (fstat(fd_, &st) != 0) {
        TAVO_LOGERR("Failed to stat %s, errno=%d/%m", path_, errno);
        TAVO_SETERR(ERR_STAT_FAILED);
        return false;
    }
    size_ = st.st_size;
    char magic[4];
    if (pread(fd_, magic, sizeof magic, 0) != sizeof magic || kEventLogMagic != std::string_view(magic, 4)) {
        // Not a log, or one whose start was cut short: its records are
        // abandoned. The offsets go first, so that the magic, once
        // there, always comes with a valid header.
        if (!Reset())
            return false;
        if (!Write(0, kEventLogMagic)) {
            TAVO_LOGERR("Failed to write the header of %s, errno=%d/%m", path_, errno);
            TAVO_SETERR(ERR_WRITE_FAILED);
            return false;
        }
        return true;
    }
    uint32_t start = 0, end = 0;
    // Offsets that point into the header or past the file would make the
    // next record overwrite the header or read nothing: start afresh.
    if (!EventLogRead32(fd_, kEventLogStartAt, start) || !EventLogRead32(fd_, kEventLogEndAt, end) ||
        start < kEventLogTop || end < kEventLogTop || start > size_ || end > size_)
        return Reset();
    start_ = start;
    end_ = end;
    return true;
}

bool RingWriter::Place(std::string_view record)
{
    const int64_t n = static_cast<int64_t>(record.size());
    // A record never reaches into the last two bytes below the limit: they
    // keep room for a wrap marker.
    const int64_t room = limit_ - 2;
    if (kEventLogTop + n > room) {
        TAVO_LOGERR("Record of %lld bytes does not fit in %s limited to %lld bytes", static_cast<long long>(n), path_,
                    static_cast<long long>(limit_));
        TAVO_SETERR(ERR_NOT_ENOUGH_SPACE);
        return false;
    }
    auto moveStart = [&](int64_t start) {
        start_ = start;
        if (EventLogWriteStart(fd_, static_cast<uint32_t>(start)))
            return true;
        TAVO_LOGERR("Failed to write the start of %s, errno=%d/%m", path_, errno);
        TAVO_SETERR(ERR_WRITE_FAILED);
        return false;
    };

    int64_t at = -1;
    bool wrapped = false;  // the wrap marker was met while dropping
    while (at < 0) {
        if (end_ >= start_) {
            if (end_ + n <= room) {
                at = end_;
                break;
            }
            // The record goes to the top, behind a wrap marker at end.
            if (!Write(end_, std::string_view("\0\0", 2))) {
                TAVO_LOGERR("Failed to write the wrap marker into %s, errno=%d/%m", path_, errno);
                TAVO_SETERR(ERR_WRITE_FAILED);
                return false;
            }
            // Drop the oldest records until the new one fits below start.
            while (start_ <= kEventLogTop + n && start_ < end_) {
                uint16_t len = 0;
                if (!LengthAt(start_, len) || len == 0 || start_ + len > end_)
                    return BadRecord();
                if (!moveStart(start_ + len))
                    return false;
            }
            if (start_ > kEventLogTop + n) {
                at = kEventLogTop;
                break;
            }
            // Every record is gone. With the marker at end the log stays
            // valid (and empty) while both offsets return to the top.
            end_ = kEventLogTop;
            if (!EventLogWriteEnd(fd_, kEventLogTop)) {
                TAVO_LOGERR("Failed to write the end of %s, errno=%d/%m", path_, errno);
                TAVO_SETERR(ERR_WRITE_FAILED);
                return false;
            }
            if (!moveStart(kEventLogTop))
                return false;
            continue;
        }
        // Wrapped: the record goes to end when more than its size is free
        // before start (equal offsets would read as an empty log) and it
        // stays below the limit (which may have shrunk under an old file).
        if (start_ - end_ > n && end_ + n <= room) {
            at = end_;
            break;
        }
        uint16_t len = 0;
        if (!LengthAt(start_, len))
            return BadRecord();
        if (len == 0) {
            // The records below the marker are gone: the rest is at the top.
            if (wrapped)
                return BadRecord();
            wrapped = true;
            if (!moveStart(kEventLogTop))
                return false;
            continue;
        }
        if (!moveStart(start_ + len))
            return false;
    }

    if (!Write(at, record)) {
        TAVO_LOGERR("Failed to write a record into %s, errno=%d/%m", path_, errno);
        TAVO_SETERR(ERR_WRITE_FAILED);
        return false;
    }
    end_ = at + n;
    if (!EventLogWriteEnd(fd_, static_cast<uint32_t>(end_))) {
        TAVO_LOGERR("Failed to write the end of %s, errno=%d/%m", path_, errno);
        TAVO_SETERR(ERR_WRITE_FAILED);
        return false;
    }
    return true;
}

}  // namespace

UniqueFd EventLogOpen(const char *szPath, int flags, void (*onRetry)(int count))
{
    for (int count = 0;; ++count) {
        UniqueFd fd(open(szPath, flags | O_CLOEXEC, 0600));
        if (fd || count == kRetries)
            return fd;
        int err = errno;
        sleep(1);
        errno = err;
        if (onRetry)
            onRetry(count);
    }
}

UniqueFd EventLogOpenLocked(const char *szPath, int flags, bool &lockFailed, void (*onOpenRetry)(int count))
{
    lockFailed = false;
    for (int reopen = 0; reopen <= kRetries; ++reopen) {
        UniqueFd fd = EventLogOpen(szPath, flags, onOpenRetry);
        if (!fd)
            return fd;
        bool locked = false;
        for (int tries = 0; !locked; ++tries) {
            locked = flock(fd.Get(), LOCK_EX | LOCK_NB) == 0;
            if (!locked && tries == kRetries)
                break;
            if (!locked)
                sleep(1);
        }
        if (!locked)
            break;
        struct stat held, named;
        if (fstat(fd.Get(), &held) == 0 && stat(szPath, &named) == 0 && held.st_dev == named.st_dev &&
            held.st_ino == named.st_ino)
            return fd;
        // Replaced while we waited for the lock: take the new file.
    }
    lockFailed = true;
    return {};
}

bool EventLogRead16(int fd, off_t at, uint16_t &value)
{
    return pread(fd, &value, sizeof value, at) == sizeof value;
}

bool EventLogRead32(int fd, off_t at, uint32_t &value)
{
    return pread(fd, &value, sizeof value, at) == sizeof value;
}

bool EventLogWriteAt(int fd, off_t at, std::string_view bytes)
{
    if (lseek(fd, at, SEEK_SET) != at)
        return false;
    while (!bytes.empty()) {
        int n = TAVOLogWriteByte(fd, bytes.data(), static_cast<int>(bytes.size()));
        if (n <= 0)
            return false;
        bytes.remove_prefix(static_cast<size_t>(n));
    }
    return true;
}

bool EventLogWriteStart(int fd, uint32_t start)
{
    return EventLogWriteAt(fd, kEventLogStartAt, BytesOf(start)) && fsync(fd) == 0;
}

bool EventLogWriteEnd(int fd, uint32_t end)
{
    return fsync(fd) == 0 && EventLogWriteAt(fd, kEventLogEndAt, BytesOf(end));
}

std::string EventRecordBuild(int level, uint32_t time, uint32_t code, std::string_view source,
                             std::string_view user, const std::array<std::string, 4> &args)
{
    size_t total = kEventRecordFixed + source.size() + user.size();
    for (const std::string &arg : args)
        total += arg.size();
    std::string out(kEventRecordFixed, '\0');
    out.reserve(total);
    Put(out, 0, static_cast<uint16_t>(total));
    Put(out, 2, static_cast<uint16_t>(level));
    Put(out, 4, time);
    Put(out, 8, static_cast<uint16_t>(source.size()));
    Put(out, 10, static_cast<uint16_t>(user.size()));
    Put(out, 12, code);
    for (size_t i = 0; i < args.size(); ++i)
        Put(out, 16 + 2 * i, static_cast<uint16_t>(args[i].size()));
    out.append(source).append(user);
    for (const std::string &arg : args)
        out.append(arg);
    return out;
}

bool EventLogWriteRecord(const char *szPath, std::string_view record, uint32_t limit)
{
    bool lockFailed = false;
    UniqueFd fd = EventLogOpenLocked(szPath, O_RDWR | O_CREAT, lockFailed, LogOpenRetry);
    if (!fd) {
        if (lockFailed) {
            TAVO_LOGERR("log file lock failed");
            TAVO_SETERR(ERR_LOCK_FAILED);
        } else {
            TAVO_LOGERR("logfile %s open error while writing!", szPath);
            TAVO_SETERR(ERR_OPEN_FAILED);
        }
        return false;
    }
    RingWriter writer(fd.Get(), szPath, limit);
    if (!writer.Prepare() || !writer.Place(record))
        return false;
    fchmod(fd.Get(), 0600);
    flock(fd.Get(), LOCK_UN);
    return true;
}

}  // namespace tavo

extern "C" {

#undef TAVO_LOG_UNIT
#define TAVO_LOG_UNIT "log_write_byte"

int TAVOLogWriteByte(int fd, const void *pData, int cbData)
{
    ssize_t n = -1;
    if (cbData < 0)
        errno = EINVAL;
    else
        n = write(fd, pData, static_cast<size_t>(cbData));
    if (n == -1) {
        int err = errno;
        TAVO_LOGERR("TAVOLogWriteByte(): write() error!, input count is [%d]", cbData);
        errno = err;
    }
    return static_cast<int>(n);
}

}  // extern "C"
