// The mail queue's length from the queue tool's summary line.
#include "mail_queue.h"

#include <cerrno>
#include <cstdlib>
#include <string>

#include "core/internal/proc_spawn.h"
#include "core/internal/unique_handles.h"
#include "libpostvane/package.h"
#include "postvane_handler.h"

namespace postvane {

namespace {

// Far longer than a summary line; a longer last line is cut here.
constexpr size_t kLineMax = 4096;

}  // namespace

long QueueCountOfSummary(std::string_view line)
{
    size_t start = 0;
    for (int field = 1; field < 5; ++field) {
        size_t space = line.find(' ', start);
        if (space == std::string_view::npos)
            return 0;
        start = space + 1;
    }
    std::string field(line.substr(start, line.find(' ', start) - start));
    return std::strtol(field.c_str(), nullptr, 10);
}

long GetMailQueueStatus()
{
    std::string prog = PostvanePackage::Root() + "/sbin/postqueue";
    std::string option = "-p";
    char *const argv[] = {prog.data(), option.data(), nullptr};
    tavo::ChildSetup setup{false, nullptr};
    setup.fExecFailureIsError = true;
    tavo::ChildReaping reaping;
    tavo::UniqueFd readEnd;
    pid_t pid = tavo::SpawnWithOutputPipe(prog.c_str(), argv, setup, readEnd);
    if (pid < 0) {
        TAVO_LOGERR("fail to run %s errno=%d/%m", prog.c_str(), errno);
        return -1;
    }
    // Only the last line counts: the listing streams past, whatever its
    // length, and the line being read replaces the one before it.
    std::string last, current;
    bool any = false;
    char buf[4096];
    for (;;) {
        size_t n = tavo::ReadChildOutput(readEnd.Get(), buf, sizeof(buf), false);
        if (n == 0)
            break;
        any = true;
        for (size_t i = 0; i < n; ++i) {
            if (buf[i] == '\n') {
                last.swap(current);
                current.clear();
            } else if (current.size() < kLineMax) {
                current += buf[i];
            }
        }
    }
    readEnd.Reset();
    tavo::CollectChild(pid, true);
    if (!any) {
        TAVO_LOGERR("read queue status fail");
        return -1;
    }
    // An unterminated last line is the last line too.
    if (!current.empty())
        last.swap(current);
    return QueueCountOfSummary(last);
}

}  // namespace postvane
