// Reading and making event log files in tests: an encoder and a ring
// walker written from the file format alone, and the sandbox fixture.
#ifndef TAVO_TESTS_EVENT_LOG_FIXTURE_H
#define TAVO_TESTS_EVENT_LOG_FIXTURE_H

#include <array>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <ostream>
#include <regex>
#include <string>
#include <string_view>
#include <vector>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "harness/sandbox_test.h"

namespace evlog {

// The name the test program records as the source of its events.
inline const std::string kSource = "test_sdk_services";

struct LogRecord {
    uint16_t level = 1;
    uint32_t time = 0;
    uint32_t code = 0;
    std::string source = kSource;
    std::string user = "SYSTEM";
    std::array<std::string, 4> args{"", "", "", ""};

    bool operator==(const LogRecord &) const = default;
};

inline std::ostream &operator<<(std::ostream &os, const LogRecord &r)
{
    os << "{level " << r.level << ", code 0x" << std::hex << r.code << std::dec << ", source \"" << r.source
       << "\", user \"" << r.user << "\", args";
    for (const std::string &a : r.args)
        os << " \"" << (a.size() > 40 ? a.substr(0, 40) + "...(" + std::to_string(a.size()) + ")" : a) << "\"";
    return os << "}";
}

template <class T>
void PutAt(std::string &out, size_t at, T value)
{
    std::memcpy(out.data() + at, &value, sizeof value);
}

template <class T>
T GetAt(std::string_view in, size_t at)
{
    T value{};
    std::memcpy(&value, in.data() + at, sizeof value);
    return value;
}

// One record as the file holds it: native byte order.
inline std::string EncodeRecord(const LogRecord &r)
{
    std::string out(24, '\0');
    size_t total = 24 + r.source.size() + r.user.size();
    for (const std::string &a : r.args)
        total += a.size();
    PutAt<uint16_t>(out, 0, static_cast<uint16_t>(total));
    PutAt<uint16_t>(out, 2, r.level);
    PutAt<uint32_t>(out, 4, r.time);
    PutAt<uint16_t>(out, 8, static_cast<uint16_t>(r.source.size()));
    PutAt<uint16_t>(out, 10, static_cast<uint16_t>(r.user.size()));
    PutAt<uint32_t>(out, 12, r.code);
    for (size_t i = 0; i < 4; ++i)
        PutAt<uint16_t>(out, 16 + 2 * i, static_cast<uint16_t>(r.args[i].size()));
    out += r.source + r.user;
    for (const std::string &a : r.args)
        out += a;
    return out;
}

inline std::string Header(uint32_t start, uint32_t end)
{
    std::string h("TAVO", 4);
    h.append(4, '\0');
    h.append(8, '\0');
    PutAt<uint32_t>(h, 8, start);
    PutAt<uint32_t>(h, 12, end);
    return h;
}

// A log that has not wrapped: the records from offset 16 on.
inline std::string MakeLog(const std::vector<LogRecord> &records)
{
    std::string body;
    for (const LogRecord &r : records)
        body += EncodeRecord(r);
    return Header(16, static_cast<uint32_t>(16 + body.size())) + body;
}

// A wrapped log: `lower` (the newest) from offset 16, `gap` bytes of
// leftovers, then `upper` (the oldest) followed by a wrap marker and
// `tail` bytes of leftovers.
inline std::string MakeWrappedLog(const std::vector<LogRecord> &upper, const std::vector<LogRecord> &lower,
                                  size_t gap, size_t tail = 0)
{
    std::string low, up;
    for (const LogRecord &r : lower)
        low += EncodeRecord(r);
    for (const LogRecord &r : upper)
        up += EncodeRecord(r);
    uint32_t end = static_cast<uint32_t>(16 + low.size());
    uint32_t start = static_cast<uint32_t>(end + gap);
    return Header(start, end) + low + std::string(gap, '\x5A') + up + std::string(2, '\0') + std::string(tail, '\x5A');
}

struct ParsedLog {
    std::string error;  // empty when the file is a valid log
    uint32_t start = 0;
    uint32_t end = 0;
    std::vector<uint32_t> offsets;
    std::vector<LogRecord> records;  // oldest first
    std::vector<uint32_t> Codes() const
    {
        std::vector<uint32_t> codes;
        for (const LogRecord &r : records)
            codes.push_back(r.code);
        return codes;
    }
};

// Walks the ring as a reader of the files does, checking every rule.
inline ParsedLog ParseLog(std::string_view bytes)
{
    ParsedLog log;
    if (bytes.size() < 16 || bytes.substr(0, 4) != "TAVO") {
        log.error = "no header";
        return log;
    }
    log.start = GetAt<uint32_t>(bytes, 8);
    log.end = GetAt<uint32_t>(bytes, 12);
    if (log.start < 16 || log.end < 16 || log.start > bytes.size() || log.end > bytes.size()) {
        log.error = "offsets outside the file";
        return log;
    }
    size_t pos = log.start;
    bool wrapped = log.end < log.start;
    while (wrapped || pos < log.end) {
        if (pos + 2 > bytes.size()) {
            log.error = "record length past the file at " + std::to_string(pos);
            return log;
        }
        uint16_t len = GetAt<uint16_t>(bytes, pos);
        if (len == 0 && wrapped) {
            wrapped = false;
            pos = 16;
            continue;
        }
        if (len < 24 || pos + len > bytes.size() || (!wrapped && pos + len > log.end)) {
            log.error = "bad record at " + std::to_string(pos);
            return log;
        }
        std::string_view rec = bytes.substr(pos, len);
        LogRecord r;
        r.level = GetAt<uint16_t>(rec, 2);
        r.time = GetAt<uint32_t>(rec, 4);
        r.code = GetAt<uint32_t>(rec, 12);
        size_t lens[6] = {GetAt<uint16_t>(rec, 8),  GetAt<uint16_t>(rec, 10), GetAt<uint16_t>(rec, 16),
                          GetAt<uint16_t>(rec, 18), GetAt<uint16_t>(rec, 20), GetAt<uint16_t>(rec, 22)};
        size_t total = 24;
        for (size_t l : lens)
            total += l;
        if (total != len) {
            log.error = "text lengths do not add up at " + std::to_string(pos);
            return log;
        }
        size_t at = 24;
        std::string *fields[6] = {&r.source, &r.user, &r.args[0], &r.args[1], &r.args[2], &r.args[3]};
        for (size_t i = 0; i < 6; ++i) {
            *fields[i] = std::string(rec.substr(at, lens[i]));
            at += lens[i];
        }
        log.offsets.push_back(static_cast<uint32_t>(pos));
        log.records.push_back(std::move(r));
        pos += len;
    }
    return log;
}

inline std::string ReadHostFile(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// A record of the test program as SYSTEM, with the given code and args.
inline LogRecord Rec(uint32_t code, std::string arg1 = "", uint16_t level = 1)
{
    LogRecord r;
    r.code = code;
    r.level = level;
    r.args[0] = std::move(arg1);
    return r;
}

// Syslog lines with the line number after a unit replaced by "N", so that
// "err test: log_set1:123 text" reads "err test: log_set1:N text".
inline std::vector<std::string> WithoutLineNumbers(const std::vector<std::string> &lines)
{
    static const std::regex number(": ([a-z0-9_]+):[0-9]+ ");
    std::vector<std::string> out;
    for (const std::string &line : lines)
        out.push_back(std::regex_replace(line, number, ": $1:N ", std::regex_constants::format_first_only));
    return out;
}

// The default settings file, as a first recording writes it.
inline const std::string kDefaultConf =
    "syslogfile\t=\t\"/var/log/tavosys.log\"\n"
    "syslogfilesize_MAX\t=\t\"65536\"\n"
    "manlogfile\t=\t\"/var/log/tavoman1.log\"\n"
    "manlogfilesize_MAX\t=\t\"65536\"\n"
    "connlogfile\t=\t\"/var/log/tavoconn.log\"\n"
    "connlogfilesize_MAX\t=\t\"65536\"\n"
    "bkplogfile\t=\t\"/var/log/tavobackup.log\"\n"
    "bkplogfilesize_MAX\t=\t\"65536\"\n"
    "copylogfile\t=\t\"/var/log/tavocopy.log\"\n"
    "copylogfilesize_MAX\t=\t\"65536\"\n"
    "netbkplogfile\t=\t\"/var/log/tavonetbkp.log\"\n"
    "netbkplogfilesize_MAX\t=\t\"65536\"\n"
    "surlogfile\t=\t\"/var/log/tavosur.log\"\n"
    "surlogfilesize_MAX\t=\t\"65536\"\n";

// The local syslog daemon's stream socket, listened on from the test's
// side of the sandbox.
class SyslogListener {
public:
    SyslogListener(const std::string &hostPath, int backlog)
    {
        fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::strncpy(addr.sun_path, hostPath.c_str(), sizeof addr.sun_path - 1);
        unlink(hostPath.c_str());
        ok_ = fd_ >= 0 && hostPath.size() < sizeof addr.sun_path &&
              bind(fd_, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0 && listen(fd_, backlog) == 0;
    }
    ~SyslogListener()
    {
        if (fd_ >= 0)
            close(fd_);
    }
    SyslogListener(const SyslogListener &) = delete;
    SyslogListener &operator=(const SyslogListener &) = delete;

    bool Ok() const { return ok_; }
    // Every message of the connections made so far (each read to its end).
    std::vector<std::string> Messages()
    {
        std::vector<std::string> out;
        for (;;) {
            // The listener does not wait; each connection is read to its end.
            int c = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (c < 0)
                return out;
            std::string message;
            char buf[4096];
            ssize_t n;
            while ((n = read(c, buf, sizeof buf)) > 0)
                message.append(buf, static_cast<size_t>(n));
            close(c);
            out.push_back(message);
        }
    }

private:
    int fd_ = -1;
    bool ok_ = false;
};

class EventLogTest : public SandboxTest {
protected:
    // The log file as the sandbox left it, parsed; a file that is not a
    // valid log fails the test.
    ParsedLog Log(std::string_view inside)
    {
        ParsedLog log = ParseLog(ReadFile(inside));
        EXPECT_EQ(log.error, "") << inside;
        return log;
    }
    // A settings file with every default but the given system log limit.
    void WriteConfWithSystemLimit(uint32_t limit)
    {
        std::string conf = kDefaultConf;
        std::string key = "syslogfilesize_MAX\t=\t\"65536\"";
        conf.replace(conf.find(key), key.size(), "syslogfilesize_MAX\t=\t\"" + std::to_string(limit) + "\"");
        WriteFile("/etc/tavolog.conf", conf);
    }
    // Listens at /var/run/syslog as the appliance sees it.
    std::unique_ptr<SyslogListener> ListenAtSyslogSocket(int backlog = 16)
    {
        std::filesystem::path p = HostPath("/var/run/syslog");
        std::filesystem::create_directories(p.parent_path());
        auto listener = std::make_unique<SyslogListener>(p.string(), backlog);
        EXPECT_TRUE(listener->Ok()) << p;
        return listener;
    }
    void SwitchForwarding(std::string_view value)
    {
        WriteFile("/etc/tavosyslog.conf", "server_enable=\"" + std::string(value) + "\"\n");
    }
};

}  // namespace evlog

#endif
