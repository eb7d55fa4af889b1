// Reading the mail server's log from where the last run stopped, across
// rotations.
#include "log_source.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>

#include "tavo/log.h"

#undef TAVO_LOG_UNIT
#define TAVO_LOG_UNIT "postvane-maillog"

namespace maillog {

namespace {

// The size of each read. The checkpoint runs once per chunk.
constexpr size_t kChunkBytes = 1 << 20;
// A longer "line" is no log line; it is skipped up to its end.
constexpr size_t kMaxLineBytes = 64 << 10;
// Rotated files remembered: enough for late writes into the last ones.
constexpr size_t kKeptPositions = 4;

// A log file found for this run, with its stat taken at listing time.
struct Candidate {
    std::string path;
    struct stat st {};
    bool current = false;
};

// The modification time in nanoseconds: 5 s and 3 ns gives 5000000003.
long long MtimeNs(const struct stat &st)
{
    return static_cast<long long>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec;
}

// A name has to be longer than the extension, so a file named just ".gz" is not counted as
// compressed.
bool Compressed(std::string_view name)
{
    for (std::string_view ext : {".gz", ".bz2", ".xz", ".zst", ".lz4", ".Z"}) {
        if (name.size() > ext.size() && name.substr(name.size() - ext.size()) == ext)
            return true;
    }
    return false;
}

// path and the files it was rotated into, beside it.
std::vector<Candidate> Candidates(const std::string &path)
{
    // For "/var/log/mail.log" the dir is "/var/log" and the base is "mail.log". "/mail.log" gives
    // "/", and "mail.log" gives ".".
    std::vector<Candidate> out;
    const size_t slash = path.rfind('/');
    const std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    Candidate current;
    current.path = path;
    current.current = true;
    if (stat(path.c_str(), &current.st) == 0 && S_ISREG(current.st.st_mode))
        out.push_back(current);
    std::unique_ptr<DIR, int (*)(DIR *)> d(opendir(dir.c_str()), closedir);
    if (!d)
        return out;
    while (const dirent *e = readdir(d.get())) {
        const std::string_view name = e->d_name;
        // Only names of the form base, then '.' or '-', then at least one more character are
        // taken, such as "mail.log.1" or "mail.log-1". Compressed rotations are never read.
        if (name.size() <= base.size() + 1 || name.substr(0, base.size()) != base ||
            (name[base.size()] != '.' && name[base.size()] != '-') || Compressed(name))
            continue;
        Candidate c;
        c.path = dir + "/" + std::string(name);
        if (stat(c.path.c_str(), &c.st) != 0 || !S_ISREG(c.st.st_mode))
            continue;
        // A link to the current file is the current file.
        if (!out.empty() && out[0].st.st_dev == c.st.st_dev && out[0].st.st_ino == c.st.st_ino)
            continue;
        out.push_back(c);
    }
    return out;
}

// Files are matched by device and inode, not by name, so a position follows a file when rotation
// renames it.
FilePosition *Known(std::vector<FilePosition> &positions, const struct stat &st)
{
    for (FilePosition &p : positions) {
        if (p.dev == st.st_dev && p.ino == st.st_ino)
            return &p;
    }
    return nullptr;
}

// The first bytes of the open file.
bool ReadHead(int fd, std::string &head)
{
    head.assign(kHeadBytes, '\0');
    ssize_t n;
    do {
        // pread at offset 0 leaves the descriptor's file offset alone, and an interrupted read is
        // retried.
        n = pread(fd, head.data(), kHeadBytes, 0);
    } while (n < 0 && errno == EINTR);
    if (n < 0)
        return false;
    head.resize(static_cast<size_t>(n));
    return true;
}

// Hands over the whole lines of the open file from pos.offset on.
bool ReadFile(int fd, const std::string &path, FilePosition &pos, std::vector<FilePosition> &state,
              const LineSink &line, const Checkpoint &checkpoint)
{
    // buf carries an unfinished line from one chunk into the next.
    std::string buf;
    std::string chunk(kChunkBytes, '\0');
    long long readAt = pos.offset;
    bool skipping = false;  // inside an overlong line
    for (;;) {
        ssize_t n;
        do {
            n = pread(fd, chunk.data(), chunk.size(), readAt);
        } while (n < 0 && errno == EINTR);
        if (n < 0) {
            TAVO_LOGERR("Cannot read %s errno=%d/%m", path.c_str(), errno);
            return false;
        }
        if (n == 0)
            return true;
        readAt += n;
        buf.append(chunk.data(), static_cast<size_t>(n));
        size_t start = 0;
        for (size_t nl = buf.find('\n'); nl != std::string::npos; nl = buf.find('\n', start)) {
            if (!skipping)
                line(std::string_view(buf).substr(start, nl - start));
            // The first newline after an overflow ends the skipped line, which is never handed on.
            skipping = false;
            // The offset advances only past whole lines, including their '\n'. An unterminated
            // last line is read again in full on the next run.
            pos.offset += static_cast<long long>(nl + 1 - start);
            start = nl + 1;
        }
        buf.erase(0, start);
        // The overlong line's bytes so far are counted into the offset and dropped.
        if (buf.size() > kMaxLineBytes) {
            pos.offset += static_cast<long long>(buf.size());
            buf.clear();
            skipping = true;
        }
        // pos points into state, so the checkpoint sees this file's offset already advanced. A
        // false return stops all reading.
        if (!checkpoint(state))
            return false;
    }
}

}  // namespace

// Each position becomes an object; the head is stored as two lowercase hex digits per byte, so
// byte 0x0a becomes "0a".
Json::Value SavePositions(const std::vector<FilePosition> &positions)
{
    Json::Value all(Json::arrayValue);
    for (const FilePosition &p : positions) {
        Json::Value v(Json::objectValue);
        v["dev"] = static_cast<Json::UInt64>(p.dev);
        v["ino"] = static_cast<Json::UInt64>(p.ino);
        v["offset"] = static_cast<Json::Int64>(p.offset);
        v["mtime_ns"] = static_cast<Json::Int64>(p.mtimeNs);
        // Bytes of the file, not necessarily UTF-8: kept as hex.
        std::string hex;
        static const char kHex[] = "0123456789abcdef";
        for (unsigned char c : p.head) {
            hex += kHex[c >> 4];
            hex += kHex[c & 15];
        }
        v["head"] = hex;
        all.append(v);
    }
    return all;
}

// All or nothing: any malformed entry empties positions and returns false.
bool RestorePositions(const Json::Value &all, std::vector<FilePosition> &positions)
{
    positions.clear();
    if (!all.isArray())
        return false;
    for (const Json::Value &v : all) {
        if (!v.isObject() || !v["dev"].isUInt64() || !v["ino"].isUInt64() || !v["offset"].isInt64() ||
            !v["mtime_ns"].isInt64() || !v["head"].isString() || v["offset"].asInt64() < 0) {
            positions.clear();
            return false;
        }
        FilePosition p;
        p.dev = static_cast<dev_t>(v["dev"].asUInt64());
        p.ino = static_cast<ino_t>(v["ino"].asUInt64());
        p.offset = v["offset"].asInt64();
        p.mtimeNs = v["mtime_ns"].asInt64();
        const std::string hex = v["head"].asString();
        // The head has to be even in length, at most kHeadBytes bytes once decoded, and only
        // lowercase hex.
        if (hex.size() % 2 != 0 || hex.size() > 2 * kHeadBytes) {
            positions.clear();
            return false;
        }
        for (size_t i = 0; i < hex.size(); i += 2) {
            const std::string byte = hex.substr(i, 2);
            if (byte.find_first_not_of("0123456789abcdef") != std::string::npos) {
                positions.clear();
                return false;
            }
            p.head += static_cast<char>(std::stoi(byte, nullptr, 16));
        }
        positions.push_back(std::move(p));
    }
    return true;
}

bool ReadNewLines(const std::string &path, std::vector<FilePosition> &positions, const LineSink &line,
                  const Checkpoint &checkpoint)
{
    std::vector<Candidate> candidates = Candidates(path);
    // Stays -1 when there are no saved positions.
    long long newestKnown = -1;
    for (const FilePosition &p : positions)
        newestKnown = std::max(newestKnown, p.mtimeNs);
    // Rotated files oldest first, the current file last.
    std::sort(candidates.begin(), candidates.end(), [](const Candidate &a, const Candidate &b) {
        if (a.current != b.current)
            return b.current;
        return MtimeNs(a.st) < MtimeNs(b.st);
    });

    // Work is done on a copy, and positions is replaced only at the end of a full pass. The
    // checkpoint, though, sees the copy's progress.
    std::vector<FilePosition> state = positions;
    std::vector<FilePosition> touched;
    for (const Candidate &c : candidates) {
        const FilePosition *known = Known(state, c.st);
        // A rotated file is read when it is known, or when it was rotated
        // away after the last run without being seen at all.
        if (!c.current && !known && (positions.empty() || MtimeNs(c.st) <= newestKnown))
            continue;
        const int fd = open(c.path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
        if (fd < 0) {
            TAVO_LOGERR("Cannot open %s errno=%d/%m", c.path.c_str(), errno);
            return false;
        }
        // Closes the descriptor on every return and continue below.
        struct FdCloser {
            int fd;
            ~FdCloser() { close(fd); }
        } closer{fd};
        struct stat st {};
        std::string head;
        if (fstat(fd, &st) != 0 || !ReadHead(fd, head)) {
            TAVO_LOGERR("Cannot read %s errno=%d/%m", c.path.c_str(), errno);
            return false;
        }
        // Renamed between the listing and the opening: the next run
        // finds it under its new name.
        if (st.st_dev != c.st.st_dev || st.st_ino != c.st.st_ino)
            continue;
        FilePosition *pos = Known(state, st);
        // A position restarts at 0 if the file is shorter than the saved offset, or if its first
        // bytes differ from the saved head: a saved "abc" against a new "abd" resets.
        if (pos && (st.st_size < pos->offset || head.compare(0, pos->head.size(), pos->head) != 0 ||
                    head.size() < pos->head.size())) {
            // Truncated or another file under a reused inode.
            pos->offset = 0;
            pos->head = head;
        }
        if (!pos) {
            if (!c.current && !positions.empty() && !known)
                TAVO_SYSLOG(LOG_INFO, "Reading %s, rotated since the last run", c.path.c_str());
            FilePosition fresh;
            fresh.dev = st.st_dev;
            fresh.ino = st.st_ino;
            fresh.head = head;
            state.push_back(fresh);
            // pos stays valid because nothing is added to state while ReadFile runs.
            pos = &state.back();
        }
        // The saved head keeps growing with the file until it reaches kHeadBytes.
        if (pos->head.size() < kHeadBytes)
            pos->head = head;
        pos->mtimeNs = MtimeNs(st);
        if (!ReadFile(fd, c.path, *pos, state, line, checkpoint))
            return false;
        touched.push_back(*pos);
    }
    // The files seen this run, newest last; older ones are history.
    if (touched.size() > kKeptPositions)
        touched.erase(touched.begin(), touched.end() - kKeptPositions);
    positions = touched;
    return true;
}

}  // namespace maillog
