/* The sandbox's configuration and the caller's side of a run: capture
 * files, the report pipe, the backstop time limit, the result. */
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>

#include "harness/sandbox_internal.h"

namespace tavo::harness {

using namespace internal;

namespace {

// The init kills an overrunning run itself; this much later the caller
// stops waiting for it (assembly and copying back take their time too).
constexpr auto kGrace = std::chrono::seconds(60);

// The same PATH is documented for SetEnv and checked by the tests.
constexpr const char *kDefaultPath = "/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin";

/* An absolute inside path without "..", normalised ("/a//b/" -> "/a/b"). */
std::string InsidePath(std::string_view what, const std::string &inside)
{
    // lexically_normal folds "//" and "." but keeps a trailing slash ("/a//b/" becomes "/a/b/"),
    // so the loop strips it.
    std::string s = fs::path(inside).lexically_normal().string();
    while (s.size() > 1 && s.back() == '/')
        s.pop_back();
    // ".." is searched in the raw input because normalising would fold "/a/../b" into "/b" and
    // hide it.
    bool dotdot = false;
    for (const auto &part : fs::path(inside))
        dotdot = dotdot || part == "..";
    // Besides relative, empty and NUL-holding paths, the root itself is refused: "/", "/." and
    // "//" all normalise to "/".
    if (inside.empty() || inside.front() != '/' || s == "/" || dotdot ||
        inside.find('\0') != std::string::npos)
        throw SandboxError(std::string(what) + ": \"" + inside +
                           "\" is not an absolute path below the root");
    return s;
}

bool Nested(const std::string &a, const std::string &b)
{
    // True when equal or when one lies under the other at a "/" boundary: "/vol" and "/vol/a" are
    // nested, but "/vol" and "/volume" are not.
    return a == b || b.rfind(a + "/", 0) == 0 || a.rfind(b + "/", 0) == 0;
}

// At 3 or above, so that it never collides with the command's 0, 1 and 2.
UniqueFd OpenHigh(const fs::path &p, int flags)
{
    // The mode 0644 applies only when O_CREAT makes the file.
    UniqueFd fd(::open(p.c_str(), flags | O_CLOEXEC, 0644));
    if (!fd)
        ThrowErrno("open " + p.string());
    if (fd.get() < 3) {
        // If the caller has 0, 1 or 2 closed, open can return one of them; the copy is taken at 3
        // or above, and the low descriptor is closed when fd goes out of scope.
        UniqueFd high(::fcntl(fd.get(), F_DUPFD_CLOEXEC, 3));
        if (!high)
            ThrowErrno("dup " + p.string());
        return high;
    }
    return fd;
}

std::string ReadWhole(const fs::path &p, std::streamoff from = 0)
{
    // A missing or unreadable file gives an empty string.
    std::ifstream in(p, std::ios::binary);
    if (!in)
        return {};
    // from lets the syslog be read from the offset it had before a run.
    in.seekg(from);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

std::vector<std::string> Lines(const std::string &text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    // getline drops each newline; a last line without one is still kept, and empty text gives no
    // lines.
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

/* Reads the report pipe to its end; false when the deadline came first. */
bool ReadReport(int fd, std::optional<std::chrono::steady_clock::time_point> deadline,
                std::string &report)
{
    char buf[4096];
    for (;;) {
        // -1 makes poll wait without limit when there is no deadline.
        int wait = -1;
        if (deadline) {
            // Rounding up keeps 0.4 ms left from becoming a 0 ms poll that would spin.
            auto left = std::chrono::ceil<std::chrono::milliseconds>(
                            *deadline - std::chrono::steady_clock::now())
                            .count();
            if (left <= 0)
                return false;
            // Capped at 60 s so that the value fits an int; the loop re-checks the deadline after
            // each wait.
            wait = static_cast<int>(std::min<long long>(left, 60000));
        }
        struct pollfd p = {fd, POLLIN, 0};
        int n = ::poll(&p, 1, wait);
        if (n < 0 && errno != EINTR)
            ThrowErrno("poll the sandbox's report");
        // A poll timeout or EINTR loops back, so the deadline is re-checked before the next wait.
        if (n <= 0)
            continue;
        ssize_t got = ::read(fd, buf, sizeof buf);
        if (got < 0 && errno == EINTR)
            continue;
        // End of file means every write end is closed, i.e. the supervisor and what it started are
        // done; a read error also ends the loop.
        if (got <= 0)
            return true;
        report.append(buf, static_cast<size_t>(got));
    }
}

}  // namespace

Sandbox::Sandbox(std::filesystem::path fixture, std::filesystem::path binDir)
{
    std::error_code ec;
    // canonical fails on a missing path, and a file that is not a folder is refused too.
    config_.fixture = fs::canonical(fixture, ec);
    if (ec || !fs::is_directory(config_.fixture))
        throw SandboxError("fixture folder " + fixture.string() + ": " +
                           (ec ? ec.message() : "not a folder"));
    if (!binDir.empty()) {
        config_.binDir = fs::canonical(binDir, ec);
        if (ec)
            throw SandboxError("programs folder " + binDir.string() + ": " + ec.message());
    }
}

void Sandbox::AddVolume(std::string inside, VolumeOptions options)
{
    inside = InsidePath("volume", inside);
    // Each new volume is checked against every earlier one, so no two volumes may nest.
    for (const auto &v : config_.volumes)
        if (Nested(v.inside, inside))
            throw SandboxError("volume " + inside + " overlaps volume " + v.inside);
    config_.volumes.push_back({std::move(inside), std::move(options)});
}

void Sandbox::AddDevice(std::string inside, std::filesystem::path host)
{
    // Marked as a device bind and writable; unlike volumes, binds get no overlap check.
    config_.binds.push_back({fs::absolute(host), InsidePath("device", inside), false, true});
}

void Sandbox::SetKernelFile(std::string name, std::string content)
{
    // The name must be one plain component; setting the same name again replaces its content.
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos)
        throw SandboxError("kernel file \"" + name + "\" is not a plain file name");
    config_.kernelFiles[std::move(name)] = std::move(content);
}

void Sandbox::SetInitrd(bool on) { config_.initrd = on; }

void Sandbox::BindHost(std::filesystem::path host, std::string inside, bool readOnly)
{
    config_.binds.push_back({fs::absolute(host), InsidePath("bind", inside), readOnly, false});
}

void Sandbox::UsePrivateNetwork() { config_.privateNetwork = true; }

void Sandbox::AddInterface(std::string name, InterfaceOptions options)
{
    // Kernel names fit 15 characters; a veth gets 10 because its peer adds "-peer" (5). For
    // example, "eth0" is allowed, while an 11-character veth name is refused.
    const size_t longest = options.kind == InterfaceOptions::Kind::Veth ? 10 : 15;
    bool bad = name.empty() || name.size() > longest || name == "lo" ||
               name.find_first_of("/: \t\n") != std::string::npos;
    for (const auto &i : config_.interfaces)
        bad = bad || i.name == name;
    if (bad)
        throw SandboxError("interface name \"" + name + "\" cannot be used");
    // Any added interface turns on the private network.
    config_.privateNetwork = true;
    config_.interfaces.push_back({std::move(name), options});
}

void Sandbox::SetEnv(std::string name, std::string value)
{
    // The name is later joined as "NAME=value", so an '=' in it would move the split.
    if (name.empty() || name.find('=') != std::string::npos)
        throw SandboxError("environment variable name \"" + name + "\" is not valid");
    config_.env[std::move(name)] = std::move(value);
}

std::filesystem::path Sandbox::SyslogPath() const
{
    return LayoutOf(config_).meta / "syslog.log";
}

std::vector<std::string> Sandbox::SyslogLines() const
{
    return Lines(ReadWhole(SyslogPath()));
}

Result Sandbox::Run(std::vector<std::string> argv, const RunOptions &options)
{
    // An empty argv[0] is refused like an empty argv.
    if (argv.empty() || argv[0].empty())
        throw SandboxError("Run: no command given");
    return Launch(&argv, nullptr, options);
}

Result Sandbox::Call(std::function<int()> fn, const RunOptions &options)
{
    if (!fn)
        throw SandboxError("Call: no function given");
    return Launch(nullptr, &fn, options);
}

Result Sandbox::Launch(const std::vector<std::string> *argv, const std::function<int()> *fn,
                       const RunOptions &options)
{
    const Layout layout = LayoutOf(config_);
    std::error_code ec;
    // F/.sandbox holds the capture files and syslog and must exist before they are opened.
    fs::create_directories(layout.meta, ec);
    if (ec)
        throw SandboxError("create " + layout.meta.string() + ": " + ec.message());

    Job job;
    job.config = &config_;
    job.layout = layout;
    job.argv = argv;
    job.fn = fn;
    job.cwd = options.cwd.empty() ? "/" : options.cwd;
    if (job.cwd.front() != '/')
        throw SandboxError("working folder \"" + job.cwd + "\" is not an absolute path");
    // The count is truncated to milliseconds; 0 means no limit.
    job.timeoutMs = static_cast<long>(options.timeout.count());

    // Precedence, lowest first: defaults, TERM (passthrough only), the sandbox's SetEnv, then the
    // run's env. For example, BOTH=box is replaced by BOTH=run.
    std::map<std::string, std::string> env = {{"PATH", kDefaultPath}, {"HOME", "/"}};
    if (const char *term = std::getenv("TERM"); term && options.passthrough)
        env["TERM"] = term;
    for (const auto &[k, v] : config_.env)
        env[k] = v;
    for (const auto &[k, v] : options.env)
        env[k] = v;
    // The map keeps the names unique and sorted, so job.env is sorted by name.
    for (const auto &[k, v] : env)
        job.env.push_back(k + "=" + v);

    UniqueFd in, out, err;
    if (!options.passthrough) {
        if (options.stdinText) {
            fs::path p = layout.meta / "stdin";
            // The text goes to a file that is reopened read-only, so the command reads it from the
            // start; the writing descriptor closes at the end of this block.
            UniqueFd w = OpenHigh(p, O_WRONLY | O_CREAT | O_TRUNC);
            if (!WriteAll(w.get(), *options.stdinText))
                ThrowErrno("write " + p.string());
            in = OpenHigh(p, O_RDONLY);
        } else {
            in = OpenHigh("/dev/null", O_RDONLY);
        }
        // O_TRUNC makes these files hold only the last run's output.
        out = OpenHigh(layout.meta / "stdout", O_WRONLY | O_CREAT | O_TRUNC);
        err = OpenHigh(layout.meta / "stderr", O_WRONLY | O_CREAT | O_TRUNC);
    }
    // The child leads the terminal only when the caller's group is in the foreground of the
    // inherited stdin.
    job.takeTerminal = options.passthrough && ::isatty(STDIN_FILENO) &&
                       ::tcgetpgrp(STDIN_FILENO) == ::getpgrp();
    // With passthrough these UniqueFds stay empty, so -1 means the streams are inherited.
    job.stdinFd = in.get();
    job.stdoutFd = out.get();
    job.stderrFd = err.get();

    std::error_code sizeEc;
    // The syslog's size before the run is its start offset for this run's lines; a missing file
    // starts at 0.
    const auto syslogSize = fs::file_size(SyslogPath(), sizeEc);
    const auto syslogStart = sizeEc ? std::streamoff(0) : static_cast<std::streamoff>(syslogSize);
    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0)
        ThrowErrno("pipe");
    UniqueFd reportRead(pipeFds[0]), reportWrite(pipeFds[1]);
    job.reportFd = reportWrite.get();

    // Buffered output would otherwise be written again by the children.
    std::cout.flush();
    std::cerr.flush();
    // fflush(nullptr) flushes every C stdio output stream.
    std::fflush(nullptr);
    const pid_t caller = ::getpid();
    const pid_t supervisor = ::fork();
    if (supervisor < 0)
        ThrowErrno("fork the sandbox's supervisor");
    // The child drops its read end; SupervisorMain never returns.
    if (supervisor == 0) {
        ::close(reportRead.get());
        SupervisorMain(job, caller);
    }
    // The parent's copy of the write end must close, or ReadReport would never see end of file;
    // the capture descriptors now belong to the child only.
    reportWrite.reset();
    in.reset();
    out.reset();
    err.reset();

    std::optional<std::chrono::steady_clock::time_point> deadline;
    // Without a limit there is no deadline, and the caller waits for the report indefinitely.
    if (options.timeout.count() > 0)
        deadline = std::chrono::steady_clock::now() + options.timeout + kGrace;
    std::string report;
    bool ended = ReadReport(reportRead.get(), deadline, report);
    if (!ended)
        ::kill(supervisor, SIGKILL);
    int wstatus = 0;
    // waitpid is retried on EINTR so the supervisor is always reaped before returning or throwing.
    while (::waitpid(supervisor, &wstatus, 0) < 0 && errno == EINTR) {
    }
    if (job.takeTerminal) {
        // tcsetpgrp from a background group would send SIGTTOU and stop the caller, so the signal
        // is ignored for the call.
        auto previous = ::signal(SIGTTOU, SIG_IGN);
        ::tcsetpgrp(STDIN_FILENO, ::getpgrp());
        ::signal(SIGTTOU, previous);
    }
    if (!ended)
        throw SandboxError("the run did not end within its time limit and " +
                           std::to_string(kGrace.count()) + " s more; killed it");

    Result result;
    bool haveResult = false;
    std::string errors;
    // Error lines are joined with "; " and take priority over any result line.
    for (const auto &line : Lines(report)) {
        if (line.rfind("E ", 0) == 0) {
            errors += errors.empty() ? "" : "; ";
            errors += line.substr(2);
        } else if (line.rfind("R ", 0) == 0) {
            int timedOut = 0;
            // "R 137 1" gives status 137 and timedOut true; if several R lines come, the last one
            // wins.
            haveResult = std::sscanf(line.c_str() + 2, "%d %d", &result.status, &timedOut) == 2;
            result.timedOut = timedOut != 0;
        }
    }
    if (!errors.empty())
        throw SandboxError(errors);
    if (!haveResult)
        throw SandboxError("the run ended without a result (supervisor status " +
                           std::to_string(WIFEXITED(wstatus) ? WEXITSTATUS(wstatus)
                                                             : 128 + WTERMSIG(wstatus)) +
                           ")");
    if (!options.passthrough) {
        // Output is read only when it was captured, so passthrough leaves out and err empty.
        result.out = ReadWhole(layout.meta / "stdout");
        result.err = ReadWhole(layout.meta / "stderr");
    }
    // Only the lines appended after syslogStart belong to this run.
    result.syslog = Lines(ReadWhole(SyslogPath(), syslogStart));
    return result;
}

}  // namespace tavo::harness
