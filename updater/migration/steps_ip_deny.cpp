// The binary deny lists widened for IPv6 addresses: records of a 32-bit
// value and an IPv4 address (8 bytes) become records of the value and
// the address as text (44 bytes, the auto-block layout).
#include <arpa/inet.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <string_view>

#include "core/internal/file_rewrite.h"
#include "core/internal/unique_handles.h"
#include "migration/steps.h"
#include "services/internal/autoblock_list.h"
#include "tavo/sdk.h"

#undef TAVO_LOG_UNIT
#define TAVO_LOG_UNIT "updater_lib"

namespace {

constexpr size_t kOldRecordSize = 8;
constexpr const char *kLoginFailList = "/tmp/login_fail.list";

// Closes a deny list and gives its lock back.
struct DenyFileCloser {
    int fd;
    ~DenyFileCloser()
    {
        if (fd >= 0)
            TAVOAutoBlockFileClose(fd);
    }
};

// A record of the new layout: the address field holds its terminator and
// only zeros after it, and its text is empty (a free record) or a numeric
// address.
bool IsNewRecord(std::string_view rec)
{
    std::string_view field = rec.substr(4, TAVO_AUTOBLOCK_IP_SIZE);
    size_t nul = field.find('\0');
    if (nul == std::string_view::npos || field.find_first_not_of('\0', nul) != std::string_view::npos)
        return false;
    if (nul == 0)
        return true;
    std::string text(field.substr(0, nul));
    unsigned char bin[16];
    return inet_pton(AF_INET, text.c_str(), bin) == 1 || inet_pton(AF_INET6, text.c_str(), bin) == 1;
}

// A list that is already in the new layout: a whole number of new
// records. (The binary IPv4 address of an old record is never followed
// by the zeros of a new record's field.)
bool IsConvertedList(std::string_view data)
{
    if (data.size() % TAVO_AUTOBLOCK_RECORD_SIZE != 0)
        return false;
    for (size_t at = 0; at < data.size(); at += TAVO_AUTOBLOCK_RECORD_SIZE) {
        if (!IsNewRecord(data.substr(at, TAVO_AUTOBLOCK_RECORD_SIZE)))
            return false;
    }
    return true;
}

// The new records of an old list; a partial record at the end is dropped.
std::string ConvertRecords(std::string_view data)
{
    std::string out;
    out.reserve(data.size() / kOldRecordSize * TAVO_AUTOBLOCK_RECORD_SIZE);
    for (size_t at = 0; at + kOldRecordSize <= data.size(); at += kOldRecordSize) {
        char text[INET_ADDRSTRLEN] = "";
        inet_ntop(AF_INET, data.data() + at + 4, text, sizeof(text));
        tavo::DenyRecord rec = tavo::DenyRecordMake(0, text);
        // The value is kept as it was stored.
        std::memcpy(rec.data(), data.data() + at, 4);
        out.append(reinterpret_cast<const char *>(rec.data()), rec.size());
    }
    return out;
}

}  // namespace

ssize_t UPDTReadWholeFile(int fd, const char *szPath, std::string *pData)
{
    struct stat st;
    if (fstat(fd, &st) != 0) {
        TAVO_LOGERR("Can't not stat file [%s], errno=[%d/%m]", szPath, errno);
        TAVO_SETERR(ERR_STAT_FAILED);
        return -1;
    }
    pData->clear();
    if (st.st_size == 0)
        return 0;
    const size_t cb = static_cast<size_t>(st.st_size);
    void *p = mmap(nullptr, cb, PROT_READ, MAP_SHARED, fd, 0);
    if (p == MAP_FAILED) {
        TAVO_LOGERR("mmap() failed!! errno=[%d/%m]", errno);
        TAVO_SETERR(ERR_MMAP_FAILED);
        return -1;
    }
    pData->assign(static_cast<const char *>(p), cb);
    munmap(p, cb);
    return static_cast<ssize_t>(cb);
}

int UPDTConvertIPDenyFile(const char *szPath)
{
    // Held from the read to the rename, so that no record that another
    // writer adds meanwhile is lost.
    DenyFileCloser list{TAVOAutoBlockFileOpen(szPath, O_RDONLY, LOCK_EX | LOCK_NB)};
    if (list.fd < 0) {
        if (TLIBCErrGet() == ERR_FILE_NOT_FOUND) {
            errno = ENOENT;
            TAVO_LOGERR("file does not exists [%s], errno=[%d/%m]", szPath, ENOENT);
            return 0;
        }
        TAVO_LOGERR("Fail to open [%s], errno=[%d/%m]", szPath, errno);
        return -1;
    }
    std::string data;
    if (UPDTReadWholeFile(list.fd, szPath, &data) < 0)
        return -1;
    if (data.empty() || IsConvertedList(data))
        return 0;
    const std::string records = ConvertRecords(data);
    // A temporary file of our own (never a fixed name another run or
    // writer could share), with the list's owner and mode.
    tavo::FileRewrite rw(szPath);
    if (!rw.Open() || !rw.Begin()) {
        TAVO_LOGERR("Fail to open [%s.XXXXXX], errno=[%d/%m]", szPath, errno);
        return -1;
    }
    if (!rw.Write(records) || !rw.Finish()) {
        TAVO_LOGERR("Fail to write [%s.XXXXXX], errno=[%d/%m]", szPath, errno);
        return -1;
    }
    if (!rw.Rename()) {
        TAVO_LOGERR("Fail to rename file [%s.XXXXXX] to [%s], errorno=[%d/%m]", szPath, szPath, errno);
        return -1;
    }
    return 0;
}

int UpdateIPsdenyforIPv6(void)
{
    int err = 0;
    for (const char *szPath : {TAVO_AUTOBLOCK_DENY_FILE, kLoginFailList}) {
        if (UPDTConvertIPDenyFile(szPath) < 0)
            err = -1;
    }
    TAVO_LOGERR("%s, err = %d", __func__, err);
    return err;
}
