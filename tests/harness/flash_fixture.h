/* The flash simulator for tests: makes chip folders with flashchip and
 * runs flashsim in the test's own private mount namespace, so the device
 * files "mtd0".."mtdN" never appear on the host.
 *
 *   EnterPrivateMountNamespace();              // once per test program, as root
 *   FlashSim::CreateChip(dir / "chip", {"--image", "zImage=" + img});
 *   FlashSim sim;
 *   sim.Start(dir / "chip", dir / "mnt");
 *   sim.Control("fail erase mtd1 2");
 *   int fd = open(sim.Device(1).c_str(), O_RDWR);
 *   ...
 *   EXPECT_EQ(sim.Counters(1).erase, 3u);
 *
 * The simulator is stopped (SIGTERM, unmounted) when the FlashSim goes
 * away, and killed with the test process if that dies first. */
#ifndef TAVO_HARNESS_FLASH_FIXTURE_H
#define TAVO_HARNESS_FLASH_FIXTURE_H

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#ifndef TAVO_BIN_DIR
#error "TAVO_BIN_DIR must name the folder of the project's programs"
#endif

namespace tavo::harness {

class FlashSimError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

/* Gives this process a private copy of its mount namespace (once; later
 * calls do nothing). Needs root and a single thread. Throws FlashSimError. */
inline void EnterPrivateMountNamespace()
{
    static bool done = false;
    if (done)
        return;
    if (unshare(CLONE_NEWNS) != 0)
        throw FlashSimError(std::string("unshare the mount namespace: ") + strerror(errno));
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        throw FlashSimError(std::string("make / private: ") + strerror(errno));
    done = true;
}

/* Runs a program (no shell) and waits: its exit status, 128 + signal when
 * killed, 127 when it could not start. */
inline int RunProgram(const std::vector<std::string> &argv)
{
    std::vector<char *> args;
    for (const auto &a : argv)
        args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = fork();
    if (pid < 0)
        throw FlashSimError(std::string("fork: ") + strerror(errno));
    if (pid == 0) {
        execvp(args[0], args.data());
        _exit(127);
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

/* What the simulator counted on one device since it started (or "reset"):
 * requests, open files that wrote or read, and the bytes stored. */
struct FlashCounters {
    uint64_t erase = 0, write = 0, read = 0, lock = 0, unlock = 0, info = 0, range = 0, fis = 0;
    uint64_t bytes = 0;
};

class FlashSim {
public:
    FlashSim() = default;
    FlashSim(const FlashSim &) = delete;
    FlashSim &operator=(const FlashSim &) = delete;
    ~FlashSim() { Stop(); }

    static std::filesystem::path Program(const char *name)
    {
        return std::filesystem::path(TAVO_BIN_DIR) / name;
    }

    /* flashchip create ARGS... chipDir; throws when it fails. */
    static void CreateChip(const std::filesystem::path &chipDir,
                           const std::vector<std::string> &args = {})
    {
        std::vector<std::string> argv{Program("flashchip").string(), "create"};
        argv.insert(argv.end(), args.begin(), args.end());
        argv.push_back(chipDir.string());
        if (int rc = RunProgram(argv); rc != 0)
            throw FlashSimError("flashchip create " + chipDir.string() + " failed with " +
                                std::to_string(rc));
    }

    /* Starts flashsim on chipDir at mountPoint (created if missing) and
     * waits until the devices are there. faults: a --faults file or empty. */
    void Start(const std::filesystem::path &chipDir, const std::filesystem::path &mountPoint,
               const std::filesystem::path &faults = {})
    {
        Stop();
        chipDir_ = chipDir;
        mountPoint_ = mountPoint;
        faults_ = faults;
        std::filesystem::create_directories(mountPoint);
        std::vector<std::string> argv{Program("flashsim").string()};
        if (!faults.empty())
            argv.insert(argv.end(), {"--faults", faults.string()});
        argv.insert(argv.end(), {chipDir.string(), mountPoint.string()});
        std::vector<char *> args;
        for (auto &a : argv)
            args.push_back(a.data());
        args.push_back(nullptr);
        pid_t parent = getpid();
        pid_t pid = fork();
        if (pid < 0)
            throw FlashSimError(std::string("fork: ") + strerror(errno));
        if (pid == 0) {
            // Never outlive the test: its mount would hang around.
            prctl(PR_SET_PDEATHSIG, SIGTERM);
            if (getppid() != parent)
                _exit(1);
            execv(args[0], args.data());
            _exit(127);
        }
        pid_ = pid;
        std::string control = (mountPoint / ".control").string();
        for (int i = 0; i < 1000; i++) {
            struct stat st {};
            if (stat(control.c_str(), &st) == 0)
                return;
            int status = 0;
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                throw FlashSimError("flashsim " + chipDir.string() + " " + mountPoint.string() +
                                    " exited with status " + std::to_string(status));
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        Stop();
        throw FlashSimError("flashsim did not mount " + mountPoint.string());
    }

    /* SIGTERM and wait; the simulator unmounts on its way out. Returns
     * its exit status (128 + signal when killed), -1 when not running. */
    int Stop()
    {
        if (pid_ < 0)
            return -1;
        kill(pid_, SIGTERM);
        int status = 0;
        while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
        pid_ = -1;
        // A simulator that died without unmounting leaves a dead mount.
        umount2(mountPoint_.c_str(), MNT_DETACH);
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }

    /* Stops and starts again on the same chip: the power comes back. */
    void Restart(bool withFaults = false)
    {
        Start(std::filesystem::path(chipDir_), std::filesystem::path(mountPoint_),
              withFaults ? faults_ : std::filesystem::path());
    }

    bool Running() const { return pid_ > 0; }
    pid_t Pid() const { return pid_; }
    const std::filesystem::path &ChipDir() const { return chipDir_; }
    const std::filesystem::path &MountPoint() const { return mountPoint_; }
    std::filesystem::path Device(int n) const { return mountPoint_ / ("mtd" + std::to_string(n)); }
    std::filesystem::path Image() const { return chipDir_ / "flash.img"; }

    /* Writes fault commands to the control file; throws when refused. */
    void Control(std::string_view commands) const
    {
        std::string path = (mountPoint_ / ".control").string();
        int fd = open(path.c_str(), O_WRONLY);
        if (fd < 0)
            throw FlashSimError(path + ": " + strerror(errno));
        ssize_t n = write(fd, commands.data(), commands.size());
        int err = errno;
        close(fd);
        if (n != static_cast<ssize_t>(commands.size()))
            throw FlashSimError("flashsim refused '" + std::string(commands) + "': " +
                                strerror(err));
    }

    /* The control file as read: "power on|off", then a line per device. */
    std::string Status() const
    {
        std::ifstream in(mountPoint_ / ".control");
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    bool PowerOn() const { return Status().starts_with("power on\n"); }

    FlashCounters Counters(int dev) const
    {
        std::istringstream lines(Status());
        std::string line, want = "mtd" + std::to_string(dev);
        FlashCounters c;
        while (std::getline(lines, line)) {
            std::istringstream words(line);
            std::string word;
            if (!(words >> word) || word != want)
                continue;
            while (words >> word) {
                size_t eq = word.find('=');
                std::string key = word.substr(0, eq);
                uint64_t v = std::stoull(word.substr(eq + 1));
                for (auto [name, field] : {std::pair{"erase", &c.erase}, {"write", &c.write},
                                           {"read", &c.read}, {"lock", &c.lock},
                                           {"unlock", &c.unlock}, {"info", &c.info},
                                           {"range", &c.range}, {"fis", &c.fis},
                                           {"bytes", &c.bytes}})
                    if (key == name)
                        *field = v;
            }
            return c;
        }
        throw FlashSimError("no counters for " + want);
    }

private:
    std::filesystem::path chipDir_, mountPoint_, faults_;
    pid_t pid_ = -1;
};

}  // namespace tavo::harness

#endif
