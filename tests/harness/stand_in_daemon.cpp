// The stand-in daemon: a forked child that records the signals it gets.
#include "harness/stand_in_daemon.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <stdexcept>
#include <thread>

namespace tavo::harness {

namespace {

// A global because the signal handler can reach nothing else; it is set only in the child.
int gRecordFd = -1;

// Async-signal-safe: the number and a newline with one write.
void Record(int sig)
{
    // Digits are produced least significant first and then reversed. The d == 0 condition still
    // emits "0" when the value is zero.
    char buf[8];
    int n = 0;
    char digits[4];
    int d = 0;
    for (int v = sig; v > 0 || d == 0; v /= 10)
        digits[d++] = static_cast<char>('0' + v % 10);
    while (d > 0)
        buf[n++] = digits[--d];
    buf[n++] = '\n';
    // A failed write would leave a gap in the record, so the child quits at once with status 3.
    if (write(gRecordFd, buf, static_cast<size_t>(n)) < 0)
        _exit(3);
}

std::vector<int> ReadRecord(const std::string &path)
{
    std::vector<int> signals;
    std::ifstream in(path);
    for (int sig; in >> sig;)
        signals.push_back(sig);
    return signals;
}

}  // namespace

// Old record and pid files are removed first, so readers never see an earlier daemon's contents.
// The pipe makes the parent wait until the handlers are installed and the pid file is written.
StandInDaemon::StandInDaemon(std::string pidFile, std::string recordFile) : recordFile_(std::move(recordFile))
{
    unlink(recordFile_.c_str());
    unlink(pidFile.c_str());
    int ready[2];
    if (pipe(ready) != 0)
        throw std::runtime_error("stand-in daemon: pipe failed");
    pid_ = fork();
    if (pid_ < 0)
        throw std::runtime_error("stand-in daemon: fork failed");
    if (pid_ == 0) {
        close(ready[0]);
        // The child is killed when its parent dies, so a crashed test leaves no daemon behind.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        gRecordFd = open(recordFile_.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
        if (gRecordFd < 0)
            _exit(2);
        struct sigaction sa {};
        sa.sa_handler = Record;
        sigfillset(&sa.sa_mask);  // one handler at a time: the record keeps delivery order
        // Every signal is recorded except the two that cannot be caught, up to SIGRTMAX, which
        // also serves as the marker.
        for (int sig = 1; sig <= SIGRTMAX; ++sig) {
            if (sig != SIGKILL && sig != SIGSTOP)
                sigaction(sig, &sa, nullptr);
        }
        sigset_t none;
        sigemptyset(&none);
        // Clears any blocked mask inherited across fork, so every handled signal is delivered.
        sigprocmask(SIG_SETMASK, &none, nullptr);
        std::string pid = std::to_string(getpid()) + "\n";
        int fd = open(pidFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd < 0 || write(fd, pid.data(), pid.size()) != static_cast<ssize_t>(pid.size()) || close(fd) != 0)
            _exit(2);
        // The byte is sent only once handlers and pid file are ready. Any earlier exit closes
        // ready[1] without a byte, and the parent's read then returns 0.
        if (write(ready[1], "r", 1) != 1)
            _exit(2);
        close(ready[1]);
        // pause returns after each handled signal, and the loop keeps the child alive until
        // SIGKILL.
        for (;;)
            pause();
    }
    close(ready[1]);
    char c;
    bool started = read(ready[0], &c, 1) == 1;
    close(ready[0]);
    if (!started) {
        // Reaps the failed child so it does not stay a zombie.
        waitpid(pid_, nullptr, 0);
        throw std::runtime_error("stand-in daemon: it did not start");
    }
}

StandInDaemon::~StandInDaemon()
{
    if (pid_ > 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
}

// The record keeps every line since the start, so markers_ counts every marker ever sent. The call
// succeeds once as many markers are recorded as have been sent, and then strips them out. On a
// second call, for example, two markers must appear. Polling runs every 5 ms and gives up after 10
// seconds.
std::vector<int> StandInDaemon::Signals() const
{
    const int marker = SIGRTMAX;
    kill(pid_, marker);
    ++markers_;
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (;;) {
        std::vector<int> signals = ReadRecord(recordFile_);
        if (std::count(signals.begin(), signals.end(), marker) == markers_) {
            std::erase(signals, marker);
            return signals;
        }
        if (std::chrono::steady_clock::now() > until)
            throw std::runtime_error("stand-in daemon: the marker signal was not recorded");
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

}  // namespace tavo::harness
