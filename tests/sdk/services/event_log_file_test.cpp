// The ring-buffer log files: wrapping, dropping the oldest records, files
// that are not (or no longer) valid logs, and the write helper.
#include "tavo/eventlog.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>

#include "event_log_fixture.h"

namespace evlog {
namespace {

using ::testing::Contains;
using ::testing::ContainsRegex;

constexpr const char *kSys = "/var/log/tavosys.log";

// Records of the test program with null arguments but the first are
// 47 bytes plus the first argument.
constexpr size_t kBare = 24 + 17 + 6;

struct RingStep {
    uint32_t start, end;
    std::vector<uint32_t> codes;
};

// Records of 50 bytes, one after another, into a log of the given limit:
// the offsets and the records kept after each.
void ExpectRingSteps(uint32_t limit, const std::vector<RingStep> &steps)
{
    const uint32_t marker = 16 + 50 * ((limit - 2 - 16) / 50);
    for (size_t i = 0; i < steps.size(); ++i) {
        SCOPED_TRACE("event " + std::to_string(i + 1));
        ASSERT_EQ(TAVOLogSet1(1, 1, static_cast<uint32_t>(i + 1), "abc", nullptr, nullptr, nullptr), 0);
        std::string bytes = ReadHostFile(kSys);
        ParsedLog log = ParseLog(bytes);
        ASSERT_EQ(log.error, "");
        EXPECT_EQ(log.start, steps[i].start);
        EXPECT_EQ(log.end, steps[i].end);
        EXPECT_EQ(log.Codes(), steps[i].codes);
        EXPECT_LE(bytes.size(), limit);
        if (log.end < log.start) {
            EXPECT_EQ(bytes.substr(marker, 2), std::string(2, '\0'));
        }
    }
}

TEST_F(EventLogTest, RingWrapsAndDropsTheOldestStepByStep)
{
    // Records of 50 bytes in a log limited to 300: five fit below 298.
    WriteConfWithSystemLimit(300);
    InSandbox([&] {
        ExpectRingSteps(300, {
            {16, 66, {1}},
            {16, 116, {1, 2}},
            {16, 166, {1, 2, 3}},
            {16, 216, {1, 2, 3, 4}},
            {16, 266, {1, 2, 3, 4, 5}},
            // No room below 298: a wrap marker at 266, the record at 16, and
            // start past enough of the oldest to leave more than 50 bytes.
            {116, 66, {3, 4, 5, 6}},
            // Exactly 50 bytes free before start is not enough: one more goes.
            {166, 116, {4, 5, 6, 7}},
            {216, 166, {5, 6, 7, 8}},
            {266, 216, {6, 7, 8, 9}},
            // Dropping reaches the wrap marker: the top of the file is free.
            {16, 266, {6, 7, 8, 9, 10}},
            {116, 66, {8, 9, 10, 11}},
        });
    });
}

TEST_F(EventLogTest, ARecordThatExactlyFillsTheRingBelowTheLimitKeepsTheOthers)
{
    // A limit of 268 leaves room up to 266: a record that ends exactly
    // there fits, whether the ring had wrapped before or not, and no
    // record is dropped for it.
    WriteConfWithSystemLimit(268);
    InSandbox([&] {
        ExpectRingSteps(268, {
            {16, 66, {1}},
            {16, 116, {1, 2}},
            {16, 166, {1, 2, 3}},
            {16, 216, {1, 2, 3, 4}},
            {16, 266, {1, 2, 3, 4, 5}},
            {116, 66, {3, 4, 5, 6}},
            {166, 116, {4, 5, 6, 7}},
            {216, 166, {5, 6, 7, 8}},
            {266, 216, {6, 7, 8, 9}},
            // Dropping reaches the wrap marker, and the 50 bytes from end
            // to 266 hold the record exactly: event 6 stays.
            {16, 266, {6, 7, 8, 9, 10}},
            {116, 66, {8, 9, 10, 11}},
        });
    });
}

constexpr uint32_t kLimit = 4096;
constexpr size_t kMaxRecord = kBare + 120;

TEST_F(EventLogTest, AFullLogKeepsTheNewestInOrder)
{
    // Records of varying sizes through many turns of a small ring: after
    // every event the file is a valid log holding an unbroken run of the
    // newest events, with no more dropped than wrapping needs.
    WriteConfWithSystemLimit(kLimit);
    InSandbox([] {
        for (uint32_t code = 1; code <= 300; ++code) {
            SCOPED_TRACE("event " + std::to_string(code));
            std::string arg((code * 37) % 121, 'v');
            ASSERT_EQ(TAVOLogSet1(1, 1, code, arg.c_str(), nullptr, nullptr, nullptr), 0);
            std::string bytes = ReadHostFile(kSys);
            ParsedLog log = ParseLog(bytes);
            ASSERT_EQ(log.error, "");
            ASSERT_FALSE(log.records.empty());
            std::vector<uint32_t> codes = log.Codes();
            EXPECT_EQ(codes.back(), code);
            for (size_t i = 1; i < codes.size(); ++i)
                ASSERT_EQ(codes[i], codes[i - 1] + 1);
            EXPECT_LE(bytes.size(), kLimit);
            size_t kept = 0;
            for (size_t i = 0; i < log.records.size(); ++i) {
                size_t len = EncodeRecord(log.records[i]).size();
                EXPECT_LE(log.offsets[i] + len, kLimit - 2);
                kept += len;
            }
            if (codes.front() > 1) {
                EXPECT_GE(kept, kLimit - 18 - 3 * kMaxRecord);
            }
        }
    });
}

TEST_F(EventLogTest, ARecordThatNeedsTheWholeRingStillLands)
{
    // One record of 47 bytes, then one of 70 that fits only at the top:
    // every older record goes and the log starts again at 16.
    WriteConfWithSystemLimit(130);
    InSandbox([] {
        ASSERT_EQ(TAVOLogSet1(1, 1, 1, nullptr, nullptr, nullptr, nullptr), 0);
        ASSERT_EQ(TAVOLogSet1(1, 1, 2, std::string(23, 'w').c_str(), nullptr, nullptr, nullptr), 0);
    });
    ParsedLog log = Log(kSys);
    EXPECT_EQ(log.Codes(), std::vector<uint32_t>{2});
    EXPECT_EQ(log.start, 16u);
    EXPECT_EQ(log.end, 16u + kBare + 23);
}

TEST_F(EventLogTest, ALimitBelowAnOldFileIsKeptByNewRecords)
{
    // A configured file is never shrunk: its records may lie past a limit
    // that was lowered since. New records still stay below it.
    WriteFile("/etc/tavolog.conf", "syslogfile=\"/var/log/sys-2.log\"\nsyslogfilesize_MAX=\"300\"\n");
    WriteFile("/var/log/sys-2.log",
              MakeWrappedLog({Rec(6), Rec(7), Rec(8)}, {Rec(9), Rec(10), Rec(11), Rec(12), Rec(13)}, 100));
    InSandbox([] { EXPECT_EQ(TAVOLogSet1(1, 1, 14, "abc", nullptr, nullptr, nullptr), 0); });
    ParsedLog log = Log("/var/log/sys-2.log");
    EXPECT_EQ(log.Codes(), (std::vector<uint32_t>{11, 12, 13, 14}));
    EXPECT_EQ(log.offsets.back(), 16u);
    EXPECT_EQ(log.end, 66u);
}

TEST_F(EventLogTest, ARecordLargerThanTheLimitIsRefused)
{
    WriteConfWithSystemLimit(60);
    InSandbox([] { EXPECT_EQ(TAVOLogSet1(1, 1, 1, nullptr, nullptr, nullptr, nullptr), -1); });
    ParsedLog log = Log(kSys);
    EXPECT_TRUE(log.records.empty());
    EXPECT_THAT(WithoutLineNumbers(SyslogLines()),
                Contains(ContainsRegex("log_set1:N Record of 47 bytes does not fit in /var/log/tavosys.log")));
}

TEST_F(EventLogTest, FilesThatAreNoValidLogStartAfresh)
{
    WriteConfWithSystemLimit(65536);
    const std::string oneRecord = MakeLog({Rec(7)});
    auto withOffsets = [&](uint32_t start, uint32_t end) {
        std::string b = oneRecord;
        PutAt<uint32_t>(b, 8, start);
        PutAt<uint32_t>(b, 12, end);
        return b;
    };
    struct Case {
        const char *name;
        std::string before;
    };
    const std::vector<Case> cases = {
        {"empty", ""},
        {"foreign", std::string("XAVO1234") + std::string(100, 'g')},
        {"cut inside the header", std::string("TAVO\0\0\0\0", 8)},
        {"end inside the header", withOffsets(16, 0)},
        {"start inside the header", withOffsets(4, 16)},
        {"end past the file", withOffsets(16, 5000)},
        {"start past the file", withOffsets(5000, 16)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        WriteFile(kSys, c.before);
        InSandbox([] { EXPECT_EQ(TAVOLogSet1(1, 1, 0x99, nullptr, nullptr, nullptr, nullptr), 0); });
        std::string after = ReadFile(kSys);
        ParsedLog log = Log(kSys);
        EXPECT_EQ(log.Codes(), std::vector<uint32_t>{0x99});
        EXPECT_EQ(log.start, 16u);
        if (c.before.size() >= 8) {  // bytes 4-7 are not the log's
            EXPECT_EQ(after.substr(4, 4), c.before.substr(4, 4));
        }
    }
}

TEST_F(EventLogTest, ABrokenRecordStopsTheWriteAndLeavesTheFile)
{
    // A wrapped log whose oldest record has an impossible length: making
    // room would have to drop it.
    WriteConfWithSystemLimit(1000);
    std::string bytes = MakeWrappedLog({Rec(1, std::string(100, 'a')), Rec(2)}, {Rec(3, std::string(150, 'c'))}, 10);
    const uint32_t start = GetAt<uint32_t>(bytes, 8);
    for (uint16_t bad : {uint16_t(5), uint16_t(60000)}) {
        SCOPED_TRACE(bad);
        std::string broken = bytes;
        PutAt<uint16_t>(broken, start, bad);
        WriteFile(kSys, broken);
        InSandbox([] { EXPECT_EQ(TAVOLogSet1(1, 1, 0x99, nullptr, nullptr, nullptr, nullptr), -1); });
        EXPECT_EQ(ReadFile(kSys), broken);
    }
}

TEST_F(EventLogTest, WritersOfOneFileTakeTurns)
{
    // Two processes record 15 events each into a small ring at the same
    // time: every record lands whole. (A writer that finds the file locked
    // tries again a second later, so this takes a few seconds.)
    WriteConfWithSystemLimit(2048);
    InSandbox([] {
        pid_t pid = fork();
        uint32_t base = pid == 0 ? 0x1000 : 0x2000;
        for (uint32_t i = 0; i < 15; ++i)
            if (TAVOLogSet1(1, 1, base + i, "concurrent", nullptr, nullptr, nullptr) != 0 && pid == 0)
                _exit(1);
        if (pid == 0)
            _exit(0);
        int status = -1;
        waitpid(pid, &status, 0);
        EXPECT_EQ(status, 0);
        ParsedLog log = ParseLog(ReadHostFile(kSys));
        ASSERT_EQ(log.error, "");
        // Each writer's events stay in its order.
        uint32_t last[2] = {0, 0};
        for (uint32_t code : log.Codes()) {
            uint32_t &prev = last[code >> 13];
            if (prev) {
                EXPECT_GT(code, prev);
            }
            prev = code;
        }
        EXPECT_EQ(std::max(last[0], last[1]) & 0xFF, 14u);
    });
}

TEST_F(EventLogTest, AWriterKilledAtAnyPointLeavesAValidLog)
{
    // A writer that dies mid-way (here: killed at random moments while it
    // records into a small ring) never leaves a torn record or a header
    // that points at one; the next writer goes on from what is there.
    WriteConfWithSystemLimit(700);
    InSandbox([] {
        srand(12345);
        uint32_t code = 1;
        ASSERT_EQ(TAVOLogSet1(1, 1, code, "before", nullptr, nullptr, nullptr), 0);
        for (int round = 0; round < 25; ++round) {
            SCOPED_TRACE("round " + std::to_string(round));
            uint32_t first = code + 1;
            pid_t pid = fork();
            if (pid == 0) {
                for (uint32_t c = first;; ++c)
                    TAVOLogSet1(1, 1, c, std::string(c % 60, 'k').c_str(), nullptr, nullptr, nullptr);
            }
            usleep(static_cast<useconds_t>(rand() % 20000));
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
            ParsedLog log = ParseLog(ReadHostFile(kSys));
            ASSERT_EQ(log.error, "");
            std::vector<uint32_t> codes = log.Codes();
            for (size_t i = 1; i < codes.size(); ++i)
                ASSERT_EQ(codes[i], codes[i - 1] + 1);
            code = codes.empty() ? code : std::max(code, codes.back());
            // The log still takes new events.
            ++code;
            ASSERT_EQ(TAVOLogSet1(1, 1, code, "after", nullptr, nullptr, nullptr), 0);
            log = ParseLog(ReadHostFile(kSys));
            ASSERT_EQ(log.error, "");
            ASSERT_EQ(log.Codes().back(), code);
        }
    });
}

TEST_F(EventLogTest, AWriterThatWaitedForAReplacedFileWritesIntoTheNewOne)
{
    // A resize holds the lock of the old file while it puts the shrunk one
    // in its place. A writer that opened the old file and waited for its
    // lock must not record into it (the event would be lost with it) but
    // into the file that now has the name.
    WriteConfWithSystemLimit(65536);
    WriteFile(kSys, MakeLog({Rec(1, "old")}));
    InSandbox([] {
        int held = open(kSys, O_RDONLY);
        ASSERT_EQ(flock(held, LOCK_EX), 0);
        pid_t writer = fork();
        if (writer == 0) {
            close(held);  // the lock stays with the test alone
            _exit(TAVOLogSet1(1, 1, 3, "waited", nullptr, nullptr, nullptr) == 0 ? 0 : 1);
        }
        // The writer opens the old file and finds it locked; it tries
        // again a second later.
        usleep(500000);
        std::string next = MakeLog({Rec(2, "new")});
        {
            std::ofstream("/var/log/next.log", std::ios::binary) << next;
        }
        ASSERT_EQ(rename("/var/log/next.log", kSys), 0);
        close(held);
        int status = -1;
        waitpid(writer, &status, 0);
        EXPECT_EQ(status, 0);
        ParsedLog log = ParseLog(ReadHostFile(kSys));
        EXPECT_EQ(log.error, "");
        EXPECT_EQ(log.Codes(), (std::vector<uint32_t>{2, 3}));
    });
}

TEST_F(EventLogTest, WriteByteIsOneWrite)
{
    InSandbox([] {
        int fds[2];
        ASSERT_EQ(pipe(fds), 0);
        EXPECT_EQ(TAVOLogWriteByte(fds[1], "hello", 5), 5);
        char buf[8] = {};
        EXPECT_EQ(read(fds[0], buf, sizeof buf), 5);
        EXPECT_STREQ(buf, "hello");
        EXPECT_EQ(TAVOLogWriteByte(fds[1], "", 0), 0);
        close(fds[0]);
        close(fds[1]);
        EXPECT_EQ(TAVOLogWriteByte(fds[1], "hello", 5), -1);
        EXPECT_EQ(TAVOLogWriteByte(-1, "x", -3), -1);
    });
    int failures = 0;
    for (const std::string &line : WithoutLineNumbers(SyslogLines()))
        failures += line.find("log_write_byte:N TAVOLogWriteByte(): write() error!, input count is [") != std::string::npos;
    EXPECT_EQ(failures, 2);
}

}  // namespace
}  // namespace evlog
