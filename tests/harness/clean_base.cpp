/* The clean base below the fixture's /etc and /var: the few host files
 * that the programs of a run need (loader, name service, locale, system
 * accounts, the configuration of the packages the tests start) and the
 * bare skeleton of /var. Nothing else of the host's /etc and /var shows,
 * so what an earlier run or another program left there (an update log, a
 * settings file, an extra account) never reaches a test. */
#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <charconv>
#include <set>
#include <sstream>

#include "harness/sandbox_internal.h"

namespace tavo::harness::internal {

namespace {

/* Taken from the host's /etc with all they hold, when present. */
constexpr const char *kEtcEntries[] = {
    // loader and C library
    "ld.so.cache", "ld.so.conf", "ld.so.conf.d", "nsswitch.conf", "host.conf", "hosts",
    "hostname", "resolv.conf", "gai.conf", "networks", "protocols", "services", "rpc",
    "ethertypes", "localtime", "timezone", "locale.alias", "locale.gen", "default/locale",
    "environment", "machine-id", "mtab", "fstab",
    // the system itself and its tools
    "debian_version", "os-release", "issue", "shells", "login.defs", "alternatives",
    "mke2fs.conf", "fuse.conf", "iproute2", "ssl", "mime.types", "magic", "perl",
    "profile", "pam.d", "pam.conf", "security", "bash.bashrc",
    // packages whose programs the tests start
    "postfix", "dovecot", "samba", "ldap", "krb5.conf", "lighttpd", "php",
    "postgresql", "postgresql-common",
};

/* Account files: only the system's own accounts (ids below 1000, and
 * nobody), by the id in the given field; the shadow files keep the lines
 * of the names kept. */
constexpr unsigned kFirstUserId = 1000;
constexpr unsigned kNobodyId = 65534;

/* The folders of the host's /var shown (empty, with the host's owner and
 * mode) and the ones of its packages' state below them. Links (run, lock)
 * stay links. */
constexpr const char *kVarFolders[] = {"backups", "cache", "lib", "local", "lock", "log",
                                       "mail",    "opt",   "run", "spool", "tmp"};
constexpr const char *kVarPackageFolders[] = {
    "lib/samba",   "lib/postfix", "lib/dovecot",  "lib/php",   "lib/postgresql", "lib/misc",
    "cache/samba", "log/samba",   "spool/postfix", "log/postgresql", "log/lighttpd", "cache/lighttpd",
};

std::vector<std::string> SplitLines(std::string_view text)
{
    std::vector<std::string> lines;
    std::istringstream in{std::string(text)};
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

std::string Field(const std::string &line, int index)
{
    size_t from = 0;
    for (int i = 0; i < index; ++i) {
        from = line.find(':', from);
        if (from == std::string::npos)
            return {};
        ++from;
    }
    return line.substr(from, line.find(':', from) - from);
}

std::string ReadAll(const fs::path &p)
{
    UniqueFd fd(::open(p.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd)
        ThrowErrno("read " + p.string());
    std::string text;
    char buf[8192];
    for (;;) {
        ssize_t n = ::read(fd.get(), buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            ThrowErrno("read " + p.string());
        if (n == 0)
            return text;
        text.append(buf, static_cast<size_t>(n));
    }
}

/* Writes text as to, with from's owner, mode and times. */
void WriteLike(const fs::path &from, const fs::path &to, const std::string &text)
{
    struct stat st;
    if (::stat(from.c_str(), &st) != 0)
        ThrowErrno("stat " + from.string());
    UniqueFd fd(::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    if (!fd || !WriteAll(fd.get(), text) || ::fchown(fd.get(), st.st_uid, st.st_gid) != 0 ||
        ::fchmod(fd.get(), st.st_mode & 07777) != 0)
        ThrowErrno("write " + to.string());
}

/* An empty folder with the host folder's owner and mode. */
void FolderLike(const fs::path &from, const fs::path &to)
{
    struct stat st;
    if (::lstat(from.c_str(), &st) != 0)
        return;
    if (S_ISLNK(st.st_mode)) {
        CopyTree(from, to);
        return;
    }
    if (!S_ISDIR(st.st_mode))
        return;
    if (::mkdir(to.c_str(), 0700) != 0 && errno != EEXIST)
        ThrowErrno("mkdir " + to.string());
    if (::chown(to.c_str(), st.st_uid, st.st_gid) != 0 || ::chmod(to.c_str(), st.st_mode & 07777) != 0)
        ThrowErrno("set up " + to.string());
}

void CopyAccounts(const fs::path &hostEtc, const fs::path &etc)
{
    std::set<std::string> users, groups;
    struct File {
        const char *name;
        std::set<std::string> *names;
        int idField;  // -1: a shadow file of the names kept
    };
    const File files[] = {{"passwd", &users, 2}, {"group", &groups, 2}, {"shadow", &users, -1}, {"gshadow", &groups, -1}};
    for (const File &f : files) {
        fs::path from = hostEtc / f.name;
        if (struct stat st; ::stat(from.c_str(), &st) != 0)
            continue;
        std::string kept = SystemAccountLines(ReadAll(from), f.idField, *f.names);
        WriteLike(from, etc / f.name, kept);
    }
}

}  // namespace

std::string SystemAccountLines(std::string_view text, int idField, std::set<std::string> &names)
{
    std::string kept;
    for (const std::string &line : SplitLines(text)) {
        bool keep = false;
        if (idField < 0) {
            keep = names.count(Field(line, 0)) != 0;
        } else {
            unsigned id = 0;
            std::string digits = Field(line, idField);
            auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), id);
            keep = ec == std::errc() && end == digits.data() + digits.size() && !digits.empty() &&
                   (id < kFirstUserId || id == kNobodyId);
            if (keep)
                names.insert(Field(line, 0));
        }
        if (keep)
            kept += line + "\n";
    }
    return kept;
}

void BuildCleanBase(const fs::path &host, const fs::path &base)
{
    const fs::path hostEtc = host / "etc", hostVar = host / "var";
    const fs::path etc = base / "etc", var = base / "var";
    FolderLike(hostEtc, etc);
    FolderLike(hostVar, var);
    std::error_code ec;
    for (const char *entry : kEtcEntries) {
        fs::path from = hostEtc / entry;
        if (!fs::exists(fs::symlink_status(from, ec)))
            continue;
        fs::path to = etc / entry;
        fs::path parent;
        for (const auto &part : fs::path(entry).parent_path()) {
            parent /= part;
            FolderLike(hostEtc / parent, etc / parent);
        }
        CopyTree(from, to);
    }
    CopyAccounts(hostEtc, etc);
    for (const char *folder : kVarFolders)
        FolderLike(hostVar / folder, var / folder);
    for (const char *folder : kVarPackageFolders) {
        if (fs::is_directory(var / fs::path(folder).parent_path(), ec))
            FolderLike(hostVar / folder, var / folder);
    }
}

}  // namespace tavo::harness::internal
