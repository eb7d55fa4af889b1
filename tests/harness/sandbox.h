/* The appliance sandbox: runs a program, or a function of the calling
 * process, in a private mount and PID namespace whose root is assembled
 * from a fixture folder F that looks like the appliance's root.
 *
 * The assembled root (a fresh tmpfs the command is chrooted into):
 *   /etc /usr /var   overlays: F/etc, F/usr, F/var on top of a lower layer;
 *                    what the command writes lands in F. Below /usr lies
 *                    the host's /usr (/usr/libexec and /usr/local/libexec
 *                    are opaque: only F's entries show); below /etc and
 *                    /var a clean base, not the host's: the few host files
 *                    programs need (loader cache, name service, locale,
 *                    the system accounts below uid 1000, the configuration
 *                    of the packages the tests start) and /var's bare
 *                    folders, so nothing else the host holds shows.
 *   /bin /sbin /lib  the host's merged-usr links (usr/bin ...); put such
 *                    files under F/usr/bin etc. (SandboxTest maps the paths)
 *   /proc            fresh (only the sandbox's processes), /sys read-only
 *   /dev             tmpfs with null zero random urandom full tty fuse
 *                    loop-control, shm, fd, std{in,out,err} and "log",
 *                    the syslog catcher's socket
 *   /<name>          every other top-level entry of F, bind-mounted
 *                    (/tmp, /run, /etc.defaults, /volume1 ...)
 *   /usr/local/bin   the project's programs (binDir), read-only
 * plus volumes, devices, kernel files and host binds added below.
 *
 * F/.sandbox/ belongs to the sandbox: overlay work folders, "syslog.log"
 * (one line per caught message: "<severity> <ident>: <message>"), and the
 * last run's "stdout", "stderr" and "stdin".
 *
 * Optionally the run gets a private network namespace holding only "lo"
 * and the interfaces the caller adds (AddInterface); without it the
 * command shares the host's network, so never let a command that
 * changes interfaces run without one.
 *
 * Nothing is ever mounted on the host: every mount lives in the run's
 * namespace and dies with it, also when the command crashes or overruns
 * its time limit (then every process of the run is killed). A failed
 * mount throws SandboxError naming source, target and the errno text.
 *
 * Needs root. One run at a time per fixture folder. Fork-based: call
 * Run/Call only while the calling process has a single thread. */
#ifndef TAVO_HARNESS_SANDBOX_H
#define TAVO_HARNESS_SANDBOX_H

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace tavo::harness {

/* The sandbox could not be set up or did not end: never a command's own
 * failure, which is a Result. */
class SandboxError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct VolumeOptions {
    enum class Kind { Bind, Tmpfs };
    Kind kind = Kind::Bind;
    /* Tmpfs: size limit in bytes (0: the kernel's default). */
    std::uint64_t sizeBytes = 0;
    bool readOnly = false;
    /* Tmpfs: the source name "/proc/mounts" shows, e.g. "/dev/md2". */
    std::string device = "tmpfs";
};

struct RunOptions {
    /* Added to (and overriding) the sandbox's environment. */
    std::map<std::string, std::string> env{};
    /* Working folder inside the sandbox. */
    std::string cwd = "/";
    /* Standard input; none gives /dev/null. */
    std::optional<std::string> stdinText{};
    /* Every process of the run is killed when it is over; 0: no limit. */
    std::chrono::milliseconds timeout = std::chrono::seconds(120);
    /* Inherit stdin/stdout/stderr instead of capturing them. */
    bool passthrough = false;
};

struct Result {
    /* Exit status, or 128 + signal number when the command was killed. */
    int status = -1;
    /* The time limit ran out and the run was killed (status 137). */
    bool timedOut = false;
    /* Captured output (empty with passthrough). */
    std::string out{};
    std::string err{};
    /* Syslog lines caught during this run. */
    std::vector<std::string> syslog{};
};

/* An interface of the private network, made with iproute2 before the
 * command starts. */
struct InterfaceOptions {
    enum class Kind {
        Veth,  /* a veth pair: NAME and its peer "NAME-peer"; reports 10000 Mb/s */
        Dummy, /* reports no link speed (an ifb where the kernel lacks dummy) */
    };
    Kind kind = Kind::Dummy;
    /* 0: the kernel's default (1500). */
    int mtu = 0;
};

namespace detail {
struct Interface {
    std::string name;
    InterfaceOptions options;
};
struct Volume {
    std::string inside;
    VolumeOptions options;
};
struct HostBind {
    std::filesystem::path host;
    std::string inside;
    bool readOnly = false;
    bool device = false;
};
struct Config {
    std::filesystem::path fixture;
    std::filesystem::path binDir;
    std::vector<Volume> volumes;
    std::vector<HostBind> binds;
    std::map<std::string, std::string> kernelFiles;
    std::map<std::string, std::string> env;
    bool initrd = false;
    bool privateNetwork = false;
    std::vector<Interface> interfaces;
};
}  // namespace detail

class Sandbox {
public:
    /* fixture: an existing folder (made absolute). binDir: the project's
     * programs for /usr/local/bin; empty leaves the host's there. */
    explicit Sandbox(std::filesystem::path fixture, std::filesystem::path binDir = {});

    /* A real mount at inside (absolute) holding F<inside> (created if
     * missing). Bind: F<inside> itself. Tmpfs: starts with a copy of
     * F<inside>; after the run the tmpfs replaces F<inside>'s contents
     * (owners, modes, times and symlinks kept; hard links become copies).
     * Volumes may not nest; a bad path throws SandboxError. */
    void AddVolume(std::string inside, VolumeOptions options = {});
    /* Binds a host node or file (or folder) at a path such as "/dev/mtd0". */
    void AddDevice(std::string inside, std::filesystem::path host);
    /* A tmpfs over /proc/sys/kernel holding the given files instead of the
     * host's entries (once any is set). */
    void SetKernelFile(std::string name, std::string content);
    /* Creates the "/initrd" folder in the root. */
    void SetInitrd(bool on);
    /* Binds a host path (recursively) at inside. */
    void BindHost(std::filesystem::path host, std::string inside, bool readOnly);
    /* Runs the commands in a private network namespace ("lo" up). */
    void UsePrivateNetwork();
    /* An interface of the private network (which it turns on), up, with
     * the given MTU. A name the kernel would refuse (empty, longer than 15
     * characters, or 10 for a veth, whose peer gets "-peer") or given twice
     * throws SandboxError. */
    void AddInterface(std::string name, InterfaceOptions options = {});
    /* An environment variable of every command, over the defaults
     * PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin, HOME=/. */
    void SetEnv(std::string name, std::string value);

    /* Runs argv inside (argv[0] looked up in the sandbox's PATH). A
     * command that cannot be started gives status 127 (126: not
     * executable) and the reason on its stderr. */
    Result Run(std::vector<std::string> argv, const RunOptions &options = {});
    /* Runs fn in a forked child inside the sandbox (after the chroot, with
     * syslog reconnected to the sandbox's /dev/log); its return value is
     * the exit status, an escaping exception gives status 1. GoogleTest
     * assertions inside fn do not reach the caller: wrap fn with
     * CheckedChild (sandbox_test.h), or return non-zero and print why. */
    Result Call(std::function<int()> fn, const RunOptions &options = {});

    const std::filesystem::path &Fixture() const { return config_.fixture; }
    /* F/.sandbox/syslog.log; kept across runs. */
    std::filesystem::path SyslogPath() const;
    /* Every line of the syslog file (all runs so far). */
    std::vector<std::string> SyslogLines() const;

private:
    Result Launch(const std::vector<std::string> *argv, const std::function<int()> *fn,
                  const RunOptions &options);
    detail::Config config_;
};

}  // namespace tavo::harness

#endif
