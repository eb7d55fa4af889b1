/* The private network of a run: "lo" and the caller's interfaces, made
 * with iproute2 inside the run's new network namespace. */
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "harness/sandbox_internal.h"

namespace tavo::harness::internal {

namespace {

// iproute2's program, wherever the host keeps it.
constexpr const char *kIpPrograms[] = {"/usr/sbin/ip", "/sbin/ip", "/usr/bin/ip", "/bin/ip"};

std::string Text(const std::vector<std::string> &args)
{
    std::string text = "ip";
    for (const auto &a : args)
        text += " " + a;
    return text;
}

// Runs ip with args: its exit status (127: no iproute2). quiet: its
// complaints go to /dev/null.
int RunIp(std::vector<std::string> args, bool quiet = false)
{
    const std::string text = Text(args);
    args.insert(args.begin(), "ip");
    std::vector<char *> argv;
    for (auto &a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = ::fork();
    if (pid < 0)
        ThrowErrno("fork for " + text);
    if (pid == 0) {
        if (quiet) {
            int null = ::open("/dev/null", O_WRONLY);
            if (null >= 0)
                ::dup2(null, STDERR_FILENO);
        }
        for (const char *prog : kIpPrograms)
            ::execv(prog, argv.data());
        ::_exit(127);
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

void Ip(const std::vector<std::string> &args)
{
    if (int rc = RunIp(args); rc != 0)
        throw SandboxError(Text(args) + " failed" +
                           (rc == 127 ? std::string(" (is iproute2 installed?)") : std::string()));
}

}  // namespace

void SetUpNetwork(const detail::Config &config)
{
    Ip({"link", "set", "lo", "up"});
    for (const auto &i : config.interfaces) {
        std::vector<std::string> add = {"link", "add", i.name};
        if (i.options.mtu > 0)
            add.insert(add.end(), {"mtu", std::to_string(i.options.mtu)});
        const std::string peer = i.name + "-peer";
        if (i.options.kind == InterfaceOptions::Kind::Veth) {
            add.insert(add.end(), {"type", "veth", "peer", "name", peer});
            Ip(add);
            Ip({"link", "set", peer, "up"});
        } else {
            // A kernel without the dummy driver still has ifb, which
            // reports no link speed either.
            std::vector<std::string> ifb = add;
            add.insert(add.end(), {"type", "dummy"});
            ifb.insert(ifb.end(), {"type", "ifb"});
            if (RunIp(add, true) != 0)
                Ip(ifb);
        }
        Ip({"link", "set", i.name, "up"});
        if (!i.options.address.empty())
            Ip({"addr", "add", i.options.address, "dev", i.name});
        if (!i.options.gateway.empty())
            Ip({"route", "add", "default", "via", i.options.gateway, "dev", i.name});
    }
}

}  // namespace tavo::harness::internal
