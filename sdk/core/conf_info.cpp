// The system information file: setting its keys under its lock, and the
// readers of a few well-known keys.
#include <strings.h>
#include <sys/file.h>

#include <cstdlib>
#include <cstring>

#include "core/internal/proc_spawn.h"
#include "core/internal/unique_handles.h"
#include "tavo/conf.h"
#include "tavo/lock.h"
#include "tavo/log.h"

namespace {

constexpr const char *kGetKeyValue = "/bin/get_key_value";
constexpr const char *kSupportRaidCmd = "/bin/get_key_value /etc.defaults/tavoinfo.conf supportraid";

// Runs argv[0] (no shell) with its standard output into a pipe and reads
// at most cb bytes of it; the byte count, or -1 with errno when it could
// not be started.
ssize_t ReadCommandOutput(char *const argv[], char *buf, size_t cb)
{
    tavo::ChildSetup setup{false, nullptr};
    setup.fExecFailureIsError = true;
    tavo::UniqueFd readEnd;
    pid_t pid = tavo::SpawnWithOutputPipe(argv[0], argv, setup, readEnd);
    if (pid < 0)
        return -1;
    size_t got = tavo::ReadChildOutput(readEnd.Get(), buf, cb, false);
    readEnd.Reset();
    tavo::CollectChild(pid, true);
    return static_cast<ssize_t>(got);
}

}  // namespace

extern "C" {

int TLIBCINFOSetKeyValue(const char *szKey, const char *szValue)
{
    if (TAVO_BAD_ARG_QUIET(szKey && szValue))
        return -1;
    if (TLIBCFileLock(TLIB_LOCK_TAVOINFO | LOCK_EX | LOCK_NB, 5) != 0)
        return -1;
    int written = TLIBCFileSetKeyValue(TAVO_INFO_CONF, szKey, szValue, TAVO_INFO_FORMAT);
    int released = TLIBCFileUnlock(TLIB_LOCK_TAVOINFO);
    return written > 0 && released == 0 ? 0 : -1;
}

int TLIBCConfMaxDisksGet(void)
{
    char szValue[64];
    if (TLIBCFileGetKeyValue(TAVO_INFO_CONF_DEFAULT, "maxdisks", szValue, sizeof(szValue), 0) <= 0) {
        TAVO_LOGERR("Failed to TLIBCFileGetKeyValue(%s,%s)", TAVO_INFO_CONF_DEFAULT, "maxdisks");
        return 0;
    }
    return static_cast<int>(std::strtol(szValue, nullptr, 10));
}

int TLIBCConfDefaultKeyIsYes(const char *szKey)
{
    char szValue[5];
    return TLIBCFileGetKeyValue(TAVO_INFO_CONF_DEFAULT, szKey, szValue, sizeof(szValue), 0) > 0 &&
                   strcasecmp(szValue, "yes") == 0
               ? 1
               : 0;
}

int TLIBCConfSupportRaid(void)
{
    char *const argv[] = {const_cast<char *>(kGetKeyValue), const_cast<char *>(TAVO_INFO_CONF_DEFAULT),
                          const_cast<char *>("supportraid"), nullptr};
    char buf[8] = {};
    ssize_t n = ReadCommandOutput(argv, buf, 7);
    if (n < 0) {
        TAVO_LOGERR("Failed to popen cmd = '%s', errno=%m", kSupportRaidCmd);
        return 0;
    }
    return strncasecmp(buf, "yes", 3) == 0 ? 1 : 0;
}

int TLIBCConfCodePageGet(int kind, TAVO_CODEPAGE *pCodePage)
{
    if (TAVO_BAD_ARG_QUIET(pCodePage))
        return -1;
    char szValue[8];
    const char *szKey = kind == TAVO_CP_KIND_MEDIA ? "codepage_mediaservice" : "codepage";
    if (TLIBCFileGetKeyValue(TAVO_INFO_CONF, szKey, szValue, sizeof(szValue), 0) <= 0)
        return -1;
    int cp = TLIBCUnicodeCodePageValueParse(kind, szValue);
    if (cp < 0) {
        // An unknown kind has been recorded by the parser; an unknown name not.
        if (kind >= TAVO_CP_KIND_WIN && kind <= TAVO_CP_KIND_MEDIA)
            TAVO_SETERR(ERR_FORMAT_ERROR);
        return -1;
    }
    *pCodePage = static_cast<TAVO_CODEPAGE>(cp);
    return 0;
}

}  // extern "C"
