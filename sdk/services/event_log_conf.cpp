// The log kinds and the settings files of the event log: /etc/tavolog.conf
// (file and size limit of each kind) and the forwarding switch.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "core/internal/unique_handles.h"
#include "services/internal/event_log.h"
#include "tavo/conf.h"
#include "tavo/eventlog.h"
#include "tavo/log.h"

// Part of recording an event: its lines name the recording function.
#undef TAVO_LOG_UNIT
#define TAVO_LOG_UNIT "log_set1"

namespace tavo {

namespace {

// Kind 2 keeps a file of its own for readers, but is recorded as kind 1.
constexpr EventLogKind kKinds[] = {
    {1, "syslogfile", "/var/log/tavosys.log", "syslogfilesize_MAX", 131072, "System"},
    {2, "manlogfile", "/var/log/tavoman1.log", "manlogfilesize_MAX", 131072, "System"},
    {3, "connlogfile", "/var/log/tavoconn.log", "connlogfilesize_MAX", 65536, "Connection"},
    {5, "bkplogfile", "/var/log/tavobackup.log", "bkplogfilesize_MAX", 65536, "Backup"},
    {6, "copylogfile", "/var/log/tavocopy.log", "copylogfilesize_MAX", 65536, "UsbCopy"},
    {7, "netbkplogfile", "/var/log/tavonetbkp.log", "netbkplogfilesize_MAX", 65536, "NetworkBackup"},
    {8, "surlogfile", "/var/log/tavosur.log", "surlogfilesize_MAX", 65536, ""},
};

// Every size in a new settings file; the system log's recording that
// creates it still uses the kind table's value.
constexpr const char *kConfSize = "65536";
constexpr int kRetries = 10;

// A decimal number as atoi reads it, saturated to the 32-bit offsets of
// the file format; anything else counts as 0.
uint32_t ParseLimit(const char *sz)
{
    while (*sz == ' ' || *sz == '\t')
        ++sz;
    if (*sz == '+')
        ++sz;
    uint64_t value = 0;
    for (; *sz >= '0' && *sz <= '9'; ++sz) {
        value = value * 10 + static_cast<unsigned>(*sz - '0');
        if (value > UINT32_MAX)
            return UINT32_MAX;
    }
    return static_cast<uint32_t>(value);
}

}  // namespace

const EventLogKind *EventLogKindFind(int kind)
{
    for (const EventLogKind &k : kKinds)
        if (k.kind == kind)
            return &k;
    return nullptr;
}

bool EventLogConfCreate()
{
    UniqueFd fd;
    for (int tries = 0;; ++tries) {
        fd.Reset(open(TAVO_EVENTLOG_CONF, O_RDWR | O_CREAT | O_CLOEXEC, 0600));
        if (fd)
            break;
        if (tries == kRetries) {
            TAVO_LOGERR("open file lock failed");
            TAVO_SETERR(ERR_OPEN_FAILED);
            return false;
        }
        sleep(1);
    }
    FileStream fp(fdopen(fd.Get(), "r+"));
    if (!fp) {
        TAVO_LOGERR("Failed to transfer file description into fd");
        TAVO_SETERR(ERR_OPEN_FAILED);
        return false;
    }
    fd.Release();
    int lockFd = fileno(fp.get());
    bool locked = false;
    for (int tries = 0; !locked && tries <= kRetries; ++tries)
        locked = flock(lockFd, LOCK_EX | LOCK_NB) == 0;
    if (!locked) {
        TAVO_LOGERR("log file lock failed");
        TAVO_SETERR(ERR_LOCK_FAILED);
        return false;
    }
    struct Unlock {
        int fd;
        ~Unlock() { flock(fd, LOCK_UN); }
    } unlock{lockFd};

    // Another recording may have created it since we looked: what it wrote,
    // or what an administrator put there, stays.
    struct stat st;
    if (fstat(lockFd, &st) == 0 && st.st_size > 0)
        return true;
    bool ok = true;
    for (const EventLogKind &k : kKinds) {
        ok = ok && std::fprintf(fp.get(), "%s\t=\t\"%s\"\n", k.szFileKey, k.szDefaultFile) > 0;
        ok = ok && std::fprintf(fp.get(), "%s\t=\t\"%s\"\n", k.szSizeKey, kConfSize) > 0;
    }
    ok = ok && std::fflush(fp.get()) == 0;
    if (!ok) {
        TAVO_LOGERR("Failed to write %s, errno=%d/%m", TAVO_EVENTLOG_CONF, errno);
        TAVO_SETERR(ERR_WRITE_FAILED);
        return false;
    }
    return true;
}

std::string EventLogConfFile(const EventLogKind &kind)
{
    char szFile[32];
    if (TLIBCFileGetKeyValue(TAVO_EVENTLOG_CONF, kind.szFileKey, szFile, sizeof szFile, 0) > 0)
        return szFile;
    return kind.szDefaultFile;
}

std::optional<uint32_t> EventLogConfLimit(const EventLogKind &kind)
{
    char szSize[11];
    if (TLIBCFileGetKeyValue(TAVO_EVENTLOG_CONF, kind.szSizeKey, szSize, sizeof szSize, 0) > 0)
        return ParseLimit(szSize);
    return std::nullopt;
}

bool EventLogForwardingOn()
{
    char szEnable[16];
    return TLIBCFileGetKeyValue(TAVO_EVENTLOG_SYSLOG_CONF, "server_enable", szEnable, sizeof szEnable, 0) > 0 &&
           std::strcmp(szEnable, "yes") == 0;
}

}  // namespace tavo
