// Shrinking a log file to a new limit.
#include "tavo/eventlog.h"

#include <sys/stat.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "event_log_fixture.h"
#include "tavo/err.h"

namespace evlog {
namespace {

namespace fs = std::filesystem;
using ::testing::Contains;

constexpr const char *kCopy = "/var/log/tavocopy.log";  // default file of kind 6

std::vector<uint32_t> CodesOf(const std::vector<LogRecord> &records)
{
    std::vector<uint32_t> codes;
    for (const LogRecord &r : records)
        codes.push_back(r.code);
    return codes;
}

// What a shrink keeps of records in ring order: the oldest go, whole,
// until the file's excess over the limit is dropped.
std::vector<uint32_t> Kept(const std::vector<LogRecord> &ring, size_t fileSize, size_t limit)
{
    size_t dropped = 0, first = 0;
    // fileSize must exceed limit, which each case asserts first. Records go whole, so more than
    // the excess may go: with an excess of 1000 and oldest records of 600 and 700 encoded bytes,
    // both are dropped, since 600 alone is short of 1000.
    while (first < ring.size() && dropped < fileSize - limit)
        dropped += EncodeRecord(ring[first++]).size();
    return CodesOf(std::vector<LogRecord>(ring.begin() + static_cast<long>(first), ring.end()));
}

TEST_F(EventLogTest, ShrinkKeepsTheNewestRecordsWhole)
{
    // Records of every size, some far longer than 255 bytes.
    std::vector<LogRecord> r;
    // Sizes include 0 and several above 255, so both empty and long records pass through the
    // shrink.
    const size_t sizes[] = {10, 300, 0, 1000, 40, 250, 2000, 5, 600, 20, 3000, 70};
    for (uint32_t i = 0; i < std::size(sizes); ++i)
        r.push_back(Rec(i + 1, std::string(sizes[i], static_cast<char>('a' + i))));
    // Half-open range [from, to) of r.
    auto slice = [&](size_t from, size_t to) {
        return std::vector<LogRecord>(r.begin() + static_cast<long>(from), r.begin() + static_cast<long>(to));
    };
    struct Case {
        const char *name;
        std::string bytes;
        std::vector<LogRecord> ring;  // oldest first
        size_t limit;
    };
    // Each case's ring is r, oldest first, so the expected survivors depend only on the file's
    // size and the limit.
    const std::vector<Case> cases = {
        {"flat", MakeLog(r), r, 4000},
        {"flat, only the newest fits", MakeLog(r), r, 3200},
        {"flat, to the header", MakeLog(r), r, 16},
        {"wrapped", MakeWrappedLog(slice(0, 6), slice(6, 12), 700, 300), r, 5000},
        {"wrapped, dropping past the marker", MakeWrappedLog(slice(0, 4), slice(4, 12), 50, 10), r, 4000},
        {"wrapped at the top", MakeWrappedLog(r, {}, 100), r, 6000},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Kept needs a file larger than its limit.
        ASSERT_GT(c.bytes.size(), c.limit);
        WriteFile(kCopy, c.bytes, 0644);
        const size_t limit = c.limit;
        // Kind 6 is the kind whose default file is kCopy. The limit is captured by value for the
        // sandboxed call.
        InSandbox([limit] { EXPECT_EQ(TAVOLogChangeSize(static_cast<unsigned>(limit), 6), 0); });
        const std::string after = ReadFile(kCopy);
        ParsedLog log = Log(kCopy);
        EXPECT_LE(after.size(), c.limit);
        // The shrunk log is flat even for wrapped input: records start right after the 16-byte
        // header and end at the file's end.
        EXPECT_EQ(log.start, 16u);
        EXPECT_EQ(log.end, after.size());
        EXPECT_EQ(log.Codes(), Kept(c.ring, c.bytes.size(), c.limit));
        // Kept records are copied whole.
        for (const LogRecord &kept : log.records)
            EXPECT_EQ(kept, r[kept.code - 1]);
        struct stat st {};
        ASSERT_EQ(stat(HostPath(kCopy).c_str(), &st), 0);
        // The rewritten file gets mode 0600 whatever the original's 0644.
        EXPECT_EQ(st.st_mode & 07777, 0600u);
        // Nothing is left behind but the log.
        size_t entries = 0;
        for ([[maybe_unused]] const auto &e : fs::directory_iterator(HostPath("/var/log")))
            ++entries;
        // Only the log remains in /var/log, so no working copy is left behind.
        EXPECT_EQ(entries, 1u);
    }
}

// A limit at or above the current size returns 0 without touching kCopy. So does a kind whose
// default file is missing. Kinds 4, 0 and 9 are refused.
TEST_F(EventLogTest, ShrinkLeavesFilesThatNeedNone)
{
    const std::string bytes = MakeLog({Rec(1, "x"), Rec(2, "y")});
    WriteFile(kCopy, bytes, 0644);
    InSandbox([size = bytes.size()] {
        EXPECT_EQ(TAVOLogChangeSize(static_cast<unsigned>(size), 6), 0);
        EXPECT_EQ(TAVOLogChangeSize(1 << 20, 6), 0);
        // The missing default file of another kind.
        EXPECT_EQ(TAVOLogChangeSize(10, 3), 0);
        for (int kind : {4, 0, 9}) {
            // Cleared first, so the error checked is this call's own.
            TLIBCErrSet(ERR_SUCCESS);
            EXPECT_EQ(TAVOLogChangeSize(10, kind), -1);
            EXPECT_EQ(TLIBCErrGet(), ERR_BAD_PARAMETERS);
        }
    });
    EXPECT_EQ(ReadFile(kCopy), bytes);
    struct stat st {};
    ASSERT_EQ(stat(HostPath(kCopy).c_str(), &st), 0);
    // Files left alone keep their 0644, unlike shrunk ones.
    EXPECT_EQ(st.st_mode & 07777, 0644u);
    // The missing file of kind 3 is reported to syslog under its default path.
    EXPECT_THAT(WithoutLineNumbers(SyslogLines()),
                Contains("err " + kSource + ": log_change_size:N TAVOLogChangeSize : logfile /var/log/tavoconn.log "
                                            "not existed"));
}

TEST_F(EventLogTest, ShrinkOfAFileThatIsNoLogLeavesAnEmptyLog)
{
    WriteFile(kCopy, std::string(500, 'g'));
    // 500 bytes with no log header, limited to 100, become a header-only log of 16 bytes.
    InSandbox([] { EXPECT_EQ(TAVOLogChangeSize(100, 6), 0); });
    ParsedLog log = Log(kCopy);
    EXPECT_TRUE(log.records.empty());
    EXPECT_EQ(ReadFile(kCopy).size(), 16u);
}

TEST_F(EventLogTest, ShrinkReadsOnlyTheDefaultFile)
{
    // The configured path of a kind is not shrunk, only its default file.
    const std::string bytes = MakeLog({Rec(1, std::string(500, 'x')), Rec(2)});
    // The conf points kind 6 at copy-2.log. That file is over the limit, yet it stays byte for
    // byte.
    WriteFile("/etc/tavolog.conf", "copylogfile=\"/var/log/copy-2.log\"\n");
    WriteFile("/var/log/copy-2.log", bytes);
    InSandbox([] { EXPECT_EQ(TAVOLogChangeSize(100, 6), 0); });
    EXPECT_EQ(ReadFile("/var/log/copy-2.log"), bytes);
}

}  // namespace
}  // namespace evlog
