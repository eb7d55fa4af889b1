/* Pieces of the sandbox shared between its source units. */
#ifndef TAVO_HARNESS_SANDBOX_INTERNAL_H
#define TAVO_HARNESS_SANDBOX_INTERNAL_H

#include <unistd.h>

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "harness/sandbox.h"

namespace tavo::harness::internal {

namespace fs = std::filesystem;

class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : fd_(fd) {}
    UniqueFd(UniqueFd &&o) noexcept : fd_(o.release()) {}
    UniqueFd &operator=(UniqueFd &&o) noexcept
    {
        reset(o.release());
        return *this;
    }
    UniqueFd(const UniqueFd &) = delete;
    UniqueFd &operator=(const UniqueFd &) = delete;
    ~UniqueFd() { reset(); }

    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }
    int release() { return std::exchange(fd_, -1); }
    void reset(int fd = -1)
    {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = fd;
    }

private:
    int fd_ = -1;
};

/* Throws SandboxError "<what>: <errno text>". */
[[noreturn]] void ThrowErrno(const std::string &what);

/* Writes all of data; false on failure. */
bool WriteAll(int fd, std::string_view data);

/* Where the sandbox keeps its things for one fixture. */
struct Layout {
    fs::path fixture;  // F
    fs::path meta;     // F/.sandbox
    fs::path root;     // F/.sandbox/root: mount point of the assembled root
    fs::path base;     // F/.sandbox/base: mount point of the clean /etc and /var
};
Layout LayoutOf(const detail::Config &config);

/* The host's top-level merged-usr links, e.g. "bin" -> "usr/bin". */
const std::map<std::string, std::string> &HostUsrLinks();
/* Top-level folders that are overlays of the host's: etc, usr, var and
 * any of bin, sbin, lib... that the host keeps as real folders. */
const std::vector<std::string> &OverlaidFolders();
/* Folders of the /usr overlay that show the fixture's entries only. */
extern const char *const kOpaqueFolders[2];

/* Answers whether an inside path (absolute, symlink-free prefix) is a
 * symlink, with its target. */
using ReadLinkFn = std::function<std::optional<std::string>(const std::string &inside)>;
/* Resolves the symlinks of an inside path as the chrooted command would
 * see them (".." and absolute targets stay inside the root). Components
 * that do not exist are kept as they are. Returns a normalised absolute
 * inside path. */
std::string ResolveInRoot(std::string_view inside, const ReadLinkFn &readLink);
/* Symlinks as found under a host folder standing for the root. */
ReadLinkFn LinksUnder(const fs::path &root);
/* Host path of a normalised inside path under root. */
fs::path Under(const fs::path &root, std::string_view inside);

/* Copies the contents of folder from into the existing folder to, with
 * owners, modes, times, symlinks and special files; then gives to the
 * attributes of from. */
void CopyTree(const fs::path &from, const fs::path &to);
/* Removes everything inside dir, keeping dir. */
void ClearFolder(const fs::path &dir);

/* Fills base (an empty folder) with the clean base of the overlaid /etc
 * and /var: base/etc and base/var from the few entries of host/etc and
 * host/var that programs need. */
void BuildCleanBase(const fs::path &host, const fs::path &base);
/* The lines of an account file (passwd, group: the numeric id in field
 * idField) that belong to the system's own accounts, whose names are added
 * to names; with idField -1 (shadow, gshadow) the lines of those names. */
std::string SystemAccountLines(std::string_view text, int idField, std::set<std::string> &names);

/* One caught syslog datagram as "<severity> <ident>: <message>". */
std::string FormatSyslogLine(std::string_view datagram);

/* A writable tmpfs volume: its mount point in the root, its fixture folder. */
struct CopyBack {
    fs::path mounted;
    fs::path fixture;
};
/* Mounts the root at layout.root. Runs inside the new mount namespace. */
std::vector<CopyBack> AssembleRoot(const detail::Config &config, const Layout &layout);
/* Gives the fixture what the command left on its writable tmpfs volumes. */
void CopyBackVolumes(const std::vector<CopyBack> &volumes);

/* Brings up "lo" and makes the configured interfaces with iproute2.
 * Runs inside the run's new network namespace; throws SandboxError. */
void SetUpNetwork(const detail::Config &config);

/* What the process that becomes the namespace's init runs. */
struct Job {
    const detail::Config *config = nullptr;
    Layout layout;
    const std::vector<std::string> *argv = nullptr;
    const std::function<int()> *fn = nullptr;
    std::vector<std::string> env;  // "NAME=value"
    std::string cwd;
    int stdinFd = -1, stdoutFd = -1, stderrFd = -1;  // -1: inherited
    bool takeTerminal = false;  // inherited stdin is a terminal: lead the foreground
    int reportFd = -1;  // lines "E <error>" and "R <status> <timed out>"
    long timeoutMs = 0;
};
/* Child of the caller: enters new mount and PID namespaces and waits for
 * the init of the new PID namespace. Never returns. */
[[noreturn]] void SupervisorMain(const Job &job, pid_t caller);

}  // namespace tavo::harness::internal

#endif
