/* The processes of one run:
 *   caller -> supervisor (enters new mount + PID namespaces, and a network
 *             namespace when asked, which it fills; waits)
 *          -> init, PID 1 of the run (assembles the root, catches syslog,
 *             starts the command, enforces the time limit, reaps, copies
 *             tmpfs volumes back, reports)
 *          -> command (chroot, then exec or the caller's function).
 * Each dies with its parent (PR_SET_PDEATHSIG), and every process of the
 * PID namespace dies with its init, so nothing outlives a run. */
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <syslog.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <iostream>

#include "harness/sandbox_internal.h"

extern char **environ;

namespace tavo::harness::internal {

namespace {

void Report(int fd, char kind, std::string_view text)
{
    std::string line(1, kind);
    line += ' ';
    for (char c : text)
        line += c == '\n' ? ' ' : c;
    line += '\n';
    WriteAll(fd, line);
}

[[noreturn]] void Fail(const Job &job, const std::string &what)
{
    Report(job.reportFd, 'E', what);
    ::_exit(125);
}

// Only ever as PID 1 of the run's own PID namespace: kill(-1) then
// reaches that namespace's processes and nothing else.
void KillTheRest()
{
    if (::getpid() == 1)
        ::kill(-1, SIGKILL);
}

int StatusOf(int wstatus)
{
    if (WIFEXITED(wstatus))
        return WEXITSTATUS(wstatus);
    if (WIFSIGNALED(wstatus))
        return 128 + WTERMSIG(wstatus);
    return 125;
}

UniqueFd BindSyslogSocket(const fs::path &dev)
{
    UniqueFd sock(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!sock)
        ThrowErrno("syslog socket");
    // Room for bursts; senders block when it is full, so nothing is lost either way.
    int size = 4 << 20;
    ::setsockopt(sock.get(), SOL_SOCKET, SO_RCVBUFFORCE, &size, sizeof size);
    // Bound by its relative name: the full path may not fit in sun_path.
    if (::chdir(dev.c_str()) != 0)
        ThrowErrno("chdir " + dev.string());
    struct sockaddr_un addr {};
    addr.sun_family = AF_UNIX;
    std::strcpy(addr.sun_path, "log");
    if (::bind(sock.get(), reinterpret_cast<struct sockaddr *>(&addr), sizeof addr) != 0)
        ThrowErrno("bind the syslog socket /dev/log");
    if (::chmod("log", 0666) != 0 || ::chdir("/") != 0)
        ThrowErrno("set up the syslog socket /dev/log");
    return sock;
}

void DrainSyslog(int sock, int out)
{
    static std::vector<char> buf(256 * 1024);
    for (;;) {
        ssize_t n = ::recv(sock, buf.data(), buf.size(), MSG_DONTWAIT);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return;
        std::string line = FormatSyslogLine(std::string_view(buf.data(), static_cast<size_t>(n)));
        line += '\n';
        WriteAll(out, line);
    }
}

[[noreturn]] void CommandMain(const Job &job, std::initializer_list<int> initFds)
{
    if (job.takeTerminal) {
        // Its own foreground process group, so that an interactive shell
        // gets job control; the caller takes the terminal back afterwards.
        ::signal(SIGTTOU, SIG_IGN);
        ::setpgid(0, 0);
        ::tcsetpgrp(STDIN_FILENO, ::getpgrp());
    }
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    for (int sig = 1; sig < NSIG; sig++)
        if (sig != SIGKILL && sig != SIGSTOP)
            ::signal(sig, SIG_DFL);
    for (int fd : initFds)
        ::close(fd);
    const int wanted[3] = {job.stdinFd, job.stdoutFd, job.stderrFd};
    for (int i = 0; i < 3; i++)
        if (wanted[i] >= 0 && ::dup2(wanted[i], i) < 0)
            Fail(job, "redirect descriptor " + std::to_string(i) + ": " + std::strerror(errno));

    if (::chroot(job.layout.root.c_str()) != 0)
        Fail(job, "chroot " + job.layout.root.string() + ": " + std::strerror(errno));
    if (::chdir(job.cwd.c_str()) != 0)
        Fail(job, "cannot change into " + job.cwd + " inside the sandbox: " + std::strerror(errno));

    std::vector<char *> env;
    for (const auto &e : job.env)
        env.push_back(const_cast<char *>(e.c_str()));
    env.push_back(nullptr);
    environ = env.data();

    if (job.argv) {
        std::vector<char *> argv;
        for (const auto &a : *job.argv)
            argv.push_back(const_cast<char *>(a.c_str()));
        argv.push_back(nullptr);
        ::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);
        ::execvp(argv[0], argv.data());
        int e = errno;
        std::fprintf(stderr, "sandbox: cannot run %s: %s\n", argv[0], std::strerror(e));
        ::_exit(e == ENOENT ? 127 : 126);
    }

    ::close(job.reportFd);
    // A connection opened before the fork leads to the host's /dev/log.
    ::closelog();
    int rc = 1;
    try {
        rc = (*job.fn)();
    } catch (const std::exception &e) {
        std::fprintf(stderr, "sandbox: the function threw: %s\n", e.what());
    } catch (...) {
        std::fprintf(stderr, "sandbox: the function threw\n");
    }
    std::cout.flush();
    std::cerr.flush();
    std::fflush(nullptr);
    ::_exit(rc & 0xff);
}

struct Outcome {
    int status = -1;
    bool timedOut = false;
};

/* Catches syslog until the command ends or its time runs out, then kills
 * whatever it left behind and drains what was sent before. */
Outcome Serve(const Job &job, pid_t cmd, int sock, int sigfd, int log)
{
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::milliseconds(job.timeoutMs);
    Outcome o;
    bool done = false;
    while (!done) {
        int wait = -1;
        if (job.timeoutMs > 0 && !o.timedOut) {
            auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
            if (left <= 0) {
                KillTheRest();
                o.timedOut = true;
            } else {
                wait = static_cast<int>(std::min<long long>(left, 60000));
            }
        }
        struct pollfd p[2] = {{sock, POLLIN, 0}, {sigfd, POLLIN, 0}};
        if (::poll(p, 2, o.timedOut ? 100 : wait) < 0 && errno != EINTR)
            ThrowErrno("poll");
        if (p[0].revents & POLLIN)
            DrainSyslog(sock, log);
        if (p[1].revents & POLLIN) {
            struct signalfd_siginfo si;
            while (::read(sigfd, &si, sizeof si) > 0) {
            }
        }
        int wstatus;
        pid_t pid;
        while ((pid = ::waitpid(-1, &wstatus, WNOHANG)) > 0) {
            if (pid == cmd) {
                o.status = StatusOf(wstatus);
                done = true;
            }
        }
    }
    KillTheRest();
    while (::waitpid(-1, nullptr, 0) > 0 || errno == EINTR) {
    }
    // Every sender is gone: what it sent is queued and gets drained here.
    DrainSyslog(sock, log);
    return o;
}

[[noreturn]] void InitMain(const Job &job)
{
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    try {
        std::vector<CopyBack> copyBack = AssembleRoot(*job.config, job.layout);
        UniqueFd sock = BindSyslogSocket(job.layout.root / "dev");
        fs::path logPath = job.layout.meta / "syslog.log";
        UniqueFd log(::open(logPath.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644));
        if (!log)
            ThrowErrno("open " + logPath.string());

        sigset_t chld;
        sigemptyset(&chld);
        sigaddset(&chld, SIGCHLD);
        ::sigprocmask(SIG_BLOCK, &chld, nullptr);
        UniqueFd sigfd(::signalfd(-1, &chld, SFD_CLOEXEC | SFD_NONBLOCK));
        if (!sigfd)
            ThrowErrno("signalfd");

        pid_t cmd = ::fork();
        if (cmd < 0)
            ThrowErrno("fork the command");
        if (cmd == 0)
            CommandMain(job, {sock.get(), log.get(), sigfd.get()});

        Outcome o = Serve(job, cmd, sock.get(), sigfd.get(), log.get());
        CopyBackVolumes(copyBack);
        Report(job.reportFd, 'R', std::to_string(o.status) + (o.timedOut ? " 1" : " 0"));
        ::_exit(0);
    } catch (const std::exception &e) {
        KillTheRest();
        Fail(job, e.what());
    }
}

}  // namespace

void SupervisorMain(const Job &job, pid_t caller)
{
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != caller)
        ::_exit(125);
    const bool privateNet = job.config->privateNetwork;
    if (::unshare(CLONE_NEWNS | (privateNet ? CLONE_NEWNET : 0)) != 0)
        Fail(job, std::string("unshare the mount namespace") +
                      (privateNet ? " and the network namespace: " : ": ") + std::strerror(errno));
    // Before any mount: nothing may propagate back to the host.
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        Fail(job, std::string("make the namespace's mounts private: ") + std::strerror(errno));
    // Before the PID namespace: the first child after it becomes its init.
    if (privateNet) {
        try {
            SetUpNetwork(*job.config);
        } catch (const std::exception &e) {
            Fail(job, std::string("set up the private network: ") + e.what());
        }
    }
    if (::unshare(CLONE_NEWPID) != 0)
        Fail(job, std::string("unshare the PID namespace: ") + std::strerror(errno));
    pid_t init = ::fork();
    if (init < 0)
        Fail(job, std::string("fork the namespace's init: ") + std::strerror(errno));
    if (init == 0)
        InitMain(job);
    ::close(job.reportFd);
    int wstatus = 0;
    while (::waitpid(init, &wstatus, 0) < 0 && errno == EINTR) {
    }
    ::_exit(StatusOf(wstatus));
}

}  // namespace tavo::harness::internal
