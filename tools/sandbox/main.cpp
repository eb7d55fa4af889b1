/* sandbox: runs one command in the appliance sandbox, for trying the
 * system's programs by hand and for scripts. */
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>
#include <string_view>
#include <vector>

#include "harness/sandbox.h"

using tavo::harness::InterfaceOptions;
using tavo::harness::Result;
using tavo::harness::RunOptions;
using tavo::harness::Sandbox;
using tavo::harness::VolumeOptions;

namespace {

// Printed for -h and --help. The exit codes it lists are the ones main and Main return: 2 for
// usage errors, 125 for any other exception and otherwise the status from Run.
constexpr const char *kUsage = R"(Usage: sandbox [options] FIXTURE -- COMMAND [ARGS...]

Runs COMMAND in private mount and PID namespaces whose root is assembled
from the folder FIXTURE, which looks like the appliance's root: its etc,
usr and var lie over the host's (what the command writes there lands in
FIXTURE), its other top-level entries appear at /NAME (tmp, run,
etc.defaults, volume1 ...), and the project's programs at /usr/local/bin.
Syslog messages are caught into FIXTURE/.sandbox/syslog.log, one line
"<severity> <ident>: <message>" each. Nothing stays mounted on the host
and no process outlives the run. Needs root.

COMMAND gets the terminal's stdin, stdout and stderr; sandbox prints
nothing else and exits with the command's status (128+N when a signal N
ended it), 125 when the sandbox cannot be set up, 2 on a usage error.

Options:
  --volume PATH[:tmpfs[:SIZE]][:ro]
        mount FIXTURE/PATH at PATH: bound (the default), or a tmpfs of at
        most SIZE bytes (suffix K, M or G) that starts with a copy of
        FIXTURE/PATH and is copied back to it after the run; ro: read-only
  --device PATH=HOST      bind the host's node or file HOST at PATH
                          (--device /dev/mtd0=/tmp/flash/mtd0)
  --kernel-file NAME=VALUE
                          /proc/sys/kernel/NAME reads VALUE (the host's
                          entries there are then hidden)
  --initrd                create the folder /initrd
  --private-net           run in a private network namespace with only "lo"
  --interface NAME=KIND[:MTU]
                          an interface of the private network (implies
                          --private-net), up: KIND veth (a pair with the
                          peer NAME-peer, 10000 Mb/s) or dummy (no speed)
  --bind HOST:INSIDE[:ro] bind the host path HOST at INSIDE
  --env NAME=VALUE        set an environment variable of COMMAND (it starts
                          with PATH, HOME=/ and the terminal's TERM)
  --cwd DIR               working folder inside (default /)
  --timeout SECONDS       kill the run after this long (default: no limit)
  --bin-dir DIR           folder shown at /usr/local/bin (default: the one
                          holding this program)
  --syslog                echo the caught syslog lines to stderr afterwards
  -h, --help              show this text

Example:
  sandbox --volume /volume1:tmpfs:64M --syslog demo -- logger -t updater hello
)";

// A separate type so that main can map these to exit status 2 with a hint, apart from other
// exceptions, which give 125.
struct UsageError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Empty parts are kept and at least one part is always returned. "a::b" gives "a", "", "b", and ""
// gives one empty part. When find yields npos, at - start makes substr take the whole rest.
std::vector<std::string> Split(std::string_view s, char sep)
{
    std::vector<std::string> parts;
    size_t start = 0;
    for (;;) {
        size_t at = s.find(sep, start);
        parts.emplace_back(s.substr(start, at - start));
        if (at == std::string_view::npos)
            return parts;
        start = at + 1;
    }
}

// Splits at the first '='. The name must not be empty; the value may be empty or contain further
// '=' signs. For example, "/dev/mtd0=/tmp/flash/mtd0" gives the inside path and the host path.
std::pair<std::string, std::string> NameValue(std::string_view option, const std::string &arg)
{
    size_t eq = arg.find('=');
    if (eq == std::string::npos || eq == 0)
        throw UsageError(std::string(option) + " wants NAME=VALUE, not \"" + arg + "\"");
    return {arg.substr(0, eq), arg.substr(eq + 1)};
}

// A decimal count with an optional one-letter suffix K, M or G in either case, in binary units.
// "64M" gives 64·2^20 = 67108864. Any other trailing text, no digits, ERANGE or zero throws.
std::uint64_t Size(const std::string &text)
{
    char *end = nullptr;
    // errno is cleared because strtoull sets it only on error, so a stale value would reject a
    // good size.
    errno = 0;
    unsigned long long n = std::strtoull(text.c_str(), &end, 10);
    std::uint64_t unit = 1;
    std::string_view rest = end;
    // Any other trailing text sets end to null, and the test below then rejects it.
    if (rest == "K" || rest == "k")
        unit = 1ull << 10;
    else if (rest == "M" || rest == "m")
        unit = 1ull << 20;
    else if (rest == "G" || rest == "g")
        unit = 1ull << 30;
    else if (!rest.empty())
        end = nullptr;
    if (!end || end == text.c_str() || errno || n == 0)
        throw UsageError("\"" + text + "\" is not a size (like 64M)");
    return n * unit;
}

// The first part is the path and later parts are modes. A non-keyword part directly after "tmpfs"
// is the size, as in "/volume1:tmpfs:64M:ro". A size after "bind", or with no "tmpfs" before it,
// is an unknown part.
void AddVolume(Sandbox &box, const std::string &arg)
{
    std::vector<std::string> parts = Split(arg, ':');
    VolumeOptions v;
    for (size_t i = 1; i < parts.size(); i++) {
        if (parts[i] == "ro")
            v.readOnly = true;
        else if (parts[i] == "bind")
            v.kind = VolumeOptions::Kind::Bind;
        else if (parts[i] == "tmpfs")
            v.kind = VolumeOptions::Kind::Tmpfs;
        else if (v.kind == VolumeOptions::Kind::Tmpfs && parts[i - 1] == "tmpfs")
            v.sizeBytes = Size(parts[i]);
        else
            throw UsageError("--volume " + arg + ": unknown part \"" + parts[i] + "\"");
    }
    box.AddVolume(parts[0], v);
}

// Exactly two or three colon-separated parts, the third only "ro", so neither path can contain a
// colon.
void BindHost(Sandbox &box, const std::string &arg)
{
    std::vector<std::string> parts = Split(arg, ':');
    if (parts.size() < 2 || parts.size() > 3 || (parts.size() == 3 && parts[2] != "ro"))
        throw UsageError("--bind wants HOST:INSIDE[:ro], not \"" + arg + "\"");
    box.BindHost(parts[0], parts[1], parts.size() == 3);
}

// "dummy" leaves options.kind at its default. The MTU must be digits only, from 1 to 65535, so
// "eth1=veth:1500" is accepted and "eth1=veth:15k" is not.
void AddInterface(Sandbox &box, const std::string &arg)
{
    auto [name, kind] = NameValue("--interface", arg);
    std::vector<std::string> parts = Split(kind, ':');
    InterfaceOptions options;
    if (parts[0] == "veth")
        options.kind = InterfaceOptions::Kind::Veth;
    else if (parts[0] != "dummy")
        throw UsageError("--interface " + arg + ": KIND is veth or dummy");
    if (parts.size() == 2) {
        char *end = nullptr;
        long mtu = std::strtol(parts[1].c_str(), &end, 10);
        if (end == parts[1].c_str() || *end || mtu <= 0 || mtu > 65535)
            throw UsageError("--interface " + arg + ": \"" + parts[1] + "\" is not an MTU");
        options.mtu = static_cast<int>(mtu);
    } else if (parts.size() > 2) {
        throw UsageError("--interface wants NAME=KIND[:MTU], not \"" + arg + "\"");
    }
    box.AddInterface(name, options);
}

// The folder of the running executable, read through /proc/self/exe. Gives an empty string when
// the link cannot be read.
std::string OwnFolder()
{
    std::error_code ec;
    std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::string() : self.parent_path().string();
}

// Works in two passes. The first collects options in order up to the fixture and finds where the
// command starts. The second applies --bin-dir first, because the Sandbox constructor takes it,
// and then the remaining options in command-line order.
int Main(int argc, char **argv)
{
    struct Setting {
        std::string option, value;
    };
    std::vector<Setting> settings;
    std::string fixture, binDir = OwnFolder();
    RunOptions options;
    // A zero timeout is the default that the usage text describes as no limit.
    options.passthrough = true;
    options.timeout = std::chrono::milliseconds(0);
    bool echoSyslog = false;

    int i = 1;
    for (; i < argc; i++) {
        std::string arg = argv[i];
        if (arg == "-h" || arg == "--help") {
            std::cout << kUsage;
            return 0;
        }
        if (arg == "--") {
            i++;
            break;
        }
        // These three options take no value.
        if (arg == "--initrd" || arg == "--syslog" || arg == "--private-net") {
            settings.push_back({arg, ""});
            continue;
        }
        // A value is given as "--opt=value" or as the next argument. Unknown names pass here and
        // are rejected in the second pass.
        if (arg.rfind("--", 0) == 0) {
            std::string value;
            size_t eq = arg.find('=');
            if (eq != std::string::npos) {
                value = arg.substr(eq + 1);
                arg.resize(eq);
            } else if (i + 1 < argc) {
                value = argv[++i];
            } else {
                throw UsageError(arg + " wants a value");
            }
            settings.push_back({arg, value});
            continue;
        }
        // A second positional argument ends option parsing and becomes the command's first word,
        // so "--" is optional. In "sandbox demo ls -l", i stops at "ls".
        if (!fixture.empty())
            break;
        fixture = arg;
    }
    if (fixture.empty())
        throw UsageError("no FIXTURE folder given");
    // This also catches "--" given as the last argument.
    if (i >= argc)
        throw UsageError("no COMMAND given");
    std::vector<std::string> command(argv + i, argv + argc);

    // When --bin-dir is repeated, the last one wins.
    for (const auto &s : settings)
        if (s.option == "--bin-dir")
            binDir = s.value;
    Sandbox box(fixture, binDir);
    for (const auto &s : settings) {
        if (s.option == "--volume") {
            AddVolume(box, s.value);
        } else if (s.option == "--device") {
            auto [inside, host] = NameValue(s.option, s.value);
            box.AddDevice(inside, host);
        } else if (s.option == "--kernel-file") {
            auto [name, value] = NameValue(s.option, s.value);
            box.SetKernelFile(name, value);
        } else if (s.option == "--initrd") {
            box.SetInitrd(true);
        } else if (s.option == "--private-net") {
            box.UsePrivateNetwork();
        } else if (s.option == "--interface") {
            AddInterface(box, s.value);
        } else if (s.option == "--bind") {
            BindHost(box, s.value);
        } else if (s.option == "--env") {
            auto [name, value] = NameValue(s.option, s.value);
            options.env[name] = value;
        } else if (s.option == "--cwd") {
            options.cwd = s.value;
        } else if (s.option == "--timeout") {
            char *end = nullptr;
            // Fractional seconds are allowed, so "1.5" becomes 1500 ms. "0" gives the same 0 ms as
            // the default.
            double seconds = std::strtod(s.value.c_str(), &end);
            if (!end || *end || end == s.value.c_str() || seconds < 0)
                throw UsageError("--timeout wants seconds, not \"" + s.value + "\"");
            options.timeout = std::chrono::milliseconds(static_cast<long long>(seconds * 1000));
        } else if (s.option == "--syslog") {
            echoSyslog = true;
        } else if (s.option != "--bin-dir") {
            throw UsageError("unknown option " + s.option);
        }
    }

    // Ctrl-C and Ctrl-\ are for the command; the sandbox reports its end.
    ::signal(SIGINT, SIG_IGN);
    ::signal(SIGQUIT, SIG_IGN);
    // Run returns the command's exit status and the caught syslog lines, which are echoed only
    // after the command ends.
    Result r = box.Run(command, options);
    if (echoSyslog)
        for (const auto &line : r.syslog)
            std::cerr << line << '\n';
    return r.status;
}

}  // namespace

// Usage errors exit with 2 and a pointer to --help. Any other std::exception thrown while setting
// up or running exits with 125.
int main(int argc, char **argv)
{
    try {
        return Main(argc, argv);
    } catch (const UsageError &e) {
        std::cerr << "sandbox: " << e.what() << "\n(sandbox --help tells more)\n";
        return 2;
    } catch (const std::exception &e) {
        std::cerr << "sandbox: " << e.what() << '\n';
        return 125;
    }
}
