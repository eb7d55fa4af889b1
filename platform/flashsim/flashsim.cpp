// flashsim: shows the partitions of a simulated NOR flash chip as the
// files "mtd0".."mtdN" of a FUSE mount, answering the MTD requests on
// them, plus the control file ".control" for fault injection.
#define FUSE_USE_VERSION 35
#include <fuse3/fuse.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "flash.h"

namespace {

using flashsim::ChipError;
using flashsim::DeviceHandle;
using flashsim::Flash;

constexpr std::string_view kControl = "/.control";

struct OpenFile {
    bool control = false;
    DeviceHandle device;
    std::string status; // what a read of the control file returns
};

time_t gStart;

Flash &Sim()
{
    return *static_cast<Flash *>(fuse_get_context()->private_data);
}

OpenFile &FileOf(fuse_file_info *fi)
{
    return *reinterpret_cast<OpenFile *>(fi->fh);
}

// "/mtdN" -> N when the device exists, else -1.
int DeviceOf(const char *path)
{
    std::string_view p(path);
    if (!p.starts_with("/mtd"))
        return -1;
    int dev = flashsim::ParseDevice(p.substr(1));
    return dev < Sim().DeviceCount() ? dev : -1;
}

// Requests must not let an exception into the FUSE library.
template <typename Fn>
auto Guard(Fn fn) -> decltype(fn())
{
    try {
        return fn();
    } catch (const std::bad_alloc &) {
        return -ENOMEM;
    } catch (const std::exception &e) {
        fprintf(stderr, "flashsim: %s\n", e.what());
        return -EIO;
    }
}

void *Init(fuse_conn_info *conn, fuse_config *cfg)
{
    // Every read and write goes to the chip: no page cache, no cached
    // sizes (a partition's size changes with its range).
    cfg->direct_io = 1;
    cfg->kernel_cache = 0;
    cfg->attr_timeout = 0;
    cfg->entry_timeout = 0;
    cfg->negative_timeout = 0;
    // Truncation arrives as a separate request, which a device ignores.
    conn->want &= ~FUSE_CAP_ATOMIC_O_TRUNC;
    return fuse_get_context()->private_data;
}

int GetAttr(const char *path, struct stat *st, fuse_file_info *)
{
    memset(st, 0, sizeof(*st));
    st->st_atime = st->st_mtime = st->st_ctime = gStart;
    st->st_nlink = 1;
    if (strcmp(path, "/") == 0) {
        st->st_mode = S_IFDIR | 0755;
        st->st_nlink = 2;
        return 0;
    }
    if (path == kControl) {
        st->st_mode = S_IFREG | 0600;
        return 0;
    }
    int dev = DeviceOf(path);
    if (dev < 0)
        return -ENOENT;
    st->st_mode = S_IFREG | 0660;
    st->st_size = Sim().DeviceSize(dev);
    return 0;
}

int ReadDir(const char *path, void *buf, fuse_fill_dir_t fill, off_t, fuse_file_info *,
            fuse_readdir_flags)
{
    if (strcmp(path, "/") != 0)
        return -ENOTDIR;
    fill(buf, ".", nullptr, 0, FUSE_FILL_DIR_PLUS);
    fill(buf, "..", nullptr, 0, FUSE_FILL_DIR_PLUS);
    fill(buf, kControl.data() + 1, nullptr, 0, FUSE_FILL_DIR_PLUS);
    for (int dev = 0; dev < Sim().DeviceCount(); dev++)
        fill(buf, ("mtd" + std::to_string(dev)).c_str(), nullptr, 0, FUSE_FILL_DIR_PLUS);
    return 0;
}

// The link /proc/PID/ns/pid names the PID namespace; empty when gone.
std::string PidNamespace(pid_t pid)
{
    char buf[64];
    std::string link = "/proc/" + std::to_string(pid) + "/ns/pid";
    ssize_t n = readlink(link.c_str(), buf, sizeof(buf));
    return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
}

// From /proc/PID/status: the parent, and whether the process is PID 1 of
// its own namespace (the last number of "NSpid:").
bool ProcessOf(pid_t pid, pid_t &parent, bool &nsInit)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    bool gotParent = false;
    nsInit = false;
    while (std::getline(in, line)) {
        if (line.starts_with("PPid:")) {
            parent = static_cast<pid_t>(std::stol(line.substr(5)));
            gotParent = true;
        } else if (line.starts_with("NSpid:")) {
            size_t last = line.find_last_of(" \t");
            nsInit = last != std::string::npos && line.substr(last + 1) == "1";
        }
    }
    return gotParent;
}

// A power cut that stops the machine: the process whose request met it
// and its parents die at once, so none of them goes on to do anything the
// cut would have prevented. The walk stops at the first PID 1 of a PID
// namespace (a sandbox run's init lives on to report) and never touches
// a process of the simulator's own namespace (the test that drives it).
void Halt(pid_t requester)
{
    const std::string own = PidNamespace(getpid());
    std::vector<pid_t> chain;
    for (pid_t pid = requester; pid > 1 && chain.size() < 64;) {
        pid_t parent = 0;
        bool nsInit = false;
        std::string ns = PidNamespace(pid);
        if (ns.empty() || ns == own || !ProcessOf(pid, parent, nsInit) || nsInit)
            break;
        chain.push_back(pid);
        pid = parent;
    }
    for (pid_t pid : chain)
        kill(pid, SIGKILL);
}

// Runs one request of a device file; when it cut the power and the
// simulator halts on a cut, stops its caller's processes.
template <typename Fn>
auto DeviceRequest(Fn fn) -> decltype(fn())
{
    const bool wasOn = !Sim().PowerOff();
    auto rc = fn();
    if (wasOn && Sim().PowerOff() && Sim().Halts())
        Halt(fuse_get_context()->pid);
    return rc;
}

int Open(const char *path, fuse_file_info *fi)
{
    return Guard([&] {
        auto file = std::make_unique<OpenFile>();
        if (path == kControl) {
            file->control = true;
            file->status = Sim().Status();
        } else {
            int dev = DeviceOf(path);
            if (dev < 0)
                return -ENOENT;
            if (int rc = Sim().Open(dev); rc < 0)
                return rc;
            file->device.dev = dev;
        }
        fi->direct_io = 1;
        fi->fh = reinterpret_cast<uint64_t>(file.release());
        return 0;
    });
}

int Release(const char *, fuse_file_info *fi)
{
    delete &FileOf(fi);
    return 0;
}

int Read(const char *, char *buf, size_t len, off_t off, fuse_file_info *fi)
{
    OpenFile &file = FileOf(fi);
    if (!file.control)
        return DeviceRequest([&] {
            return static_cast<int>(Sim().Read(file.device, reinterpret_cast<uint8_t *>(buf), len, off));
        });
    if (static_cast<size_t>(off) >= file.status.size())
        return 0;
    size_t n = std::min(len, file.status.size() - static_cast<size_t>(off));
    memcpy(buf, file.status.data() + off, n);
    return static_cast<int>(n);
}

int Write(const char *, const char *buf, size_t len, off_t off, fuse_file_info *fi)
{
    OpenFile &file = FileOf(fi);
    if (!file.control)
        return DeviceRequest([&] {
            return static_cast<int>(
                Sim().Write(file.device, reinterpret_cast<const uint8_t *>(buf), len, off));
        });
    return Guard([&] {
        std::string_view text(buf, len);
        while (!text.empty()) {
            size_t nl = text.find('\n');
            std::string_view line = text.substr(0, nl);
            try {
                Sim().Command(line);
            } catch (const ChipError &e) {
                fprintf(stderr, "flashsim: .control: %s\n", e.what());
                return -EINVAL;
            }
            text = nl == std::string_view::npos ? std::string_view{} : text.substr(nl + 1);
        }
        return static_cast<int>(len);
    });
}

// O_TRUNC and ftruncate() change nothing on a device.
int Truncate(const char *path, off_t, fuse_file_info *)
{
    return path == kControl || DeviceOf(path) >= 0 ? 0 : -ENOENT;
}

int Ioctl(const char *path, unsigned int cmd, void *, fuse_file_info *, unsigned int flags,
          void *data)
{
    int dev = DeviceOf(path);
    if (dev < 0 || (flags & FUSE_IOCTL_DIR))
        return -ENOTTY;
    return Guard([&] { return DeviceRequest([&] { return Sim().Ioctl(dev, cmd, data); }); });
}

int Usage(FILE *out)
{
    fprintf(out,
            "usage: flashsim [--faults FILE] CHIPDIR MOUNTPOINT\n"
            "Shows the partitions of the chip folder CHIPDIR (made by flashchip create) as\n"
            "the files mtd0..mtdN of a FUSE mount at MOUNTPOINT, in the foreground, until\n"
            "SIGTERM or SIGINT. MOUNTPOINT/.control takes fault commands, one a line, and\n"
            "reads back the power state and each device's counters:\n"
            "  fail OP mtdN [COUNT]   the next COUNT (1) OP requests of mtdN fail with EIO;\n"
            "                         OP: erase write read lock unlock info range fis\n"
            "                         (write/read: an open file's writes/reads, all of them)\n"
            "  flip mtdN OFFSET [BIT] the next write storing byte OFFSET of mtdN stores\n"
            "                         it with BIT (0) flipped, once\n"
            "  powercut BYTES         the power fails once BYTES more bytes are written;\n"
            "                         then every request fails with EIO until a restart\n"
            "  powercut OP mtdN [NTH] the power fails inside the NTH (1) OP request of\n"
            "                         mtdN from now: an erase leaves the blocks before the\n"
            "                         middle of its range erased and the middle block half;\n"
            "                         a write file stores half of its first write; a fis\n"
            "                         request erases the directory and programs it again\n"
            "                         only up to the updated entry's name and flash base;\n"
            "                         any other request fails with nothing done\n"
            "  halt                   a power cut also kills the process whose request met\n"
            "                         it and its parents, up to the first PID 1 of a PID\n"
            "                         namespace (never one of the simulator's namespace)\n"
            "  reset                  clear counters, faults and halt (the power stays)\n"
            "--faults FILE applies the same commands from FILE before mounting.\n");
    return out == stdout ? 0 : 2;
}

void ApplyFaultFile(Flash &flash, const char *path)
{
    std::ifstream in(path);
    if (!in)
        throw ChipError(std::string(path) + ": " + strerror(errno));
    std::string line;
    for (int n = 1; std::getline(in, line); n++) {
        try {
            flash.Command(line);
        } catch (const ChipError &e) {
            throw ChipError(std::string(path) + ":" + std::to_string(n) + ": " + e.what());
        }
    }
}

}  // namespace

int main(int argc, char **argv)
{
    const char *faults = nullptr;
    int i = 1;
    for (; i < argc && argv[i][0] == '-'; i++) {
        std::string_view a = argv[i];
        if (a == "-h" || a == "--help")
            return Usage(stdout);
        if (a == "--faults" && i + 1 < argc)
            faults = argv[++i];
        else
            return Usage(stderr);
    }
    if (argc - i != 2)
        return Usage(stderr);
    const char *chipDir = argv[i];
    const char *mountPoint = argv[i + 1];

    std::unique_ptr<Flash> flash;
    try {
        flash = std::make_unique<Flash>(chipDir);
    } catch (const std::exception &e) {
        fprintf(stderr, "flashsim: bad chip folder %s: %s\n", chipDir, e.what());
        return 1;
    }
    try {
        if (faults)
            ApplyFaultFile(*flash, faults);
    } catch (const std::exception &e) {
        fprintf(stderr, "flashsim: %s\n", e.what());
        return 1;
    }
    gStart = time(nullptr);

    fuse_operations ops{};
    ops.init = Init;
    ops.getattr = GetAttr;
    ops.readdir = ReadDir;
    ops.open = Open;
    ops.release = Release;
    ops.read = Read;
    ops.write = Write;
    ops.truncate = Truncate;
    ops.ioctl = Ioctl;

    std::string options = "fsname=flashsim,subtype=flashsim";
    if (geteuid() == 0)
        options += ",allow_other"; // the sandboxed programs are other processes
    const char *fuseArgv[] = {"flashsim", "-o", options.c_str()};
    fuse_args args = FUSE_ARGS_INIT(3, const_cast<char **>(fuseArgv));
    fuse *fs = fuse_new(&args, &ops, sizeof(ops), flash.get());
    if (!fs) {
        fprintf(stderr, "flashsim: cannot start the file system\n");
        return 1;
    }
    int rc = 1;
    if (fuse_mount(fs, mountPoint) != 0) {
        fprintf(stderr, "flashsim: cannot mount at %s\n", mountPoint);
    } else {
        fuse_session *se = fuse_get_session(fs);
        if (fuse_set_signal_handlers(se) == 0) {
            // One request at a time keeps reads, writes and requests of
            // several processes consistent with each other.
            rc = fuse_loop(fs) < 0 ? 1 : 0;
            fuse_remove_signal_handlers(se);
        }
        fuse_unmount(fs);
    }
    fuse_destroy(fs);
    return rc;
}
