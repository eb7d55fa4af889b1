// The auto-block deny list in tests: records made and read from the file
// layout alone (time big-endian, address NUL-padded to 40 bytes), and the
// sandbox fixture with stand-ins for the programs the service starts.
#ifndef TAVO_TESTS_AUTOBLOCK_FIXTURE_H
#define TAVO_TESTS_AUTOBLOCK_FIXTURE_H

#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "services_fixture.h"

namespace autoblock {

struct DenyEntry {
    uint32_t time = 0;
    std::string ip;
    bool operator==(const DenyEntry &) const = default;
};

inline std::ostream &operator<<(std::ostream &os, const DenyEntry &e)
{
    return os << "{" << e.time << ", \"" << e.ip << "\"}";
}

inline std::string EncodeEntry(const DenyEntry &e)
{
    std::string rec(44, '\0');
    rec[0] = static_cast<char>(e.time >> 24);
    rec[1] = static_cast<char>(e.time >> 16);
    rec[2] = static_cast<char>(e.time >> 8);
    rec[3] = static_cast<char>(e.time);
    rec.replace(4, e.ip.size(), e.ip);
    return rec.substr(0, 44);
}

inline std::string EncodeList(const std::vector<DenyEntry> &entries)
{
    std::string out;
    for (const DenyEntry &e : entries)
        out += EncodeEntry(e);
    return out;
}

// Every whole record, free ones included; a record whose address field has
// no terminator fails the test.
inline std::vector<DenyEntry> DecodeList(std::string_view bytes)
{
    std::vector<DenyEntry> out;
    for (size_t at = 0; at + 44 <= bytes.size(); at += 44) {
        std::string_view rec = bytes.substr(at, 44);
        DenyEntry e;
        for (int i = 0; i < 4; ++i)
            e.time = e.time << 8 | static_cast<unsigned char>(rec[i]);
        std::string_view field = rec.substr(4);
        size_t nul = field.find('\0');
        EXPECT_NE(nul, std::string_view::npos) << "record " << at / 44 << " has no terminator";
        e.ip = std::string(field.substr(0, nul));
        out.push_back(e);
    }
    return out;
}

class AutoBlockTest : public ServicesTest {
protected:
    void SetUp() override
    {
        SandboxTest::SetUp();
        if (IsSkipped())
            return;
        // Stand-ins that note their arguments, one line per run.
        WriteFile("/usr/tavo/bin/tavonotify", "#!/bin/sh\necho \"$*\" >> /tmp/notify.calls\n", 0755);
        WriteFile("/usr/bin/killall", "#!/bin/sh\necho \"$*\" >> /tmp/killall.calls\n", 0755);
    }
    void WriteRule(std::string_view keys) { WriteFile("/etc/tavoinfo.conf", "hostname=\"nas\"\n" + std::string(keys)); }
    // The lines a stand-in noted; none when it never ran.
    std::vector<std::string> Calls(std::string_view file) const
    {
        std::vector<std::string> lines;
        if (!Exists(file))
            return lines;
        std::string text = ReadFile(file);
        for (size_t at = 0; at < text.size();) {
            size_t nl = text.find('\n', at);
            lines.push_back(text.substr(at, nl - at));
            at = nl == std::string::npos ? text.size() : nl + 1;
        }
        return lines;
    }
    std::vector<DenyEntry> DenyList() { return DecodeList(ReadFile("/etc/tavoIPs.deny")); }
};

}  // namespace autoblock

#endif
