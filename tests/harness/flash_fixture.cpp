/* The flash simulator for tests: see flash_fixture.h. */
#include "harness/flash_fixture.h"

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
#include <cstring>
#include <sstream>
#include <string_view>
#include <thread>
#include <utility>

#include "harness/host_util.h"

namespace tavo::harness {

namespace fs = std::filesystem;

namespace {

// The pointers refer into argv's strings and are valid only while argv lives; the final null ends
// the list for exec.
std::vector<char *> ArgPointers(const std::vector<std::string> &argv)
{
    std::vector<char *> args;
    for (const auto &a : argv)
        args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);
    return args;
}

}  // namespace

void EnterPrivateMountNamespace()
{
    // Only the first call unshares; later calls return at once.
    static bool done = false;
    if (done)
        return;
    if (unshare(CLONE_NEWNS) != 0)
        throw FlashSimError(std::string("unshare the mount namespace: ") + strerror(errno));
    // Making every mount private keeps the simulator's FUSE mount from propagating into the host's
    // namespace.
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        throw FlashSimError(std::string("make / private: ") + strerror(errno));
    done = true;
}

int RunProgram(const std::vector<std::string> &argv)
{
    std::vector<char *> args = ArgPointers(argv);
    pid_t pid = fork();
    if (pid < 0)
        throw FlashSimError(std::string("fork: ") + strerror(errno));
    if (pid == 0) {
        execvp(args[0], args.data());
        // 127 marks that the program could not be started.
        _exit(127);
    }
    return tavo_test::WaitExitStatus(pid);
}

fs::path FlashSim::Program(const char *name)
{
#ifdef TAVO_HOST_FLASHSIM
    // A cross build starts the host's simulator: an emulated one cannot
    // serve the kernel's FUSE requests, which come in the host's byte order.
    if (std::string_view(name) == "flashsim")
        return TAVO_HOST_FLASHSIM;
#endif
    return fs::path(TAVO_BIN_DIR) / name;
}

void FlashSim::CreateChip(const fs::path &chipDir, const std::vector<std::string> &args)
{
    std::vector<std::string> argv{Program("flashchip").string(), "create"};
    argv.insert(argv.end(), args.begin(), args.end());
    argv.push_back(chipDir.string());
    if (int rc = RunProgram(argv); rc != 0)
        throw FlashSimError("flashchip create " + chipDir.string() + " failed with " +
                            std::to_string(rc));
}

// Stopping first releases any earlier simulator and its mount before the members are replaced.
void FlashSim::Start(const fs::path &chipDir, const fs::path &mountPoint, const fs::path &faults)
{
    Stop();
    chipDir_ = chipDir;
    mountPoint_ = mountPoint;
    faults_ = faults;
    fs::create_directories(mountPoint);
    std::vector<std::string> argv{Program("flashsim").string()};
    if (!faults.empty())
        argv.insert(argv.end(), {"--faults", faults.string()});
    argv.insert(argv.end(), {chipDir.string(), mountPoint.string()});
    std::vector<char *> args = ArgPointers(argv);
    // The pid is taken before the fork so the child can tell whether its parent already ended
    // before the death signal was armed.
    pid_t parent = getpid();
    pid_t pid = fork();
    if (pid < 0)
        throw FlashSimError(std::string("fork: ") + strerror(errno));
    if (pid == 0) {
        // Never outlive the test: its mount would stay behind.
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        // If the parent died between fork and prctl, no signal would ever come, so the child quits
        // instead of serving a mount nobody stops.
        if (getppid() != parent)
            _exit(1);
        execv(args[0], args.data());
        _exit(127);
    }
    pid_ = pid;
    std::string control = (mountPoint / ".control").string();
    // The control file appearing shows the mount is up; polling 1000 times at 10 ms gives it about
    // ten seconds.
    for (int i = 0; i < 1000; i++) {
        struct stat st {};
        if (stat(control.c_str(), &st) == 0)
            return;
        int status = 0;
        // An early exit is reaped here and reported with its status instead of waiting out the
        // timeout.
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            throw FlashSimError("flashsim " + chipDir.string() + " " + mountPoint.string() +
                                " ended with status " + std::to_string(status));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // Timing out kills the simulator and detaches whatever mount it left.
    Stop();
    throw FlashSimError("flashsim did not mount " + mountPoint.string());
}

int FlashSim::Stop()
{
    if (pid_ < 0)
        return -1;
    kill(pid_, SIGTERM);
    int status = tavo_test::WaitExitStatus(pid_);
    pid_ = -1;
    // One that died without unmounting would leave a dead mount.
    umount2(mountPoint_.c_str(), MNT_DETACH);
    return status;
}

void FlashSim::Restart(bool withFaults)
{
    // Copies are taken because Start overwrites the members that would otherwise be passed to it.
    fs::path chip = chipDir_, mnt = mountPoint_, faults = faults_;
    Start(chip, mnt, withFaults ? faults : fs::path());
    // Restarting without faults still keeps the faults path, so a later Restart(true) can use it
    // again.
    faults_ = faults; // for the next restart
}

fs::path FlashSim::Device(int n) const
{
    return mountPoint_ / ("mtd" + std::to_string(n));
}

int FlashSim::DeviceCount() const
{
    int n = 0;
    std::error_code ec;
    // Devices are counted from mtd0 up to the first missing number.
    while (fs::exists(Device(n), ec))
        n++;
    return n;
}

void FlashSim::Control(std::string_view commands) const
{
    std::string path = (mountPoint_ / ".control").string();
    int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0)
        throw FlashSimError(path + ": " + strerror(errno));
    // A short or failed write counts as refused; errno is saved first because close may change it.
    ssize_t n = write(fd, commands.data(), commands.size());
    int err = errno;
    close(fd);
    if (n != static_cast<ssize_t>(commands.size()))
        throw FlashSimError("flashsim refused '" + std::string(commands) + "': " + strerror(err));
}

std::string FlashSim::Status() const
{
    return tavo_test::ReadFile(mountPoint_ / ".control");
}

bool FlashSim::PowerOn() const
{
    return Status().starts_with("power on\n");
}

FlashCounters FlashSim::Counters(int dev) const
{
    std::istringstream lines(Status());
    std::string line, want = "mtd" + std::to_string(dev);
    FlashCounters c;
    // A key counts only when the text before '=' equals the whole name, so "mtd0 erase=3 write=5"
    // sets erase 3 and write 5; unknown keys are ignored and a non-number value makes stoull
    // throw.
    std::pair<const char *, uint64_t FlashCounters::*> fields[] = {
        {"erase", &FlashCounters::erase}, {"write", &FlashCounters::write},
        {"read", &FlashCounters::read},   {"lock", &FlashCounters::lock},
        {"unlock", &FlashCounters::unlock}, {"info", &FlashCounters::info},
        {"range", &FlashCounters::range}, {"fis", &FlashCounters::fis},
        {"bytes", &FlashCounters::bytes}};
    while (std::getline(lines, line)) {
        std::istringstream words(line);
        std::string word;
        if (!(words >> word) || word != want)
            continue;
        while (words >> word) {
            size_t eq = word.find('=');
            if (eq == std::string::npos)
                continue;
            for (auto [name, field] : fields)
                if (word.compare(0, eq, name) == 0)
                    c.*field = std::stoull(word.substr(eq + 1));
        }
        return c;
    }
    // The line for this device is missing from the status text.
    throw FlashSimError("no counters for " + want);
}

void BindFlashDevices(Sandbox &box, const FlashSim &sim)
{
    for (int n = 0, count = sim.DeviceCount(); n < count; n++)
        box.AddDevice("/dev/mtd" + std::to_string(n), sim.Device(n));
}

void FlashHostTest::SetUp()
{
    // Without root the test is skipped before any namespace change.
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root: the flash simulator mounts FUSE in a private mount namespace";
    ASSERT_NO_THROW(EnterPrivateMountNamespace());
    ASSERT_FALSE(tmp_.Path().empty());
    dir_ = tmp_.Path();
}

void FlashHostTest::TearDown()
{
    // Before the folder goes: the mount lies in it.
    sim_.Stop();
}

void FlashSandboxTest::SetUp()
{
    SandboxTest::SetUp();
    // Nothing more is set up when the base setup already skipped or failed.
    if (IsSkipped() || HasFatalFailure())
        return;
    ASSERT_NO_THROW(EnterPrivateMountNamespace());
}

void FlashSandboxTest::TearDown()
{
    // Before the fixture folder goes: the mount lies in it.
    sim_.Stop();
    SandboxTest::TearDown();
}

fs::path FlashSandboxTest::ChipDir() const
{
    return Fixture() / ".sandbox" / "flash" / "chip";
}

void FlashSandboxTest::GiveChip(const std::vector<std::string> &createArgs, const fs::path &faults)
{
    // The chip is created before the simulator starts, and the devices are bound only after
    // mounting, since DeviceCount reads them from the mount.
    FlashSim::CreateChip(ChipDir(), createArgs);
    sim_.Start(ChipDir(), Fixture() / ".sandbox" / "flash" / "mnt", faults);
    BindFlashDevices(Box(), sim_);
}

}  // namespace tavo::harness
