// Start, size and type of a disk partition, as the partition tool lists them.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tavo/log.h"
#include "tavo/storage.h"

namespace {

// Runs the partition tool without a shell and returns its standard output.
bool ListPartitions(const std::string &disk, std::string &out)
{
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0)
        return false;
    pid_t pid = fork();
    if (pid < 0) {
        close(fds[0]);
        close(fds[1]);
        return false;
    }
    if (pid == 0) {
        dup2(fds[1], STDOUT_FILENO);
        int null = open("/dev/null", O_WRONLY);
        if (null >= 0)
            dup2(null, STDERR_FILENO);
        execl("/sbin/sfdisk", "/sbin/sfdisk", "-l", "-o", "Device,Start,End,Sectors,Id",
              disk.c_str(), static_cast<char *>(nullptr));
        _exit(127);
    }
    close(fds[1]);
    char buf[4096];
    ssize_t n;
    while ((n = read(fds[0], buf, sizeof(buf))) > 0 || (n < 0 && errno == EINTR))
        if (n > 0)
            out.append(buf, static_cast<size_t>(n));
    close(fds[0]);
    int status;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return true;
}

std::vector<std::string> Fields(const std::string &line)
{
    std::vector<std::string> fields;
    size_t pos = 0;
    while ((pos = line.find_first_not_of(" \t", pos)) != std::string::npos) {
        size_t end = line.find_first_of(" \t", pos);
        fields.push_back(line.substr(pos, end - pos));
        pos = end;
    }
    return fields;
}

}  // namespace

// The partition's row holds: device, start, end, sectors, type (hex).
int64_t RCPartitionConfigs(int iPart, const char *szDisk, uint64_t *pStart, int *pType)
{
    if (!szDisk || !*szDisk || iPart <= 0 || !pStart || !pType)
        return -1;
    std::string disk = strncmp(szDisk, "/dev/", 5) == 0 ? szDisk : std::string("/dev/") + szDisk;
    std::string out;
    if (!ListPartitions(disk, out))
        return -1;
    const std::string num = std::to_string(iPart);
    const std::string names[] = {disk + num, disk + "p" + num};
    size_t pos = 0;
    while (pos < out.size()) {
        size_t end = out.find('\n', pos);
        if (end == std::string::npos)
            end = out.size();
        std::vector<std::string> f = Fields(out.substr(pos, end - pos));
        pos = end + 1;
        if (f.empty() || (f[0] != names[0] && f[0] != names[1]))
            continue;
        if (f.size() < 5)
            return -1;
        *pStart = strtoull(f[1].c_str(), nullptr, 10);
        *pType = static_cast<int>(strtol(f[4].c_str(), nullptr, 16));
        return strtoll(f[3].c_str(), nullptr, 10);
    }
    return -1;
}
