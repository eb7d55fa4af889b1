/* Assembling the appliance's root from the fixture folder. Runs in the
 * run's own mount namespace (made private first), so every mount here
 * vanishes with the namespace and none ever shows on the host. */
#include <fcntl.h>
#include <limits.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/xattr.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "harness/sandbox_internal.h"

namespace tavo::harness::internal {

namespace {

// Mounts, or throws with a message that names the mount as seen inside the root and adds the host
// target when it differs, e.g. "mount bind /src on /usr/local/bin (R/usr/local/bin)".
void Mount(const std::string &source, const fs::path &target, std::string_view inside,
           const char *type, unsigned long flags, const std::string &data = {})
{
    if (::mount(source.c_str(), target.c_str(), type, flags,
                data.empty() ? nullptr : data.c_str()) == 0)
        return;
    // Every call in this file that passes a null type also sets MS_BIND, so kind is then the
    // literal "bind".
    std::string kind = (flags & MS_BIND) ? "bind" : type;
    std::string what = "mount " + kind + " " + source + " on " + std::string(inside);
    if (target.string() != inside)
        what += " (" + target.string() + ")";
    if (!data.empty())
        what += " with " + data;
    ThrowErrno(what);
}

// The target must already exist as the same kind as the source (folder or file); recursive also
// carries the mounts under the source.
void Bind(const fs::path &source, const fs::path &target, std::string_view inside,
          bool readOnly, bool recursive = false)
{
    Mount(source.string(), target, inside, nullptr, MS_BIND | (recursive ? MS_REC : 0));
    // A bind takes the source's flags; read-only needs a remount of the new mount.
    if (readOnly)
        Mount(source.string(), target, inside, nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY);
}

void MakeFolder(const fs::path &p, mode_t mode)
{
    // An existing folder is accepted as it is, and its mode is left unchanged.
    if (::mkdir(p.c_str(), mode) != 0 && errno != EEXIST)
        ThrowErrno("mkdir " + p.string());
}

// mkdir ignores the sticky bit and the umask takes bits away.
void MakeFolderIfMissing(const fs::path &p, mode_t mode)
{
    // Only a folder made here is chmodded; an existing fixture tmp that the test made 0755 stays
    // 0755.
    if (::mkdir(p.c_str(), mode) == 0) {
        if (::chmod(p.c_str(), mode) != 0)
            ThrowErrno("chmod " + p.string());
    } else if (errno != EEXIST) {
        ThrowErrno("mkdir " + p.string());
    }
}

void MakeFile(const fs::path &p)
{
    // With O_NOFOLLOW, open fails when p is a symlink, so nothing is created through a link;
    // without O_TRUNC, an existing file keeps its contents.
    int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0)
        ThrowErrno("create " + p.string());
    ::close(fd);
}

void MakeSymlink(const std::string &target, const fs::path &p)
{
    // Fails with EEXIST when something already exists at p.
    if (::symlink(target.c_str(), p.c_str()) != 0)
        ThrowErrno("symlink " + p.string() + " -> " + target);
}

/* The mount point for inside, created in the root as a folder or an empty
 * file; symlinks on the way are followed as the command would. */
fs::path MakeMountPoint(const fs::path &root, std::string_view inside, bool folder)
{
    fs::path p = Under(root, ResolveInRoot(inside, LinksUnder(root)));
    std::error_code ec;
    fs::create_directories(p.parent_path(), ec);
    if (ec)
        throw SandboxError("mount point " + std::string(inside) + ": create " +
                           p.parent_path().string() + ": " + ec.message());
    // A file mount point is made only when lstat finds nothing at p; a dangling link counts as
    // present, and realpath below then fails.
    if (folder)
        MakeFolder(p, 0755);
    else if (struct stat st; ::lstat(p.c_str(), &st) != 0)
        MakeFile(p);
    // The resolution stays in the root; check it did.
    char real[PATH_MAX];
    if (!::realpath(p.c_str(), real))
        ThrowErrno("mount point " + std::string(inside) + ": realpath " + p.string());
    std::string r = real;
    // The appended "/" keeps siblings out: with root /x/root, /x/rootother fails the prefix test
    // while /x/root/etc passes.
    if (r != root.string() && r.rfind(root.string() + "/", 0) != 0)
        throw SandboxError("mount point " + std::string(inside) + " leads out of the root to " + r);
    return p;
}

bool IsReserved(const std::string &name)
{
    // MountDev and MountProcAndSys build these three, so PrepareFixture refuses fixture entries
    // with these names.
    return name == "dev" || name == "proc" || name == "sys";
}

void PrepareFixture(const detail::Config &config, const Layout &l)
{
    const std::string f = l.fixture.string();
    // Overlay options are split at ',' and ':', and '\\' escapes, so such a path would corrupt the
    // data string built in MountTopLevel.
    if (f.find_first_of(",:\\") != std::string::npos)
        throw SandboxError("fixture path " + f + " holds ',', ':' or '\\', which overlay options cannot carry");

    MakeFolderIfMissing(l.fixture / "tmp", 01777);
    MakeFolderIfMissing(l.fixture / "run", 0755);
    std::error_code ec;
    for (const auto &name : OverlaidFolders()) {
        struct stat host;
        // The upper folder copies the host folder's permission bits, so the merged folder looks
        // like the host's; 0755 when the host has no such folder.
        mode_t mode = ::stat(("/" + name).c_str(), &host) == 0 ? (host.st_mode & 07777) : 0755;
        MakeFolderIfMissing(l.fixture / name, mode);
        fs::create_directories(l.meta / "work" / name, ec);
        if (ec)
            throw SandboxError("create " + (l.meta / "work" / name).string() + ": " + ec.message());
    }
    for (const char *inside : kOpaqueFolders) {
        fs::path p = Under(l.fixture, inside);
        fs::create_directories(p, ec);
        if (ec)
            throw SandboxError("create " + p.string() + ": " + ec.message());
        // Overlayfs reads this attribute: the upper folder then hides whatever the lower layer has
        // at that path.
        if (::setxattr(p.c_str(), "trusted.overlay.opaque", "y", 1, 0) != 0)
            ThrowErrno("mark " + p.string() + " opaque");
    }
    for (const auto &v : config.volumes) {
        // Its folder is F<inside> itself: a symlink on the way could lead anywhere on the host.
        fs::path p = l.fixture;
        // Example: inside /var/data checks F/var, then F/var/data; parts that do not exist yet are
        // not symlinks, and create_directories makes them below.
        for (const auto &part : fs::path(v.inside).relative_path()) {
            p /= part;
            if (fs::is_symlink(fs::symlink_status(p, ec)))
                throw SandboxError("volume " + v.inside + ": " + p.string() + " is a symlink");
        }
        fs::create_directories(p, ec);
        if (ec)
            throw SandboxError("volume " + v.inside + ": create " + p.string() + ": " + ec.message());
    }
    for (const auto &e : fs::directory_iterator(l.fixture)) {
        std::string name = e.path().filename().string();
        // The root recreates the host's /name link, so a real fixture entry of that name could
        // never show and is refused.
        if (HostUsrLinks().count(name) && !e.is_symlink())
            throw SandboxError("fixture entry " + e.path().string() + ": /" + name +
                               " is the link " + HostUsrLinks().at(name) +
                               " on this host; put its files under " +
                               (l.fixture / HostUsrLinks().at(name)).string());
        if (IsReserved(name))
            throw SandboxError("fixture entry " + e.path().string() +
                               ": the sandbox makes its own /" + name +
                               "; use AddDevice, SetKernelFile or BindHost");
    }
}

void MountTopLevel(const detail::Config &config, const Layout &l)
{
    const fs::path &R = l.root;
    for (const auto &name : OverlaidFolders()) {
        MakeFolder(R / name, 0755);
        // The host's /etc and /var hold what earlier runs and other
        // programs left: only the clean base of them shows.
        const bool clean = name == "etc" || name == "var";
        // The other overlaid folders use the host's own folder as the lower layer; writes go to
        // the fixture's upper folder.
        const std::string lower = clean ? (l.base / name).string() : "/" + name;
        Mount("overlay", R / name, "/" + name, "overlay", 0,
              "lowerdir=" + lower + ",upperdir=" + (l.fixture / name).string() +
                  ",workdir=" + (l.meta / "work" / name).string());
    }
    for (const auto &[name, target] : HostUsrLinks())
        MakeSymlink(target, R / name);

    // Sorted so the root is built in the same order on every run.
    std::vector<fs::directory_entry> entries(fs::directory_iterator(l.fixture), {});
    std::sort(entries.begin(), entries.end());
    for (const auto &e : entries) {
        std::string name = e.path().filename().string();
        std::string inside = "/" + name;
        bool isVolume = std::any_of(config.volumes.begin(), config.volumes.end(),
                                    [&](const detail::Volume &v) { return v.inside == inside; });
        // Skipped: the sandbox's own folder, top-level volumes (MountVolume mounts them), and
        // names already made above.
        if (name == ".sandbox" || isVolume || HostUsrLinks().count(name) ||
            std::find(OverlaidFolders().begin(), OverlaidFolders().end(), name) !=
                OverlaidFolders().end())
            continue;
        if (e.is_symlink()) {
            // The link is copied with its target text unchanged, so an absolute target resolves
            // inside the root.
            MakeSymlink(fs::read_symlink(e.path()).string(), R / name);
            continue;
        }
        if (e.is_directory())
            MakeFolder(R / name, 0755);
        else
            MakeFile(R / name);
        // A writable bind: whatever the run changes there goes straight to the fixture.
        Bind(e.path(), R / name, inside, false);
    }
}

void MountDev(const fs::path &R)
{
    // A fresh tmpfs, so the run sees only the nodes bound below, not the host's /dev.
    Mount("tmpfs", R / "dev", "/dev", "tmpfs", MS_NOSUID, "mode=0755");
    struct Node {
        const char *name;
        bool required;
    };
    // A required node throws when the host lacks it; a missing fuse or loop-control is skipped.
    constexpr std::array<Node, 8> nodes{{{"null", true},
                                         {"zero", true},
                                         {"full", true},
                                         {"random", true},
                                         {"urandom", true},
                                         {"tty", true},
                                         {"fuse", false},
                                         {"loop-control", false}}};
    for (const auto &n : nodes) {
        fs::path host = fs::path("/dev") / n.name;
        if (struct stat st; ::stat(host.c_str(), &st) != 0) {
            if (n.required)
                ThrowErrno("host device " + host.string());
            continue;
        }
        // Each host node is bound onto an empty file, since a bind mount point must be the same
        // kind as its source.
        MakeFile(R / "dev" / n.name);
        Bind(host, R / "dev" / n.name, host.string(), false);
    }
    MakeFolder(R / "dev/shm", 0755);
    Mount("tmpfs", R / "dev/shm", "/dev/shm", "tmpfs", MS_NOSUID | MS_NODEV, "mode=1777");
    // These links resolve through the run's own /proc, which is mounted next.
    MakeSymlink("/proc/self/fd", R / "dev/fd");
    MakeSymlink("/proc/self/fd/0", R / "dev/stdin");
    MakeSymlink("/proc/self/fd/1", R / "dev/stdout");
    MakeSymlink("/proc/self/fd/2", R / "dev/stderr");
}

void MountProcAndSys(const detail::Config &config, const fs::path &R)
{
    MakeFolder(R / "proc", 0555);
    // Mounted by the namespace's init, so it lists the run's processes only.
    Mount("proc", R / "proc", "/proc", "proc", MS_NOSUID | MS_NODEV | MS_NOEXEC);
    // The tmpfs covers the real /proc/sys/kernel, so only the configured files exist there: two
    // entries leave exactly two files.
    if (!config.kernelFiles.empty()) {
        fs::path k = R / "proc/sys/kernel";
        Mount("tmpfs", k, "/proc/sys/kernel", "tmpfs", MS_NOSUID | MS_NODEV | MS_NOEXEC, "mode=0555");
        for (const auto &[name, content] : config.kernelFiles) {
            fs::path p = k / name;
            UniqueFd fd(::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
            if (!fd || !WriteAll(fd.get(), content))
                ThrowErrno("write kernel file " + p.string());
        }
    }
    MakeFolder(R / "sys", 0555);
    // Recursive, so mounts under the host's /sys show too; Bind's remount makes it read-only.
    Bind("/sys", R / "sys", "/sys", true, true);
}

fs::path MountVolume(const detail::Volume &v, const Layout &l)
{
    fs::path src = Under(l.fixture, v.inside);
    fs::path p = MakeMountPoint(l.root, v.inside, true);
    // A Bind volume shows the fixture folder itself, so writes reach it at once; a tmpfs volume
    // gets a copy instead.
    if (v.options.kind == VolumeOptions::Kind::Bind) {
        Bind(src, p, v.inside, v.options.readOnly);
        return p;
    }
    struct stat st;
    if (::stat(src.c_str(), &st) != 0)
        ThrowErrno("volume " + v.inside + ": stat " + src.string());
    // Example: a fixture folder with mode 0755 owned by 1000:1000 gives
    // "mode=755,uid=1000,gid=1000"; %o prints the octal that mode= expects.
    char opts[96];
    std::snprintf(opts, sizeof opts, "mode=%o,uid=%u,gid=%u", st.st_mode & 07777,
                  static_cast<unsigned>(st.st_uid), static_cast<unsigned>(st.st_gid));
    std::string data = opts;
    // With sizeBytes zero, no size option is passed and the tmpfs uses its default.
    if (v.options.sizeBytes)
        data += ",size=" + std::to_string(v.options.sizeBytes);
    Mount(v.options.device, p, v.inside, "tmpfs", 0, data);
    CopyTree(src, p);
    // The remount to read-only comes after CopyTree, which has to write.
    if (v.options.readOnly)
        Mount(v.options.device, p, v.inside, nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY);
    return p;
}

}  // namespace

std::vector<CopyBack> AssembleRoot(const detail::Config &config, const Layout &l)
{
    // The fixture is checked and prepared before any mount, so a bad fixture fails before anything
    // is mounted.
    PrepareFixture(config, l);
    const fs::path &R = l.root;
    std::error_code ec;
    fs::create_directories(R, ec);
    if (ec)
        throw SandboxError("create " + R.string() + ": " + ec.message());
    Mount("tmpfs", R, "/", "tmpfs", 0, "mode=0755");
    MakeFolder(l.base, 0755);
    Mount("tmpfs", l.base, "the clean base", "tmpfs", 0, "mode=0755");
    // MountTopLevel uses this base as the lower layer of etc and var, so it must be filled first.
    BuildCleanBase("/", l.base);

    MountTopLevel(config, l);
    // This comes after MountTopLevel, so the bind lands on top of the /usr overlay.
    if (!config.binDir.empty())
        Bind(config.binDir, MakeMountPoint(R, "/usr/local/bin", true), "/usr/local/bin", true);
#ifdef TAVO_CROSS_RUNTIME
    // A cross build's programs load their libraries from this folder by
    // its host path.
    Bind(TAVO_CROSS_RUNTIME, MakeMountPoint(R, TAVO_CROSS_RUNTIME, true), TAVO_CROSS_RUNTIME, true);
#endif
    MakeFolder(R / "dev", 0755);
    MountDev(R);
    MountProcAndSys(config, R);

    std::vector<CopyBack> copyBack;
    std::vector<const detail::Volume *> volumes;
    for (const auto &v : config.volumes)
        volumes.push_back(&v);
    // Shallow first, so that a volume under a bound folder lands on it.
    std::sort(volumes.begin(), volumes.end(),
              [](auto *a, auto *b) { return a->inside < b->inside; });
    // Sorted by path text, "/a" before "/a/b", so a parent volume is mounted first and a nested
    // one lands on it.
    for (const auto *v : volumes) {
        fs::path p = MountVolume(*v, l);
        // Only a writable tmpfs volume needs copying back: a bind writes to the fixture directly,
        // and a read-only volume cannot change.
        if (v->options.kind == VolumeOptions::Kind::Tmpfs && !v->options.readOnly)
            copyBack.push_back({p, Under(l.fixture, v->inside)});
    }

    // Binds come after the volumes, so a bind inside a volume lands on top of it; device binds are
    // not recursive.
    for (const auto &b : config.binds) {
        struct stat st;
        if (::stat(b.host.c_str(), &st) != 0)
            ThrowErrno(std::string(b.device ? "device " : "bind ") + b.inside + ": host path " +
                       b.host.string());
        fs::path p = MakeMountPoint(R, b.inside, S_ISDIR(st.st_mode));
        Bind(b.host, p, b.inside, b.readOnly, !b.device);
    }
    if (config.initrd)
        MakeFolder(R / "initrd", 0755);
    return copyBack;
}

void CopyBackVolumes(const std::vector<CopyBack> &volumes)
{
    for (const auto &v : volumes) {
        // The fixture folder is cleared first, so files the run deleted are gone from it too; this
        // needs the run's mounts, which vanish with its namespace.
        ClearFolder(v.fixture);
        CopyTree(v.mounted, v.fixture);
    }
}

}  // namespace tavo::harness::internal
