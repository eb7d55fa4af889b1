/* The GoogleTest fixture of the sandbox and the failure collector for
 * functions run in its child. */
#include "harness/sandbox_test.h"

#include <gtest/gtest-spi.h>
#include <net/if.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>

#include "harness/host_util.h"
#include "harness/sandbox_internal.h"

namespace tavo::harness {

namespace fs = std::filesystem;
using namespace internal;

// Asks the kernel through an AF_INET datagram socket with SIOCGIFMTU. The name is cut to fit
// ifr_name with its terminator. Any ioctl failure gives -1, not only a missing interface.
int InterfaceMtu(const char *name)
{
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    struct ifreq ifr {};
    strncpy(ifr.ifr_name, name, IFNAMSIZ - 1);
    int rc = ioctl(fd, SIOCGIFMTU, &ifr);
    close(fd);
    return rc == 0 ? ifr.ifr_mtu : -1;
}

int CheckedChild(const std::function<void()> &fn)
{
    ::testing::TestPartResultArray results;
    {
        // The thread's own reporter: it wins over any the test had set up
        // before the fork (EXPECT_NONFATAL_FAILURE around the Call).
        ::testing::ScopedFakeTestPartResultReporter reporter(
            ::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, &results);
        fn();
    }
    // INTERCEPT_ONLY_CURRENT_THREAD keeps the failures in results instead of the usual reporter.
    // The caller therefore sees them only through this stderr text and the return value.
    int failed = 0;
    for (int i = 0; i < results.size(); i++) {
        const ::testing::TestPartResult &r = results.GetTestPartResult(i);
        if (!r.failed())
            continue;
        failed = 1;
        std::fprintf(stderr, "%s:%d: Failure\n%s\n", r.file_name() ? r.file_name() : "?",
                     r.line_number(), r.message());
    }
    // Flushed before returning, so the messages reach stderr even if the child ends without stdio
    // cleanup.
    std::fflush(stderr);
    return failed;
}

// Order matters here. The root check runs before anything is created, and /tmp is made in F before
// the Sandbox is built on the fixture. mkdtemp rewrites XXXXXX in place, which is why tmpl.data()
// is passed.
void SandboxTest::SetUp()
{
    // GTEST_SKIP returns from SetUp and leaves fixture_ empty, so TearDown has nothing to do.
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root: the sandbox mounts in private mount and PID namespaces";
    std::string tmpl = (fs::temp_directory_path() / "tavo-sandbox.XXXXXX").string();
    if (!::mkdtemp(tmpl.data()))
        FAIL() << "mkdtemp " << tmpl << ": " << std::strerror(errno);
    fixture_ = tmpl;
    ::chmod(fixture_.c_str(), 0755);
    // World-writable with the sticky bit.
    MakeDir("/tmp", 01777);
    box_.emplace(fixture_, TAVO_BIN_DIR);
}

// fixture_ is empty when SetUp skipped or mkdtemp failed. Errors from remove_all are ignored.
void SandboxTest::TearDown()
{
    if (fixture_.empty())
        return;
    if (std::getenv("TAVO_KEEP_SANDBOX")) {
        std::cout << "[ sandbox  ] kept " << fixture_.string() << std::endl;
        return;
    }
    std::error_code ec;
    fs::remove_all(fixture_, ec);
}

// The link reader looks in F first. For paths missing there, it takes what the sandbox shows from
// the host: the merged-usr top-level links, and symlinks inside overlaid host folders outside the
// opaque folders. The resolved path is then mapped under F.
fs::path SandboxTest::HostPath(std::string_view inside) const
{
    const fs::path f = fixture_;
    ReadLinkFn links = [f](const std::string &in) -> std::optional<std::string> {
        std::error_code ec;
        fs::path p = Under(f, in);
        fs::file_status st = fs::symlink_status(p, ec);
        // An entry present in F hides the host's entry at the same path completely, whether or not
        // it is a link.
        if (fs::exists(st))
            return fs::is_symlink(st) ? std::optional(fs::read_symlink(p, ec).string())
                                      : std::nullopt;
        // Not in the fixture: the host's merged-usr link or overlay layer shows.
        std::string top = in.substr(1, in.find('/', 1) - 1);
        // Only the top-level entry itself, such as "/bin", takes the host's merged-usr link;
        // deeper paths go on to the overlay check.
        if (in == "/" + top && HostUsrLinks().count(top))
            return HostUsrLinks().at(top);
        // Host links inside the opaque folders are never taken, even though /usr is overlaid.
        for (const char *opaque : kOpaqueFolders)
            if (in == opaque || in.rfind(std::string(opaque) + "/", 0) == 0)
                return std::nullopt;
        const auto &overlaid = OverlaidFolders();
        // Reads the host's own link at the unprefixed path; ResolveInRoot then resolves its target
        // inside F.
        if (std::find(overlaid.begin(), overlaid.end(), top) != overlaid.end() &&
            fs::is_symlink(fs::symlink_status(in, ec)))
            return fs::read_symlink(in, ec).string();
        return std::nullopt;
    };
    return Under(f, ResolveInRoot(inside, links));
}

namespace {
// Either failure throws with the errno text, and the owner may already be changed when chmod is
// the call that failed.
void SetOwnerAndMode(const fs::path &p, mode_t mode, uid_t uid, gid_t gid)
{
    // chown clears set-id bits, so the mode comes after it.
    if (::chown(p.c_str(), uid, gid) != 0 || ::chmod(p.c_str(), mode) != 0)
        ThrowErrno("set owner and mode of " + p.string());
}

// Folders that already exist are fine; any other error becomes a SandboxError naming the parent.
void MakeParents(const fs::path &p)
{
    std::error_code ec;
    fs::create_directories(p.parent_path(), ec);
    if (ec)
        throw SandboxError("create " + p.parent_path().string() + ": " + ec.message());
}
}  // namespace

// p is the resolved host path, so writing through an inside link lands at the link's target in F.
// trunc replaces an existing file, and owner and mode are applied afterwards even when the file
// already existed.
void SandboxTest::WriteFile(std::string_view inside, std::string_view content, mode_t mode,
                            uid_t uid, gid_t gid)
{
    fs::path p = HostPath(inside);
    MakeParents(p);
    {
        std::ofstream out(p, std::ios::binary | std::ios::trunc);
        out.write(content.data(), static_cast<std::streamsize>(content.size()));
        // A failed open or write leaves the stream in a failed state, which this check also
        // catches.
        if (!out.flush())
            throw SandboxError("write " + p.string());
    }
    SetOwnerAndMode(p, mode, uid, gid);
}

fs::path SandboxTest::WriteHostFiles(
    const std::vector<std::pair<std::string, std::string>> &files) const
{
    // Paths go straight under F without HostPath, so no links are followed. Here a failure to
    // create folders throws std::filesystem_error rather than SandboxError.
    const fs::path host = fixture_ / ".sandbox/host";
    for (const auto &[name, content] : files) {
        fs::create_directories((host / name).parent_path());
        tavo_test::WriteFile(host / name, content);
    }
    return host;
}

// The folder is created 0700 and only then given the requested mode and owner. An existing folder
// is kept and gets the new mode and owner.
void SandboxTest::MakeDir(std::string_view inside, mode_t mode, uid_t uid, gid_t gid)
{
    fs::path p = HostPath(inside);
    MakeParents(p);
    if (::mkdir(p.c_str(), 0700) != 0 && errno != EEXIST)
        ThrowErrno("mkdir " + p.string());
    SetOwnerAndMode(p, mode, uid, gid);
}

void SandboxTest::MakeSymlink(std::string_view inside, std::string_view target)
{
    // Only the parent is resolved. Resolving the full path would follow a link already at that
    // name, and the new link must be created at the name itself.
    fs::path p = HostPath(fs::path(inside).parent_path().string()) / fs::path(inside).filename();
    MakeParents(p);
    // Fails with EEXIST when anything already sits at the name, and the target is stored exactly
    // as given.
    if (::symlink(std::string(target).c_str(), p.c_str()) != 0)
        ThrowErrno("symlink " + p.string());
}

std::string SandboxTest::ReadFile(std::string_view inside) const
{
    fs::path p = HostPath(inside);
    std::ifstream in(p, std::ios::binary);
    if (!in) {
        // ADD_FAILURE lets the test go on with "" instead of stopping it.
        ADD_FAILURE() << "cannot read " << inside << " (" << p << ")";
        return {};
    }
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

bool SandboxTest::Exists(std::string_view inside) const
{
    std::error_code ec;
    // Errors are swallowed, so anything that cannot be reached counts as missing.
    return fs::exists(fs::symlink_status(HostPath(inside), ec));
}

Result SandboxTest::InSandbox(std::function<void()> fn, const RunOptions &options)
{
    // fn is captured by reference, which is fine because it lives until Call returns. A nonzero
    // status covers failures reported by CheckedChild as well as crashes and timeouts.
    Result r = Call([&fn] { return CheckedChild(fn); }, options);
    if (r.status != 0)
        ADD_FAILURE() << "in the sandbox (status " << r.status
                      << (r.timedOut ? ", timed out" : "") << "):\n"
                      << r.err << r.out;
    return r;
}

}  // namespace tavo::harness
