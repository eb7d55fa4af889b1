/* The flash simulator for tests: chip folders made with flashchip, and
 * flashsim running in the test process's own private mount namespace, so
 * that its device files "mtd0".."mtdN" never appear on the host.
 *
 * On its own:
 *   EnterPrivateMountNamespace();              // as root, once per test program
 *   FlashSim::CreateChip(dir / "chip", {"--image", "zImage=" + img});
 *   FlashSim sim;
 *   sim.Start(dir / "chip", dir / "mnt");
 *   sim.Control("fail erase mtd1 2");          // fault commands, see flashsim --help
 *   int fd = open(sim.Device(1).c_str(), O_RDWR);
 *   ...
 *   EXPECT_EQ(sim.Counters(1).erase, 3u);
 *
 * On the host, without the sandbox: FlashHostTest below.
 * With the appliance sandbox: FlashSandboxTest below gives the test's
 * sandbox the chip's devices at "/dev/mtd0".."/dev/mtdN".
 *
 * A simulator is stopped (SIGTERM: it unmounts) when its FlashSim goes
 * away, and dies with the test process if that goes first. */
#ifndef TAVO_HARNESS_FLASH_FIXTURE_H
#define TAVO_HARNESS_FLASH_FIXTURE_H

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "harness/host_util.h"
#include "harness/sandbox_test.h"

namespace tavo::harness {

class FlashSimError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

/* Gives this process a private copy of its mount namespace (once; later
 * calls do nothing). Needs root and a single thread. Throws FlashSimError. */
void EnterPrivateMountNamespace();

/* Runs a program (no shell, PATH lookup) and waits: its exit status, 128 +
 * signal when killed, 127 when it could not start. */
int RunProgram(const std::vector<std::string> &argv);

/* What the simulator counted on one device since it started (or since
 * "reset"): requests, open files that wrote or read, bytes stored. */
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

    /* The project's program `name` (flashsim, flashchip). */
    static std::filesystem::path Program(const char *name);
    /* flashchip create ARGS... chipDir; throws FlashSimError when it fails. */
    static void CreateChip(const std::filesystem::path &chipDir,
                           const std::vector<std::string> &args = {});

    /* Starts flashsim on chipDir at mountPoint (created if missing) and
     * waits until its files are there; faults: a --faults file, or empty.
     * Throws FlashSimError when it does not come up. */
    void Start(const std::filesystem::path &chipDir, const std::filesystem::path &mountPoint,
               const std::filesystem::path &faults = {});
    /* SIGTERM and wait. Returns the exit status (128 + signal when
     * killed), -1 when it was not running. */
    int Stop();
    /* Stops and starts again on the same chip: the power comes back, the
     * faults and counters are gone (the --faults file is read again when
     * withFaults). */
    void Restart(bool withFaults = false);

    bool Running() const { return pid_ > 0; }
    const std::filesystem::path &ChipDir() const { return chipDir_; }
    const std::filesystem::path &MountPoint() const { return mountPoint_; }
    /* The device file "mtdN" of the mount. */
    std::filesystem::path Device(int n) const;
    /* Number of devices the mount shows. */
    int DeviceCount() const;
    /* The chip image file (written through while the simulator runs). */
    std::filesystem::path Image() const { return chipDir_ / "flash.img"; }

    /* Writes fault commands (lines) to the control file; throws
     * FlashSimError when the simulator refuses them. */
    void Control(std::string_view commands) const;
    /* The control file as read: "power on|off", then a line per device. */
    std::string Status() const;
    bool PowerOn() const;
    FlashCounters Counters(int dev) const;

private:
    std::filesystem::path chipDir_, mountPoint_, faults_;
    pid_t pid_ = -1;
};

/* A test that drives a simulated chip on the host: skipped without root,
 * run in the private mount namespace, with a scratch folder dir_ for the
 * chip (Chip()), the mount (MountPoint()) and any other files:
 *
 *   TEST_F(FlashHostTest, ErasesTheKernel)
 *   {
 *       FlashSim::CreateChip(Chip(), {"--board", "junior"});
 *       sim_.Start(Chip(), MountPoint());
 *       int fd = open(sim_.Device(1).c_str(), O_RDWR);
 *       ...
 *   }
 *
 * The simulator is stopped before the folder goes. */
class FlashHostTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    std::filesystem::path Chip() const { return dir_ / "chip"; }
    std::filesystem::path MountPoint() const { return dir_ / "mnt"; }
    /* Bytes of the chip image file itself, not through a device. */
    std::string ChipBytes(uint32_t addr, size_t len) const
    {
        return tavo_test::ReadFile(sim_.Image()).substr(addr, len);
    }

    tavo_test::TempDir tmp_;  // first made, last removed
    std::filesystem::path dir_;
    FlashSim sim_;
};

/* Binds every device file of a running simulator at "/dev/mtdN" inside
 * the sandbox, for its next runs. */
void BindFlashDevices(Sandbox &box, const FlashSim &sim);

/* A SandboxTest whose sandbox has a simulated flash chip:
 *
 *   TEST_F(FlashSandboxTest, ErasesTheKernel)
 *   {
 *       GiveChip({"--board", "junior", "--image", "zImage=" + img});
 *       InSandbox([] { EXPECT_EQ(TAVOMTDErasePartition("/dev/mtd1"), 0); });
 *       EXPECT_EQ(Flash().Counters(1).erase, 1u);
 *   }
 *
 * The chip folder is F/.sandbox/flash/chip (kept with the fixture under
 * TAVO_KEEP_SANDBOX); "flashchip dump" it to compare contents. */
class FlashSandboxTest : public SandboxTest {
protected:
    void SetUp() override;
    void TearDown() override;

    /* Makes the chip (flashchip create createArgs...), starts the
     * simulator (with the --faults file when given) and binds its devices
     * at "/dev/mtd0".."/dev/mtdN". Once per test. */
    void GiveChip(const std::vector<std::string> &createArgs = {},
                  const std::filesystem::path &faults = {});
    FlashSim &Flash() { return sim_; }
    std::filesystem::path ChipDir() const;

private:
    FlashSim sim_;
};

}  // namespace tavo::harness

using tavo::harness::FlashSandboxTest;

#endif
