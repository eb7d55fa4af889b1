/* Paths of the sandbox: its layout in the fixture, the host's merged-usr
 * links, and resolving inside paths without leaving the root. */
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <deque>

#include "harness/sandbox_internal.h"

namespace tavo::harness::internal {

// Builds the text from strerror(errno), so call this right after the failing call, before anything
// else can change errno.
void ThrowErrno(const std::string &what)
{
    throw SandboxError(what + ": " + std::strerror(errno));
}

// Loops until every byte is written. A short write resumes where it stopped and EINTR retries. Any
// other error, or a write of zero bytes, gives false, and part of data may already be written by
// then.
bool WriteAll(int fd, std::string_view data)
{
    while (!data.empty()) {
        ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data.remove_prefix(static_cast<size_t>(n));
    }
    return true;
}

// All sandbox state lives under F/.sandbox, with root and base side by side inside it. For
// example, fixture /tmp/x gives root /tmp/x/.sandbox/root.
Layout LayoutOf(const detail::Config &config)
{
    Layout l;
    l.fixture = config.fixture;
    l.meta = config.fixture / ".sandbox";
    l.root = l.meta / "root";
    l.base = l.meta / "base";
    return l;
}

namespace {
constexpr const char *kUsrLinkCandidates[] = {"bin", "sbin", "lib", "lib32", "lib64", "libx32"};
}

const char *const kOpaqueFolders[2] = {"/usr/libexec", "/usr/local/libexec"};

// Built once on first call and cached for the process. It maps each candidate that is a symlink on
// the host to its raw target, such as "bin" to "usr/bin". Errors go into ec, so a link that cannot
// be read maps to an empty string.
const std::map<std::string, std::string> &HostUsrLinks()
{
    static const std::map<std::string, std::string> links = [] {
        std::map<std::string, std::string> m;
        for (const char *name : kUsrLinkCandidates) {
            std::error_code ec;
            fs::path p = fs::path("/") / name;
            if (fs::is_symlink(p, ec))
                m[name] = fs::read_symlink(p, ec).string();
        }
        return m;
    }();
    return links;
}

// Built once on first call and cached: etc, usr and var, plus each candidate that is a real folder
// rather than a link. A candidate is therefore never both here and in HostUsrLinks.
const std::vector<std::string> &OverlaidFolders()
{
    static const std::vector<std::string> folders = [] {
        std::vector<std::string> v{"etc", "usr", "var"};
        for (const char *name : kUsrLinkCandidates) {
            std::error_code ec;
            fs::path p = fs::path("/") / name;
            if (!fs::is_symlink(p, ec) && fs::is_directory(p, ec))
                v.emplace_back(name);
        }
        return v;
    }();
    return folders;
}

namespace {
// Empty parts give "/", so the root itself comes out as "/" rather than "".
std::string Join(const std::vector<std::string> &parts)
{
    std::string s;
    for (const auto &p : parts)
        s += "/" + p;
    return s.empty() ? "/" : s;
}

void PushFront(std::deque<std::string> &todo, std::string_view path)
{
    std::vector<std::string> parts;
    size_t start = 0;
    while (start <= path.size()) {
        size_t slash = path.find('/', start);
        if (slash == std::string_view::npos)
            slash = path.size();
        if (slash > start)
            parts.emplace_back(path.substr(start, slash - start));
        start = slash + 1;
    }
    todo.insert(todo.begin(), parts.begin(), parts.end());
}
}  // namespace

// Resolves the way the kernel would with the root as "/". A ".." at the top stays at the top, an
// absolute target restarts from the root, and a relative target continues from the link's folder.
// readLink is asked about every prefix. Components that are not links, including ones that do not
// exist, are kept as they are.
std::string ResolveInRoot(std::string_view inside, const ReadLinkFn &readLink)
{
    std::vector<std::string> done;
    std::deque<std::string> todo;
    PushFront(todo, inside);
    int links = 0;
    while (!todo.empty()) {
        std::string part = std::move(todo.front());
        todo.pop_front();
        if (part == ".")
            continue;
        if (part == "..") {
            if (!done.empty())
                done.pop_back();
            continue;
        }
        done.push_back(std::move(part));
        std::optional<std::string> target = readLink(Join(done));
        if (!target)
            continue;
        if (++links > 40)
            throw SandboxError("too many levels of symbolic links in " + std::string(inside));
        // The link component is dropped so that a relative target is resolved against the link's
        // parent folder.
        done.pop_back();
        if (!target->empty() && target->front() == '/')
            done.clear();
        PushFront(todo, *target);
    }
    return Join(done);
}

// Gives the raw target when the inside path is a symlink under root. It gives nullopt when the
// path is missing, is not a link, or cannot be read. symlink_status looks at the link itself
// rather than its target.
ReadLinkFn LinksUnder(const fs::path &root)
{
    return [root](const std::string &inside) -> std::optional<std::string> {
        std::error_code ec;
        fs::path p = Under(root, inside);
        if (!fs::is_symlink(fs::symlink_status(p, ec)))
            return std::nullopt;
        fs::path target = fs::read_symlink(p, ec);
        if (ec)
            return std::nullopt;
        return target.string();
    };
}

// Strips leading slashes so that the / operator appends to root instead of replacing it with an
// absolute path; "/" or "" gives root itself. Neither ".." nor links are handled here.
fs::path Under(const fs::path &root, std::string_view inside)
{
    while (!inside.empty() && inside.front() == '/')
        inside.remove_prefix(1);
    return inside.empty() ? root : root / inside;
}

}  // namespace tavo::harness::internal
