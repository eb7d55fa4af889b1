/*
 * Keeps login sessions as one small file per session in a folder that must belong to the effective
 * user with no group or other access. A session id is 64 hex characters: the first 32 name the
 * file, and the SHA-256 of the whole id is stored as the verifier, so the file name alone cannot
 * open a session. Create writes a record, Check validates an id and restarts the idle time through
 * the file's modification time, Remove deletes a session on logout, and Sweep deletes ended or
 * damaged records.
 */
#include "tavo/cgi/session_store.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <new>
#include <system_error>

#include "session_secret.h"
#include "tavo/log.h"

namespace tavo::cgi {

namespace {

// Length of a session file name in hex characters, and so the first half of a 64-character id.
constexpr std::size_t kSelectorHex = 32;  // file name
constexpr std::size_t kMaxRecord = 4096;
constexpr std::size_t kMaxUser = 256;
constexpr std::size_t kMaxLang = 16;

// Closes the descriptor when it goes out of scope, so every return path of the callers releases
// the file.
class Fd {
public:
    explicit Fd(int fd) : fd_(fd) {}
    Fd(const Fd &) = delete;
    Fd &operator=(const Fd &) = delete;
    ~Fd()
    {
        if (fd_ >= 0)
            close(fd_);
    }
    int Get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }

private:
    int fd_;
};

struct DirCloser {
    void operator()(DIR *d) const { closedir(d); }
};

bool IsHex(std::string_view text, std::size_t size)
{
    if (text.size() != size)
        return false;
    for (char c : text)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return false;
    return true;
}

// Catches newlines as well, which would otherwise let a user or language value add its own lines
// to a record.
bool HasControl(std::string_view text)
{
    for (unsigned char c : text)
        if (c < 0x20 || c == 0x7f)
            return true;
    return false;
}

struct Record {
    std::string verifierDigest;
    Session session;
};

// Parses a record file; false when it is not one this store wrote.
bool ParseRecord(std::string_view text, Record &rec)
{
    bool haveCreated = false;
    while (!text.empty()) {
        std::size_t nl = text.find('\n');
        std::string_view line = text.substr(0, nl);
        text = nl == std::string_view::npos ? std::string_view{} : text.substr(nl + 1);
        std::size_t eq = line.find('=');
        if (eq == std::string_view::npos)
            continue;
        std::string_view key = line.substr(0, eq), value = line.substr(eq + 1);
        if (key == "verifier") {
            rec.verifierDigest = value;
        } else if (key == "token") {
            rec.session.tokenDigest = value;
        } else if (key == "user") {
            rec.session.user = value;
        } else if (key == "lang") {
            rec.session.lang = value;
        } else if (key == "created") {
            char *end = nullptr;
            std::string v(value);
            errno = 0;
            long long t = std::strtoll(v.c_str(), &end, 10);
            if (errno != 0 || end == v.c_str() || *end != '\0')
                return false;
            rec.session.created = static_cast<std::time_t>(t);
            haveCreated = true;
        }
    }
    return haveCreated && IsSessionSecret(rec.verifierDigest) && IsSessionSecret(rec.session.tokenDigest) &&
           !rec.session.user.empty();
}

// A session ends at a fixed age after creation or after an idle spell since its last use,
// whichever comes first. lastUsed is taken from the file's modification time.
bool Ended(const Session &s, std::time_t now)
{
    return now >= s.created + kSessionLifetime || now >= s.lastUsed + kSessionIdle;
}

// Opens and reads the record of a selector; the descriptor stays open in
// fd so that the caller can touch or check the same file.
enum class ReadResult { Ok, Missing, Bad };
ReadResult ReadRecord(const std::string &path, int &fdOut, Record &rec)
{
    // O_NOFOLLOW makes a symlink at the name fail, and O_NONBLOCK keeps a FIFO there from blocking
    // the open until the regular-file check below refuses it.
    fdOut = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fdOut < 0) {
        if (errno == ENOENT)
            return ReadResult::Missing;
        TAVO_LOGERR("open(%s) failed. errno=%d/%m", path.c_str(), errno);
        return ReadResult::Bad;
    }
    struct stat st {};
    // Bad means the file exists but cannot be used; fdOut is then left open when the open itself
    // succeeded, which Sweep uses to tell such a file from one it could not open.
    if (fstat(fdOut, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid() ||
        (st.st_mode & 077) != 0 || st.st_size > static_cast<off_t>(kMaxRecord)) {
        TAVO_LOGERR("session file %s is not private to this user", path.c_str());
        return ReadResult::Bad;
    }
    char buf[kMaxRecord + 1];
    ssize_t n = pread(fdOut, buf, kMaxRecord, 0);
    if (n < 0) {
        TAVO_LOGERR("read(%s) failed. errno=%d/%m", path.c_str(), errno);
        return ReadResult::Bad;
    }
    if (!ParseRecord(std::string_view(buf, static_cast<std::size_t>(n)), rec)) {
        TAVO_LOGERR("session file %s is damaged", path.c_str());
        return ReadResult::Bad;
    }
    rec.session.lastUsed = st.st_mtim.tv_sec;
    return ReadResult::Ok;
}

bool WriteAll(int fd, std::string_view data)
{
    while (!data.empty()) {
        ssize_t n = write(fd, data.data(), data.size());
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

bool SetTimes(int fd, std::time_t t)
{
    struct timespec times[2] = {{t, 0}, {t, 0}};
    return futimens(fd, times) == 0;
}

}  // namespace

bool IsSessionSecret(std::string_view text)
{
    return IsHex(text, 64);
}

bool Session::TokenMatches(std::string_view token) const
{
    if (!IsSessionSecret(token))
        return false;
    return SecretsEqual(Sha256Hex(token), tokenDigest);
}

bool SessionStore::DirIsPrivate() const
{
    struct stat st {};
    if (lstat(dir_.c_str(), &st) != 0) {
        if (errno != ENOENT)
            TAVO_LOGERR("lstat(%s) failed. errno=%d/%m", dir_.c_str(), errno);
        return false;
    }
    if (!S_ISDIR(st.st_mode) || st.st_uid != geteuid() || (st.st_mode & 077) != 0) {
        TAVO_LOGERR("session folder %s is not private to this user", dir_.c_str());
        return false;
    }
    return true;
}

std::optional<NewSession> SessionStore::Create(std::string_view user, std::string_view lang, std::time_t now)
{
    if (user.empty() || user.size() > kMaxUser || HasControl(user) || lang.size() > kMaxLang ||
        HasControl(lang)) {
        TAVO_LOGERR("refused to create a session: bad user or language");
        return std::nullopt;
    }
    try {
        std::error_code ec;
        std::filesystem::path dir(dir_);
        if (dir.has_parent_path())
            std::filesystem::create_directories(dir.parent_path(), ec);
        // An existing folder is accepted here, and DirIsPrivate then checks its owner and mode.
        if (mkdir(dir_.c_str(), 0700) != 0 && errno != EEXIST) {
            TAVO_LOGERR("mkdir(%s) failed. errno=%d/%m", dir_.c_str(), errno);
            return std::nullopt;
        }
        if (!DirIsPrivate())
            return std::nullopt;
        Sweep(now);

        // Two 16-byte halves give a 32-hex file name and a 32-hex verifier, so the id is 64 hex
        // characters, and the token is 32 bytes, also 64 hex characters. Only the SHA-256 of the
        // id and of the token are written to the record.
        auto selector = RandomHex(kSelectorHex / 2);
        auto verifier = RandomHex(kSelectorHex / 2);
        auto token = RandomHex(32);
        if (!selector || !verifier || !token)
            return std::nullopt;
        NewSession made{*selector + *verifier, *token};
        std::string record = "verifier=" + Sha256Hex(made.id) + "\ntoken=" + Sha256Hex(made.token) +
                             "\nuser=" + std::string(user) + "\nlang=" + std::string(lang) +
                             "\ncreated=" + std::to_string(static_cast<long long>(now)) + "\n";

        // Unnamed until complete, then linked in under its name (which no
        // other session may have): a crash while it is written leaves no
        // file. Without unnamed files, a named one is renamed into place.
        std::string path = dir_ + "/" + *selector;
        std::string tmp;
        // O_TMPFILE creates a file with no name in the folder; the fallback creates a named file
        // that starts with ".new.", which Sweep never matches as a selector.
        int raw = open(dir_.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
        if (raw < 0) {
            tmp = dir_ + "/.new.XXXXXX";
            raw = mkostemp(tmp.data(), O_CLOEXEC);
        }
        Fd fd(raw);
        if (!fd) {
            TAVO_LOGERR("mkstemp(%s) failed. errno=%d/%m", tmp.c_str(), errno);
            return std::nullopt;
        }
        const std::string proc = "/proc/self/fd/" + std::to_string(fd.Get());
        // The modification time is set to the creation time so that the idle period starts at now.
        // linkat through /proc/self/fd gives the unnamed file its name, and like renameat2 with
        // RENAME_NOREPLACE it fails when the name already exists, so an existing session is never
        // overwritten.
        if (fchmod(fd.Get(), 0600) != 0 || !WriteAll(fd.Get(), record) || !SetTimes(fd.Get(), now) ||
            fsync(fd.Get()) != 0 ||
            (tmp.empty() ? linkat(AT_FDCWD, proc.c_str(), AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW)
                         : renameat2(AT_FDCWD, tmp.c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE)) != 0) {
            TAVO_LOGERR("writing session file %s failed. errno=%d/%m", path.c_str(), errno);
            if (!tmp.empty())
                unlink(tmp.c_str());
            return std::nullopt;
        }
        return made;
    } catch (const std::bad_alloc &) {
        TAVO_LOGERR("out of memory");
        return std::nullopt;
    }
}

std::optional<Session> SessionStore::Check(std::string_view id, std::time_t now)
{
    // A malformed id is refused before any path is built from it, so only 32 hex characters ever
    // reach the file name.
    if (!IsSessionSecret(id) || !DirIsPrivate())
        return std::nullopt;
    std::string path = dir_ + "/" + std::string(id.substr(0, kSelectorHex));
    int raw = -1;
    Record rec;
    ReadResult r = ReadRecord(path, raw, rec);
    Fd fd(raw);
    if (r != ReadResult::Ok)
        return std::nullopt;
    // A matching file name with a wrong second half fails here, because the digest covers the
    // whole id.
    if (!SecretsEqual(Sha256Hex(id), rec.verifierDigest))
        return std::nullopt;
    // An ended session's file is deleted on the spot, so a later check finds it Missing.
    if (Ended(rec.session, now)) {
        unlink(path.c_str());
        return std::nullopt;
    }
    // Touching the file to now restarts its idle period; if this fails, the session is still
    // granted for this request.
    if (!SetTimes(fd.Get(), now))
        TAVO_LOGERR("futimens(%s) failed. errno=%d/%m", path.c_str(), errno);
    rec.session.lastUsed = now;
    return rec.session;
}

bool SessionStore::Remove(std::string_view id)
{
    if (!IsSessionSecret(id) || !DirIsPrivate())
        return false;
    std::string path = dir_ + "/" + std::string(id.substr(0, kSelectorHex));
    int raw = -1;
    Record rec;
    ReadResult r = ReadRecord(path, raw, rec);
    Fd fd(raw);
    // The full id must match the verifier, so knowing only a file name is not enough to end a
    // session.
    if (r != ReadResult::Ok || !SecretsEqual(Sha256Hex(id), rec.verifierDigest))
        return false;
    if (unlink(path.c_str()) != 0) {
        TAVO_LOGERR("unlink(%s) failed. errno=%d/%m", path.c_str(), errno);
        return false;
    }
    return true;
}

int SessionStore::Sweep(std::time_t now)
{
    // Only names of exactly 32 lower-case hex characters are considered, which skips ".", "..",
    // and any ".new." temporary files. The return value is the number of files deleted.
    if (!DirIsPrivate())
        return 0;
    std::unique_ptr<DIR, DirCloser> d(opendir(dir_.c_str()));
    if (!d)
        return 0;
    int removed = 0;
    while (struct dirent *e = readdir(d.get())) {
        std::string_view name(e->d_name);
        if (!IsHex(name, kSelectorHex))
            continue;
        std::string path = dir_ + "/" + std::string(name);
        int raw = -1;
        Record rec;
        ReadResult r = ReadRecord(path, raw, rec);
        Fd fd(raw);
        // A damaged record can never be used again: it goes too.
        if ((r == ReadResult::Bad && fd) || (r == ReadResult::Ok && Ended(rec.session, now))) {
            if (unlink(path.c_str()) == 0)
                ++removed;
        }
    }
    return removed;
}

}  // namespace tavo::cgi
