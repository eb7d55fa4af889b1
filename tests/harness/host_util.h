// Helpers for tests that work on the host itself, outside the appliance
// sandbox: a private scratch folder, whole files, a command's output,
// child processes, and waiting for a condition.
#ifndef TAVO_HARNESS_HOST_UTIL_H
#define TAVO_HARNESS_HOST_UTIL_H

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace tavo_test {

// A private scratch folder; removed with everything in it at scope exit.
// Path() is empty when it could not be made.
class TempDir {
public:
    TempDir()
    {
        std::string tmpl = (std::filesystem::temp_directory_path() / "tavo-test.XXXXXX").string();
        path_ = mkdtemp(tmpl.data()) ? tmpl : std::string();
    }
    ~TempDir()
    {
        std::error_code ec;
        if (!path_.empty())
            std::filesystem::remove_all(path_, ec);
    }
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;

    const std::filesystem::path &Path() const { return path_; }
    std::string operator/(const std::string &name) const { return (path_ / name).string(); }

private:
    std::filesystem::path path_;
};

inline std::string ReadFile(const std::filesystem::path &p)
{
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

inline void WriteFile(const std::filesystem::path &p, const std::string &text)
{
    std::ofstream(p, std::ios::binary) << text;
}

// The pieces of text between the separators (one more than there are).
inline std::vector<std::string> SplitText(const std::string &text, char sep)
{
    std::vector<std::string> pieces;
    size_t from = 0;
    for (size_t at; (at = text.find(sep, from)) != std::string::npos; from = at + 1)
        pieces.push_back(text.substr(from, at - from));
    pieces.push_back(text.substr(from));
    return pieces;
}

// Standard output of a shell command line; *pStatus (when given) gets what
// pclose() returned, -1 when the command could not be started.
inline std::string CommandOutput(const std::string &cmd, int *pStatus = nullptr)
{
    std::string out;
    int status = -1;
    if (FILE *p = popen(cmd.c_str(), "r")) {
        char buf[4096];
        size_t n;
        while ((n = fread(buf, 1, sizeof(buf), p)) > 0)
            out.append(buf, n);
        status = pclose(p);
    }
    if (pStatus)
        *pStatus = status;
    return out;
}

// Waits for a child: its exit status, 128 + signal when killed, -1 when
// there is no such child to wait for.
inline int WaitExitStatus(pid_t pid)
{
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR)
            return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Runs fn in a forked child that exits with fn's result; what
// WaitExitStatus says of it (-1 also when the fork fails). The child never
// returns into the test, so its failures must show in that result.
inline int ExitStatusInChild(const std::function<int()> &fn)
{
    pid_t pid = fork();
    if (pid == 0)
        _exit(fn());
    return pid < 0 ? -1 : WaitExitStatus(pid);
}

// Today's day number in local time, as the shadow file counts expiry days.
inline long LocalDayNumber()
{
    std::time_t now = std::time(nullptr);
    struct tm tm {};
    localtime_r(&now, &tm);
    return static_cast<long>((now + tm.tm_gmtoff) / 86400);
}

// Polls cond every 20 ms for at most `limit`; its last value.
template <class Cond>
bool WaitFor(Cond cond, std::chrono::milliseconds limit = std::chrono::seconds(10))
{
    auto end = std::chrono::steady_clock::now() + limit;
    while (!cond()) {
        if (std::chrono::steady_clock::now() >= end)
            return cond();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

}  // namespace tavo_test

#endif
