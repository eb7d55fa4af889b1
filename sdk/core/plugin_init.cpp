// Collecting the plug-ins of an event, and letting go of them.
#include "tavo/plugin.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cctype>
#include <charconv>
#include <climits>
#include <chrono>
#include <cstring>
#include <new>
#include <string>
#include <string_view>

#include "core/internal/api_guard.h"
#include "core/internal/err_state.h"
#include "core/internal/plugin_time_limit.h"
#include "core/internal/proc_spawn.h"
#include "core/internal/sz_container.h"
#include "core/internal/unique_handles.h"
#include "tavo/fileutil.h"
#include "tavo/log.h"
#include "tavo/str.h"

namespace {

struct ModuleVersion {
    const char *szName;
    int major;
    int minor;
};

// The interface version each module's plug-ins must support.
constexpr ModuleVersion kModules[] = {
    {"share", 2, 0}, {"user", 1, 0}, {"service", 1, 0}, {"net", 1, 0}, {"group", 1, 0},
};

constexpr const char *kPluginDirs[] = {"/usr/libexec/", "/usr/local/libexec/"};
constexpr size_t kMaxPath = 4096;
constexpr int kInitialSize = 1024;

// A version answer is one short line; anything longer is not one.
constexpr size_t kMaxProbeLine = 128;

using Clock = std::chrono::steady_clock;

const ModuleVersion *FindModule(const char *szModule)
{
    for (const ModuleVersion &m : kModules) {
        if (strcmp(m.szName, szModule) == 0)
            return &m;
    }
    return nullptr;
}

int MsLeft(Clock::time_point deadline)
{
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

// Reads from fd up to the first newline (not kept), at most kMaxProbeLine
// bytes, until end of output or the deadline. False with the error state
// set when nothing usable came.
bool ReadFirstLine(int fd, Clock::time_point deadline, std::string &line)
{
    char buf[kMaxProbeLine + 1];
    size_t cb = 0;
    for (;;) {
        if (void *nl = memchr(buf, '\n', cb)) {
            line.assign(buf, static_cast<size_t>(static_cast<char *>(nl) - buf));
            return true;
        }
        if (cb > kMaxProbeLine) {
            TAVO_SETERR(ERR_FORMAT_ERROR);
            return false;
        }
        struct pollfd pfd = {fd, POLLIN, 0};
        int n = poll(&pfd, 1, MsLeft(deadline));
        if (n < 0 && errno == EINTR)
            continue;
        if (n == 0) {
            TAVO_SETERR(ERR_TIMER_EXPIRED);
            return false;
        }
        ssize_t got = n > 0 ? read(fd, buf + cb, sizeof(buf) - cb) : -1;
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            TAVO_SETERR(ERR_READ_FAILED);
            return false;
        }
        if (got == 0) {
            if (cb == 0) {
                TAVO_SETERR(ERR_READ_FAILED);
                return false;
            }
            line.assign(buf, cb);
            return true;
        }
        cb += static_cast<size_t>(got);
    }
}

// Waits for the probe until the deadline; one that is still running then
// is killed together with whatever it started.
void EndProbe(pid_t pid, Clock::time_point deadline)
{
    for (;;) {
        if (tavo::CollectChild(pid, false) != tavo::kChildStillRunning)
            return;
        if (MsLeft(deadline) == 0)
            break;
        poll(nullptr, 0, 10);
    }
    kill(-pid, SIGKILL);
    kill(pid, SIGKILL);
    tavo::CollectChild(pid, true);
}

// Runs the program with "--sdk-mod-ver", without a shell, and returns the
// first line of what it prints. False with the error state set:
// ERR_FILE_NOT_FOUND, ERR_OPEN_FAILED (not started), ERR_READ_FAILED
// (printed nothing), ERR_TIMER_EXPIRED, ERR_FORMAT_ERROR (line too long).
bool ProbeVersionLine(const char *szPath, std::string &line)
{
    if (!TLIBCFileExist(szPath)) {
        TAVO_SETERR(ERR_FILE_NOT_FOUND);
        return false;
    }
    const char *argv[] = {szPath, "--sdk-mod-ver", nullptr};
    tavo::UniqueFd readEnd;
    tavo::ChildReaping reaping;
    // Its own session, so that it can be stopped with what it started.
    pid_t pid = tavo::SpawnWithOutputPipe(szPath, const_cast<char *const *>(argv), {true, nullptr}, readEnd);
    if (pid < 0) {
        TAVO_SETERR(ERR_OPEN_FAILED);
        return false;
    }
    const Clock::time_point deadline =
        Clock::now() + std::chrono::seconds(tavo::kPluginTimeLimitSec);
    bool fRead = ReadFirstLine(readEnd.Get(), deadline, line);
    readEnd.Reset();
    EndProbe(pid, deadline);
    return fRead;
}

// One "%d" conversion: blanks, an optional sign, decimal digits; a number
// out of range is no number. Advances p past what it read.
bool ReadDecimal(const char *&p, int *pOut)
{
    while (std::isspace(static_cast<unsigned char>(*p)))
        ++p;
    bool negative = *p == '-';
    if (*p == '-' || *p == '+')
        ++p;
    const char *digits = p;
    while (std::isdigit(static_cast<unsigned char>(*p)))
        ++p;
    long long value = 0;
    auto [end, ec] = std::from_chars(digits, p, value);
    if (digits == p || ec != std::errc() || end != p)
        return false;
    value = negative ? -value : value;
    if (value < INT_MIN || value > INT_MAX)
        return false;
    *pOut = static_cast<int>(value);
    return true;
}

// The version as "%d.%d" reads it: a number, ".", a number; whatever
// follows ("1.0.2", "1.0 beta") is not looked at.
bool ParseVersion(const std::string &line, int *pMajor, int *pMinor)
{
    const char *p = line.c_str();
    if (!ReadDecimal(p, pMajor) || *p != '.')
        return false;
    ++p;
    return ReadDecimal(p, pMinor);
}

bool IsAcceptedPlugin(const char *szPath, const ModuleVersion &module)
{
    std::string line;
    if (!ProbeVersionLine(szPath, line))
        return false;
    int major = 0, minor = 0;
    if (!ParseVersion(line, &major, &minor))
        return false;
    return major == module.major && minor <= module.minor;
}

// Appends the accepted plug-ins of one folder, in listing order.
bool CollectFolder(const std::string &dir, const ModuleVersion &module, TLIBPLUGIN *pPlugin)
{
    if (TLIBCFileCheckDir(dir.c_str()) != 1)
        return true;
    tavo::SzListPtr names(TLIBCSzListAlloc(kInitialSize));
    if (!names)
        return false;
    int n = tavo::WithAddress(names, [&](PTLIBSZLIST *ppNames) {
        return TLIBCFileEnumDir(dir.c_str(), nullptr, ppNames, TLIB_ENUM_FILE);
    });
    if (n < 0) {
        TAVO_LOGERR("Plugin file enum fail!:%s[0x%04X %s:%d]", dir.c_str(), TLIBCErrGet(),
                    tavo::ErrFileText(), TLIBCErrGetLine());
        return false;
    }
    std::string path;
    for (int i = 0; i < n; i++) {
        path.assign(dir).append("/").append(TLIBCSzListGet(names.get(), i));
        if (path.size() >= kMaxPath || !IsAcceptedPlugin(path.c_str(), module))
            continue;
        if (TLIBCSzListPush(&pPlugin->pPluginList, path.c_str()) < 0)
            return false;
    }
    return true;
}

bool Collect(const char *szModule, const char *szEvent, TLIBPLUGIN *pPlugin)
{
    if (!szModule || !szEvent) {
        TAVO_SETERR(ERR_BAD_PARAMETERS);
        return false;
    }
    pPlugin->pPluginList = TLIBCSzListAlloc(kInitialSize);
    pPlugin->pArgHash = TLIBCSzHashAlloc(kInitialSize);
    if (!pPlugin->pPluginList || !pPlugin->pArgHash) {
        TAVO_SETERR(ERR_NOT_ENOUGH_MEMORY);
        return false;
    }
    const ModuleVersion *pModule = FindModule(szModule);
    if (!pModule) {
        TAVO_SETERR(ERR_BAD_PARAMETERS);
        return false;
    }
    for (const char *szBase : kPluginDirs) {
        std::string dir = std::string(szBase) + szEvent;
        if (dir.size() >= kMaxPath) {
            TAVO_SETERR(ERR_BAD_PARAMETERS);
            return false;
        }
        if (!CollectFolder(dir, *pModule, pPlugin))
            return false;
    }
    return true;
}

void Release(TLIBPLUGIN *pPlugin)
{
    TLIBCSzListFree(pPlugin->pPluginList);
    TLIBCSzHashFree(pPlugin->pArgHash);
    memset(pPlugin, 0, sizeof(*pPlugin));
}

}  // namespace

extern "C" {

int TLIBPluginInit(const char *szModule, const char *szEvent, PTLIBPLUGIN pPlugin)
{
    tavo::ErrStateKeeper keep;
    if (TAVO_BAD_ARG(TAVO_NULL != pPlugin))
        return -1;
    memset(pPlugin, 0, sizeof(*pPlugin));
    if (!tavo::CallNoThrow(false, [&] { return Collect(szModule, szEvent, pPlugin); })) {
        TAVO_LOGERR("Plugin init Failed (module %s envent %s) [0x%04X %s:%d]",
                    szModule ? szModule : "(null)", szEvent ? szEvent : "(null)", TLIBCErrGet(),
                    tavo::ErrFileText(), TLIBCErrGetLine());
        Release(pPlugin);
        return -1;
    }
    pPlugin->fInitialized = 1;
    return 0;
}

int TLIBPluginExit(PTLIBPLUGIN pPlugin)
{
    tavo::ErrStateKeeper keep;
    if (TAVO_BAD_ARG(TAVO_NULL != pPlugin))
        return -1;
    Release(pPlugin);
    return 0;
}

}  // extern "C"
