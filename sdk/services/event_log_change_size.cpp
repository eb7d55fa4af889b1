// Shrinking a log file to a new size limit.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "core/internal/api_guard.h"
#include "core/internal/temp_file.h"
#include "services/internal/event_log.h"
#include "tavo/eventlog.h"
#include "tavo/fileutil.h"
#include "tavo/log.h"

#undef TAVO_LOG_UNIT
#define TAVO_LOG_UNIT "log_change_size"

namespace tavo {

namespace {

struct RecordSpan {
    int64_t at;
    uint16_t len;
};

// The records of a log file in ring order, from start to end. Reading
// stops at what is not a record, except that in the wrapped part the first
// such place (normally the wrap marker) leads back to the top.
std::vector<RecordSpan> RingRecords(int fd, int64_t size)
{
    std::vector<RecordSpan> records;
    char magic[4];
    uint32_t start = 0, end = 0;
    if (pread(fd, magic, sizeof magic, 0) != sizeof magic || kEventLogMagic != std::string_view(magic, 4) ||
        !EventLogRead32(fd, kEventLogStartAt, start) || !EventLogRead32(fd, kEventLogEndAt, end) ||
        start < kEventLogTop || end < kEventLogTop || start > size || end > size)
        return records;  // nothing that can be kept
    bool wrapped = end < start;
    int64_t pos = start;
    while (wrapped || pos < end) {
        uint16_t len = 0;
        if (!EventLogRead16(fd, pos, len) || len < kEventRecordFixed || pos + len > size ||
            (!wrapped && pos + len > end)) {
            if (!wrapped)
                break;
            wrapped = false;
            pos = kEventLogTop;
            continue;
        }
        records.push_back({pos, len});
        pos += len;
    }
    return records;
}

// Attempts at making the new file, a second apart.
constexpr int kCreateTries = 11;

int ChangeSize(uint32_t limit, const char *szPath)
{
    struct stat st;
    if (stat(szPath, &st) != 0) {
        TAVO_LOGERR("TAVOLogChangeSize : logfile %s not existed", szPath);
        return 0;
    }
    if (st.st_size <= static_cast<off_t>(limit))
        return 0;

    // Held until the new file has replaced the old one, so that no record
    // goes into a file that is about to be dropped.
    bool lockFailed = false;
    UniqueFd fd = EventLogOpenLocked(szPath, O_RDONLY, lockFailed);
    if (!fd) {
        TAVO_LOGERR("Failed to %s %s, errno=%d/%m", lockFailed ? "lock" : "open", szPath, errno);
        TAVO_SETERR(lockFailed ? ERR_LOCK_FAILED : ERR_OPEN_FAILED);
        return -1;
    }
    if (fstat(fd.Get(), &st) != 0) {
        TAVO_LOGERR("Failed to stat %s, errno=%d/%m", szPath, errno);
        TAVO_SETERR(ERR_STAT_FAILED);
        return -1;
    }
    if (st.st_size <= static_cast<off_t>(limit))
        return 0;

    // Drop the oldest records until the file loses its excess.
    std::vector<RecordSpan> records = RingRecords(fd.Get(), st.st_size);
    const int64_t excess = st.st_size - static_cast<int64_t>(limit);
    int64_t dropped = 0;
    size_t first = 0;
    while (first < records.size() && dropped < excess)
        dropped += records[first++].len;

    // The new file has no name until it replaces the old one: a crash while
    // it is written leaves nothing behind.
    TempFile tmp(szPath);
    for (int tries = 1; !tmp.Create(0600); ++tries) {
        if (tries == kCreateTries) {
            TAVO_LOGERR("Failed to create the new %s, errno=%d/%m", szPath, errno);
            TAVO_SETERR(ERR_CREATE_FAILED);
            return -1;
        }
        sleep(1);
    }
    const int out = tmp.Fd();
    auto failWrite = [&] {
        TAVO_LOGERR("Failed to write the new %s, errno=%d/%m", szPath, errno);
        TAVO_SETERR(ERR_WRITE_FAILED);
        return -1;
    };

    std::string header(kEventLogTop, '\0');
    header.replace(0, kEventLogMagic.size(), kEventLogMagic);
    const uint32_t top = kEventLogTop;
    header.replace(kEventLogStartAt, sizeof top, reinterpret_cast<const char *>(&top), sizeof top);
    header.replace(kEventLogEndAt, sizeof top, reinterpret_cast<const char *>(&top), sizeof top);
    if (!EventLogWriteAt(out, 0, header))
        return failWrite();

    // Every kept record whole, whatever its length.
    int64_t pos = kEventLogTop;
    std::string buf;
    for (size_t i = first; i < records.size(); ++i) {
        buf.resize(records[i].len);
        if (pread(fd.Get(), buf.data(), buf.size(), records[i].at) != static_cast<ssize_t>(buf.size())) {
            TAVO_LOGERR("Failed to read %s, errno=%d/%m", szPath, errno);
            TAVO_SETERR(ERR_READ_FAILED);
            return -1;
        }
        if (!EventLogWriteAt(out, pos, buf))
            return failWrite();
        pos += records[i].len;
    }
    if (!EventLogWriteEnd(out, static_cast<uint32_t>(pos)) || fsync(out) != 0)
        return failWrite();
    if (!tmp.Place()) {
        TAVO_LOGERR("Failed to put the new %s in place, errno=%d/%m", szPath, errno);
        TAVO_SETERR(ERR_RENAME_FAILED);
        return -1;
    }
    chmod(szPath, 0600);
    return 0;
}

}  // namespace

}  // namespace tavo

extern "C" int TAVOLogChangeSize(unsigned int cbLimit, int logClass)
{
    using namespace tavo;
    const EventLogKind *kind = EventLogKindFind(logClass);
    if (!kind) {
        TAVO_SETERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    return CallNoThrow(-1, [&] { return ChangeSize(cbLimit, kind->szDefaultFile); });
}
