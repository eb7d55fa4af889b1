// Finding processes by name and signalling them.
//
// A process's listing line is its pid and its command line, read from
// /proc; no shell or helper program is involved, so a name can never
// change what is run.
#include "tavo/proc.h"

#include <dirent.h>
#include <errno.h>
#include <signal.h>
#include <unistd.h>

#include <charconv>
#include <cstdio>
#include <functional>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "internal/unique_handles.h"
#include "tavo/log.h"

namespace {

constexpr int kKillCapacity = 256;

bool ReadWholeFile(const std::string &path, std::string &out)
{
    tavo::FileStream fp(fopen(path.c_str(), "re"));
    if (!fp)
        return false;
    out.clear();
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof(buf), fp.get())) > 0)
        out.append(buf, n);
    return !ferror(fp.get());
}

// "<pid> <arguments joined by blanks>", or "<pid> [name]" when the
// command line is empty (kernel threads, zombies). False when the process
// went away meanwhile.
bool ListingLine(std::string_view pid, std::string &line)
{
    std::string dir = "/proc/";
    dir.append(pid);
    std::string cmd;
    if (!ReadWholeFile(dir + "/cmdline", cmd))
        return false;
    while (!cmd.empty() && cmd.back() == '\0')
        cmd.pop_back();
    for (char &c : cmd)
        if (c == '\0')
            c = ' ';
    if (cmd.empty()) {
        std::string stat;
        if (!ReadWholeFile(dir + "/stat", stat))
            return false;
        // The name may itself hold blanks and parentheses: it runs from
        // the first "(" to the last ")".
        size_t open = stat.find('(');
        size_t close = stat.rfind(')');
        if (open == std::string::npos || close == std::string::npos || close < open)
            return false;
        cmd = "[" + stat.substr(open + 1, close - open - 1) + "]";
    }
    line.assign(pid);
    line += ' ';
    line += cmd;
    return true;
}

// Calls fn(pid) for every process except the caller whose listing line
// contains szName, until fn returns false. False when /proc cannot be read.
bool ForEachMatch(const char *szName, const std::function<bool(pid_t)> &fn)
{
    tavo::DirStream dir(opendir("/proc"));
    if (!dir)
        return false;
    const pid_t self = getpid();
    std::string line;
    while (struct dirent *ent = readdir(dir.get())) {
        std::string_view name(ent->d_name);
        pid_t pid = 0;
        auto [end, ec] = std::from_chars(name.data(), name.data() + name.size(), pid);
        if (ec != std::errc() || end != name.data() + name.size() || pid <= 0 || pid == self)
            continue;
        if (!ListingLine(name, line) || line.find(szName) == std::string::npos)
            continue;
        if (!fn(pid))
            return true;
    }
    return true;
}

}  // namespace

extern "C" {

int TLIBCProcPs(const char *szName, pid_t *rgPid, int cPid)
{
    if (TAVO_BAD_ARG_QUIET(szName && (rgPid || cPid <= 0)))
        return -1;
    try {
        int count = 0;
        bool ok = ForEachMatch(szName, [&](pid_t pid) {
            if (count < cPid)
                rgPid[count] = pid;
            ++count;
            return true;
        });
        if (!ok) {
            TAVO_LOGERR("Failed to read /proc, errno=%m");
            TAVO_SETERR(ERR_READ_FAILED);
            return -1;
        }
        return count;
    } catch (const std::bad_alloc &) {
        TAVO_SETERR(ERR_OUT_OF_MEMORY);
        return -1;
    }
}

int TLIBCProcIsProcAlive(const char *szName)
{
    return TLIBCProcPs(szName, nullptr, 0) > 0 ? 1 : 0;
}

int TLIBCProcKill(const char *szName, int fForce)
{
    try {
        std::vector<pid_t> pids(kKillCapacity);
        int found = TLIBCProcPs(szName, pids.data(), kKillCapacity);
        if (found < 0)
            return -1;
        int sig = fForce ? SIGKILL : SIGTERM;
        for (int i = 0; i < found && i < kKillCapacity; ++i)
            if (pids[i] > 0)
                kill(pids[i], sig);
        if (!fForce)
            usleep(100 * 1000);

        int left = TLIBCProcPs(szName, pids.data(), kKillCapacity);
        if (left < 0)
            return -1;
        for (int i = 0; i < left && i < kKillCapacity; ++i)
            if (pids[i] > 0)
                kill(pids[i], SIGKILL);
        return found;
    } catch (const std::bad_alloc &) {
        TAVO_SETERR(ERR_OUT_OF_MEMORY);
        return -1;
    }
}

int TLIBCProcIsRunning(const char *szName)
{
    if (!szName)
        return 0;
    try {
        bool found = false;
        ForEachMatch(szName, [&](pid_t) {
            found = true;
            return false;
        });
        return found ? 1 : 0;
    } catch (const std::bad_alloc &) {
        TAVO_SETERR(ERR_OUT_OF_MEMORY);
        return 0;
    }
}

int TLIBCProcIsAlive(pid_t pid)
{
    // 0 and negative pids address process groups, never one process.
    if (pid <= 0)
        return 0;
    return kill(pid, 0) == 0 || errno == EPERM ? 1 : 0;
}

}  // extern "C"
