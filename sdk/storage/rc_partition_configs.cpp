// Start, size and type of a disk partition, as the partition tool lists them.
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/internal/proc_spawn.h"
#include "core/internal/unique_handles.h"
#include "tavo/log.h"
#include "tavo/storage.h"

namespace {

// Runs the partition tool without a shell and returns its standard output.
bool ListPartitions(const std::string &disk, std::string &out)
{
    // These columns make each row Device, Start, End, Sectors, Id, the order read further down.
    const char *argv[] = {"/sbin/sfdisk", "-l", "-o", "Device,Start,End,Sectors,Id", disk.c_str(), nullptr};
    tavo::UniqueFd readEnd;
    pid_t pid = tavo::SpawnWithOutputPipe(argv[0], const_cast<char *const *>(argv), {false, nullptr}, readEnd);
    if (pid < 0)
        return false;
    char buf[4096];
    ssize_t n;
    // Reads are retried on EINTR; end of output or any other read error stops the loop.
    while ((n = read(readEnd.Get(), buf, sizeof(buf))) > 0 || (n < 0 && errno == EINTR))
        if (n > 0)
            out.append(buf, static_cast<size_t>(n));
    // The read end is closed before waiting, so a child still writing gets no reader instead of
    // blocking forever.
    readEnd.Reset();
    // A nonzero exit status of the tool is not checked; the output then just holds no matching
    // row.
    tavo::CollectChild(pid, true);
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
    // Returns the partition's sector count, or -1 for bad arguments, a failed spawn, no matching
    // row or a row with fewer than five fields.
    if (!szDisk || !*szDisk || iPart <= 0 || !pStart || !pType)
        return -1;
    std::string disk = strncmp(szDisk, "/dev/", 5) == 0 ? szDisk : std::string("/dev/") + szDisk;
    std::string out;
    if (!ListPartitions(disk, out))
        return -1;
    const std::string num = std::to_string(iPart);
    // Both forms of partition name are tried: "/dev/sda" gives "/dev/sda1", "/dev/nvme0n1" gives
    // "/dev/nvme0n1p1".
    const std::string names[] = {disk + num, disk + "p" + num};
    size_t pos = 0;
    while (pos < out.size()) {
        size_t end = out.find('\n', pos);
        if (end == std::string::npos)
            end = out.size();
        std::vector<std::string> f = Fields(out.substr(pos, end - pos));
        pos = end + 1;
        // Header and other lines fail the name test and are skipped.
        if (f.empty() || (f[0] != names[0] && f[0] != names[1]))
            continue;
        if (f.size() < 5)
            return -1;
        *pStart = strtoull(f[1].c_str(), nullptr, 10);
        *pType = static_cast<int>(strtol(f[4].c_str(), nullptr, 16));
        // For the row "/dev/sda1 2048 1050623 1048576 83" the start is 2048, the type 0x83 (131)
        // and the result 1048576.
        return strtoll(f[3].c_str(), nullptr, 10);
    }
    return -1;
}
