/*
 * Implements the helpers and the FlashRunTest fixture around the flash simulator: MakeChip writes
 * each old image to a numbered file, has FlashSim build and start a chip from them, and binds the
 * simulator's devices into the box once. Chip, Fis, FisOf and DeviceTable read the result back
 * from the chip image, the "flashchip fis" output and the chip's partition table.
 * RunRecordingProgress runs the updater inside the sandbox through RunWithProgressFifo, then
 * parses the trace it leaves into ordered records. MakeChip must run before any reader or Fault,
 * and TearDown stops the simulator before the base fixture tears down.
 */
#include "flash_run_fixture.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <random>
#include <regex>
#include <sstream>

#include "harness/host_util.h"

// Passed to posix_spawn so the updater inherits the caller's environment.
extern char **environ;

namespace fs = std::filesystem;

namespace tavo::test {

namespace {

constexpr const char *kProgressFile = "/tmp/update.progress";
constexpr const char *kProgressTrace = "/tmp/update.progress.trace";

// Builds a shell command by wrapping each argument in single quotes; a nonzero status adds a test
// failure but the output is still returned.
std::string Capture(const std::vector<std::string> &argv)
{
    std::string cmd;
    for (const auto &a : argv)
        cmd += "'" + a + "' ";
    int status = 0;
    std::string out = tavo_test::CommandOutput(cmd, &status);
    if (status != 0)
        ADD_FAILURE() << "failed: " << cmd;
    return out;
}

// Runs the updater with argv inside the sandbox and collects what it
// writes into the FIFO at the progress file's place; the updater's status.
int RunWithProgressFifo(const std::vector<std::string> &args)
{
    // Removes any earlier file so mkfifo can create the FIFO; the codes 200 to 202 tell setup
    // failures apart from the updater's own statuses.
    unlink(kProgressFile);
    if (mkfifo(kProgressFile, 0644) != 0)
        return 200;
    // Held open for reading and writing, so that the pipe outlives every
    // record's open and close.
    int fd = open(kProgressFile, O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return 201;
    std::vector<char *> argv;
    for (const auto &a : args)
        argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid;
    if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0)
        return 202;
    std::string trace;
    char buf[4096];
    int status = 0;
    bool ended = false;
    // Drains everything readable before checking whether the child has ended, so one last drain
    // follows its exit and records written just before exiting are kept; poll waits at most 20 ms
    // for more data.
    for (;;) {
        ssize_t n;
        while ((n = read(fd, buf, sizeof(buf))) > 0)
            trace.append(buf, static_cast<size_t>(n));
        if (ended)
            break;
        struct pollfd p = {fd, POLLIN, 0};
        poll(&p, 1, 20);
        ended = waitpid(pid, &status, WNOHANG) == pid;
    }
    close(fd);
    // The collected bytes go to a file, because the caller reads them from the host side after
    // Call returns.
    std::ofstream(kProgressTrace, std::ios::binary) << trace;
    // Follows the shell convention for signals: a child killed by signal 9 yields 137.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace

std::string ImageBytes(size_t size, unsigned seed)
{
    // A fixed seed gives the same bytes on every run; each byte is the low eight bits of one draw.
    std::mt19937 gen(seed);
    std::string s(size, '\0');
    for (auto &c : s)
        c = static_cast<char>(gen() & 0xFF);
    return s;
}

bool AllErased(const std::string &bytes)
{
    return std::all_of(bytes.begin(), bytes.end(), [](char c) { return c == '\xFF'; });
}

FIS_ENTRY FisEntry(const char *name, uint32_t base, uint32_t size, uint32_t length)
{
    FIS_ENTRY e;
    // Zeroing first leaves the unset fields at zero, and copying at most size-1 characters keeps
    // the name NUL-terminated.
    memset(&e, 0, sizeof(e));
    strncpy(e.name, name, sizeof(e.name) - 1);
    UPDTFisPut(e.flash_base, base);
    UPDTFisPut(e.size, size);
    UPDTFisPut(e.data_length, length);
    return e;
}

std::vector<FIS_ENTRY> OtherBoardFis()
{
    // The entries tile the chip without gaps: AllLib.tgz ends at 0x640000+0x980000=0xFC0000, and
    // the last of the four one-block entries ends at 0x1000000, 16 MiB.
    constexpr uint32_t kBlock = 0x10000;
    return {FisEntry("RedBoot", 0, 0x40000, 0),           FisEntry("zImage", 0x40000, 0x200000, 0),
            FisEntry("rd.gz", 0x240000, 0x400000, 0),     FisEntry("AllLib.tgz", 0x640000, 0x980000, 0),
            FisEntry("vendor", 0xFC0000, kBlock, 0),      FisEntry("tavocfg", 0xFD0000, kBlock, 0),
            FisEntry("RedBoot Config", 0xFE0000, kBlock, 0), FisEntry("FIS Directory", 0xFF0000, kBlock, 0)};
}

FIS_ENTRY *FindFisEntry(std::vector<FIS_ENTRY> &fis, const char *name)
{
    for (auto &e : fis)
        if (strcmp(e.name, name) == 0)
            return &e;
    return nullptr;
}

std::ostream &operator<<(std::ostream &os, const FisRow &r)
{
    char buf[128];
    snprintf(buf, sizeof(buf), "{%s 0x%08X 0x%08X 0x%08X}", r.name.c_str(), r.base, r.size, r.length);
    return os << buf;
}

void FlashRunTest::SetUp()
{
    UpdaterTest::SetUp();
    if (IsSkipped())
        return;
    ASSERT_NO_THROW(harness::EnterPrivateMountNamespace());
}

void FlashRunTest::TearDown()
{
    // Before the fixture folder goes: the simulator's mount lies in it.
    sim_.Stop();
    UpdaterTest::TearDown();
}

void FlashRunTest::MakeChip(const std::string &board, const std::map<std::string, std::string> &images,
                            const std::vector<std::string> &extra)
{
    // Stops the running simulator before its chip folder is removed; image files are overwritten
    // by name instead.
    sim_.Stop();
    fs::remove_all(FlashDir() / "chip");
    fs::create_directories(FlashDir() / "images");
    std::vector<std::string> args{"--board", board};
    int n = 0;
    for (const auto &[part, bytes] : images) {
        // Files are numbered in the map's key order, so the same images always get the same names.
        fs::path file = FlashDir() / "images" / std::to_string(n++);
        std::ofstream(file, std::ios::binary) << bytes;
        args.push_back("--image");
        args.push_back(part + "=" + file.string());
    }
    args.insert(args.end(), extra.begin(), extra.end());
    harness::FlashSim::CreateChip(FlashDir() / "chip", args);
    sim_.Start(FlashDir() / "chip", FlashDir() / "mnt");
    // Binding happens only on the first chip; later chips reuse the same devices.
    if (!bound_)
        harness::BindFlashDevices(Box(), sim_);
    bound_ = true;
}

void FlashRunTest::PutImage(const std::string &file, const std::string &bytes)
{
    WriteFile("/volume1/upd@te/" + file, bytes);
}

std::vector<FisRow> FlashRunTest::Fis() const
{
    std::string text = Capture({harness::FlashSim::Program("flashchip").string(), "fis",
                                (FlashDir() / "chip").string()});
    std::vector<FisRow> rows;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        std::vector<std::string> f;
        std::istringstream fields(line);
        for (std::string field; std::getline(fields, field, '\t');)
            f.push_back(field);
        // Only lines with exactly four tab-separated fields count; the numbers are parsed as hex,
        // and stoul throws on a field that is not.
        if (f.size() == 4)
            rows.push_back({f[0], static_cast<uint32_t>(std::stoul(f[1], nullptr, 16)),
                            static_cast<uint32_t>(std::stoul(f[2], nullptr, 16)),
                            static_cast<uint32_t>(std::stoul(f[3], nullptr, 16))});
    }
    return rows;
}

FisRow FlashRunTest::FisOf(const std::string &name) const
{
    for (const FisRow &r : Fis())
        if (r.name == name)
            return r;
    // An empty row is returned after the failure so the caller's comparisons still run.
    ADD_FAILURE() << "no FIS entry " << name;
    return {};
}

std::string FlashRunTest::Chip() const
{
    return tavo_test::ReadFile(sim_.Image());
}

std::string FlashRunTest::ChipRange(uint32_t base, uint32_t len) const
{
    // substr throws when base lies past the chip's end and returns fewer bytes when the range runs
    // over it.
    return Chip().substr(base, len);
}

std::string FlashRunTest::DeviceTable() const
{
    return tavo_test::ReadFile(FlashDir() / "chip" / "partitions");
}

harness::Result FlashRunTest::RunRecordingProgress(std::vector<std::string> args,
                                                   std::vector<ProgressRecord> &records)
{
    args.insert(args.begin(), "/volume1/upd@te/updater");
    harness::Result r = Call([args] { return RunWithProgressFifo(args); });
    records.clear();
    std::string trace = tavo_test::ReadFile(HostPath(kProgressTrace));
    // Matches a capital letter, a signed number and six spaces, e.g. "P:30:      " gives ('P',
    // 30).
    std::regex re("([A-Z]):(-?[0-9]+): {6}");
    for (std::sregex_iterator it(trace.begin(), trace.end(), re), end; it != end; ++it)
        records.emplace_back((*it)[1].str()[0], std::stoi((*it)[2].str()));
    // The progress file stands where it stood, holding the last record.
    fs::remove(HostPath(kProgressFile));
    if (!records.empty()) {
        char last[32];
        snprintf(last, sizeof(last), "%c:%d:      ", records.back().first, records.back().second);
        WriteFile(kProgressFile, last);
    }
    return r;
}

}  // namespace tavo::test
