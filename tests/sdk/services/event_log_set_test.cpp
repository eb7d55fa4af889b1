// Recording events: where they land, what a record holds, the settings
// file and the acting user. Every call runs in the appliance sandbox.
#include "tavo/eventlog.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>
#include <map>
#include <set>

#include "event_log_fixture.h"
#include "tavo/err.h"

namespace evlog {
namespace {

namespace fs = std::filesystem;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Keeps the permission, setuid, setgid and sticky bits; a file that cannot be stat'ed gives 0, so
// a missing file never matches an expected mode.
mode_t ModeOf(const fs::path &p)
{
    struct stat st {};
    return stat(p.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

TEST_F(EventLogTest, FirstEventCreatesTheLogAndTheSettings)
{
    // The recording's time is bounded by clock readings taken before and after the sandbox run,
    // since its exact value cannot be known in advance.
    const uint32_t before = static_cast<uint32_t>(time(nullptr));
    InSandbox([] {
        // With umask 0, the 0600 modes checked below come from the mode the library itself asks
        // for.
        umask(0);
        EXPECT_EQ(TAVOLogSet1(1, 2, 0x12A00003, "10.0.0.1", "30", "", nullptr), 0);
    });
    const uint32_t after = static_cast<uint32_t>(time(nullptr));

    const std::string bytes = ReadFile("/var/log/tavosys.log");
    ParsedLog log = Log("/var/log/tavosys.log");
    ASSERT_EQ(log.records.size(), 1u);
    // An empty argument is stored as a single blank and a null one as an empty string, so "" and
    // nullptr give " " and "".
    LogRecord expected = Rec(0x12A00003, "10.0.0.1", 2);
    expected.args = {"10.0.0.1", "30", " ", ""};
    expected.time = log.records[0].time;
    EXPECT_EQ(log.records[0], expected);
    EXPECT_GE(log.records[0].time, before);
    EXPECT_LE(log.records[0].time, after);
    // The header: magic, four untouched zero bytes, start 16, end behind
    // the one record, which sits at 16.
    EXPECT_EQ(bytes.substr(0, 8), std::string("TAVO\0\0\0\0", 8));
    EXPECT_EQ(log.start, 16u);
    EXPECT_EQ(log.offsets, std::vector<uint32_t>{16});
    // EncodeRecord rebuilds the record byte for byte, so this also checks the record's length: end
    // is 16 plus that length.
    EXPECT_EQ(log.end, 16 + EncodeRecord(expected).size());
    // The file ends at the end offset, with no bytes past the last record.
    EXPECT_EQ(bytes.size(), log.end);
    EXPECT_EQ(ModeOf(HostPath("/var/log/tavosys.log")), 0600u);

    EXPECT_EQ(ReadFile("/etc/tavolog.conf"), kDefaultConf);
    EXPECT_EQ(ModeOf(HostPath("/etc/tavolog.conf")), 0600u);
}

TEST_F(EventLogTest, EachKindLandsInItsFile)
{
    const std::map<int, std::string> files = {
        {1, "/var/log/tavosys.log"},    {2, "/var/log/tavosys.log"},    {3, "/var/log/tavoconn.log"},
        {5, "/var/log/tavobackup.log"}, {6, "/var/log/tavocopy.log"},   {7, "/var/log/tavonetbkp.log"},
        {8, "/var/log/tavosur.log"},
    };
    InSandbox([&] {
        // Each code is 0x100 plus the kind, e.g. kind 3 records 0x103, so the file each code lands
        // in shows which kind went where.
        for (const auto &[kind, file] : files)
            EXPECT_EQ(TAVOLogSet1(kind, 1, 0x100 + kind, "a", nullptr, nullptr, nullptr), 0) << kind;
        // No file for current connections; kinds outside 1-8 are refused.
        for (int kind : {4, 0, 9, -1}) {
            TLIBCErrSet(ERR_SUCCESS);
            EXPECT_EQ(TAVOLogSet1(kind, 1, 0x100 + kind, "a", nullptr, nullptr, nullptr), -1) << kind;
            EXPECT_EQ(TLIBCErrGet(), ERR_BAD_PARAMETERS) << kind;
        }
    });
    // The map runs in ascending kind order, so the system log expects 0x101 then 0x102, the order
    // in which kinds 1 and 2 were recorded.
    std::map<std::string, std::vector<uint32_t>> expected;
    for (const auto &[kind, file] : files)
        expected[file].push_back(0x100 + kind);
    for (const auto &[file, codes] : expected)
        EXPECT_EQ(Log(file).Codes(), codes) << file;
    // Only names starting with "tavo" are collected; rfind at position 0 is a prefix test. Kind 2
    // shares the system log, so no tavoman1.log appears.
    std::set<std::string> present;
    for (const auto &entry : fs::directory_iterator(HostPath("/var/log")))
        if (entry.path().filename().string().rfind("tavo", 0) == 0)
            present.insert("/var/log/" + entry.path().filename().string());
    EXPECT_EQ(present, (std::set<std::string>{"/var/log/tavosys.log", "/var/log/tavoconn.log",
                                              "/var/log/tavobackup.log", "/var/log/tavocopy.log",
                                              "/var/log/tavonetbkp.log", "/var/log/tavosur.log"}));
    // Each matching line adds 1 through the bool-to-int conversion.
    int refused = 0;
    for (const std::string &line : WithoutLineNumbers(SyslogLines()))
        refused += line == "err " + kSource + ": log_set1:N logclass error!";
    EXPECT_EQ(refused, 3);  // 0, 9 and -1; kind 4 is refused silently
}

TEST_F(EventLogTest, ConfiguredFilesAreUsedWhenTheyFit)
{
    // A file key names the file (up to 31 characters); an empty or longer
    // value leaves the default.
    WriteFile("/etc/tavolog.conf", "connlogfile=\"/var/log/conn-2.log\"\n"
                                   "bkplogfile=\"\"\n"
                                   "copylogfile=\"/var/log/a-name-of-thirty-two.log\"\n"
                                   "syslogfile = \"/var/log/sys-2.log\"\n"
                                   "manlogfile=\"/var/log/never.log\"\n");
    // Kinds 1 and 2 both go to the file named by syslogfile, even with spaces around its '='. The
    // manlogfile key is never consulted, which is why never.log must not exist.
    InSandbox([] {
        for (int kind : {1, 2, 3, 5, 6})
            EXPECT_EQ(TAVOLogSet1(kind, 1, 0x200 + kind, nullptr, nullptr, nullptr, nullptr), 0) << kind;
    });
    EXPECT_EQ(Log("/var/log/sys-2.log").Codes(), (std::vector<uint32_t>{0x201, 0x202}));
    EXPECT_EQ(Log("/var/log/conn-2.log").Codes(), std::vector<uint32_t>{0x203});
    EXPECT_EQ(Log("/var/log/tavobackup.log").Codes(), std::vector<uint32_t>{0x205});
    EXPECT_EQ(Log("/var/log/tavocopy.log").Codes(), std::vector<uint32_t>{0x206});
    EXPECT_FALSE(Exists("/var/log/never.log"));
    EXPECT_FALSE(Exists("/var/log/tavosys.log"));
    // An existing settings file is read, never rewritten.
    EXPECT_EQ(ReadFile("/etc/tavolog.conf").substr(0, 11), "connlogfile");
}

TEST_F(EventLogTest, ArgumentsAreNormalisedAndCutToTheRecord)
{
    // The 1 MiB limit lets a record of 0xFFFF bytes sit in the file without the log being shrunk.
    WriteConfWithSystemLimit(1 << 20);
    const std::string e2(40000, 'a');
    std::string accents = "x";  // then "é", two bytes each: a cut must not split one
    while (accents.size() < 40000)
        accents += "\xC3\xA9";
    struct Case {
        std::array<const char *, 4> in;
        std::array<std::string, 4> stored;
    };
    // With the 17-byte source and "SYSTEM", the room is 65535 - 24 - 17 - 6 = 65488 bytes of
    // argument text.
    const size_t room = 0xFFFF - 24 - kSource.size() - std::string("SYSTEM").size();
    // One byte short of the room: the last whole character; the byte left
    // takes the next argument.
    const size_t cut = room - e2.size() - 1;
    ASSERT_EQ(cut % 2, 1u);
    const std::vector<Case> cases = {
        {{nullptr, nullptr, nullptr, nullptr}, {"", "", "", ""}},
        {{"", "", "", ""}, {" ", " ", " ", " "}},
        {{"x", "", nullptr, "%s%n"}, {"x", " ", "", "%s%n"}},
        // The first arguments are kept whole, the one that overflows the
        // 16-bit length is cut at a character, the rest are left empty.
        {{e2.c_str(), accents.c_str(), "c", ""}, {e2, accents.substr(0, cut), "c", ""}},
    };
    InSandbox([&] {
        for (const Case &c : cases)
            EXPECT_EQ(TAVOLogSet1(1, 3, 0x300, c.in[0], c.in[1], c.in[2], c.in[3]), 0);
    });
    ParsedLog log = Log("/var/log/tavosys.log");
    ASSERT_EQ(log.records.size(), cases.size());
    for (size_t i = 0; i < cases.size(); ++i)
        for (size_t a = 0; a < 4; ++a)
            EXPECT_TRUE(log.records[i].args[a] == cases[i].stored[a])
                << "case " << i << " argument " << a + 1 << ": " << log.records[i].args[a].size() << " bytes, not "
                << cases[i].stored[a].size();
    // The last case fills the 16-bit record length exactly.
    EXPECT_EQ(EncodeRecord(log.records.back()).size(), 0xFFFFu);
}

TEST_F(EventLogTest, ActingUser)
{
    // Accounts the name service knows inside the appliance.
    WriteFile("/etc/passwd", "root:x:0:0:root:/root:/bin/sh\n"
                             "bob:x:1234:100::/home/bob:/bin/sh\n");
    // Written ahead so that no call, whatever its effective user, has to create the settings file.
    WriteFile("/etc/tavolog.conf", kDefaultConf);
    // A world-writable, sticky /var/log lets a non-root effective user create the log.
    MakeDir("/var/log", 01777);
    struct Case {
        const char *env;  // USERNAME, null when unset
        uid_t euid;
        std::string stored;
    };
    const std::string longName(300, 'u');
    // A set USERNAME is taken as it is, even when empty, except that exactly "root" becomes
    // "SYSTEM" ("Root" is kept). When it is unset, euid 0 gives "SYSTEM", 1234 gives the passwd
    // name "bob" and an unknown id gives "". A 300-character name is stored as 255.
    const std::vector<Case> cases = {
        {"alice", 0, "alice"},      {"root", 1234, "SYSTEM"}, {"", 0, ""},
        {nullptr, 0, "SYSTEM"},     {nullptr, 1234, "bob"},   {nullptr, 4321, ""},
        {"Root", 0, "Root"},        {longName.c_str(), 0, std::string(255, 'u')},
    };
    InSandbox([&] {
        for (const Case &c : cases) {
            SCOPED_TRACE(std::string("USERNAME=") + (c.env ? c.env : "(unset)") + " euid " + std::to_string(c.euid));
            // Back to root before removing the log, so each case starts from an empty file and
            // finds exactly one record.
            ASSERT_EQ(seteuid(0), 0);
            unlink("/var/log/tavosys.log");
            if (c.env)
                setenv("USERNAME", c.env, 1);
            else
                unsetenv("USERNAME");
            // Only the effective id changes; the real id stays 0, which is what lets seteuid(0)
            // restore root afterwards.
            ASSERT_EQ(seteuid(c.euid), 0);
            EXPECT_EQ(TAVOLogSet1(1, 1, 0x400, nullptr, nullptr, nullptr, nullptr), 0);
            ASSERT_EQ(seteuid(0), 0);
            // Read from inside the sandbox, so the path is the appliance's own and not a host
            // path.
            ParsedLog log = ParseLog(ReadHostFile("/var/log/tavosys.log"));
            ASSERT_EQ(log.records.size(), 1u) << log.error;
            EXPECT_EQ(log.records[0].user, c.stored);
        }
    });
}

TEST_F(EventLogTest, SettingsFileSizesAreUsedFromTheSecondEventOn)
{
    // A system log of about 100 KB: the recording that creates the
    // settings file still allows 131072 bytes and appends to it; the next
    // one reads 65536 and shrinks the log first, keeping the newest events.
    std::vector<LogRecord> old;
    // Each record is 24 + 17 + 6 + 953 = 1000 bytes, so the log is 16 + 100000 = 100016 bytes.
    for (uint32_t i = 1; i <= 100; ++i)
        old.push_back(Rec(i, std::string(953, 'o')));
    const std::string before = MakeLog(old);
    ASSERT_EQ(EncodeRecord(old[0]).size(), 1000u);
    WriteFile("/var/log/tavosys.log", before);

    // No settings file exists before this call, so this is the recording that writes the defaults.
    InSandbox([] { EXPECT_EQ(TAVOLogSet1(1, 1, 0x501, "first", nullptr, nullptr, nullptr), 0); });
    EXPECT_EQ(ReadFile("/etc/tavolog.conf"), kDefaultConf);
    ParsedLog first = Log("/var/log/tavosys.log");
    ASSERT_EQ(first.records.size(), 101u);
    EXPECT_EQ(first.records.back().code, 0x501u);
    const size_t grown = ReadFile("/var/log/tavosys.log").size();
    EXPECT_EQ(grown, before.size() + EncodeRecord(first.records.back()).size());

    InSandbox([] { EXPECT_EQ(TAVOLogSet1(1, 1, 0x502, "second", nullptr, nullptr, nullptr), 0); });
    const std::string after = ReadFile("/var/log/tavosys.log");
    ParsedLog second = Log("/var/log/tavosys.log");
    EXPECT_LE(after.size(), 65536u);
    // Whole records are dropped from the oldest until the excess is gone.
    const size_t excess = grown - 65536;
    // The new record with "first" is 52 bytes, so grown is 100068 and the excess 34532. Rounding
    // up to whole 1000-byte records drops 35, which keeps codes 36 to 100.
    const size_t dropped = (excess + 999) / 1000;
    std::vector<uint32_t> expected;
    for (uint32_t i = static_cast<uint32_t>(dropped) + 1; i <= 100; ++i)
        expected.push_back(i);
    expected.push_back(0x501);
    expected.push_back(0x502);
    EXPECT_EQ(second.Codes(), expected);
    // The shrunk log starts again at offset 16 rather than wrapping.
    EXPECT_EQ(second.start, 16u);
}

TEST_F(EventLogTest, FailureLinesAsTheSyslogCatcherReceivesThem)
{
    WriteFile("/etc/tavolog.conf", kDefaultConf);
    // The lines checked below come in call order: kind 9 refused, the existing settings file
    // opened, the missing connection log seen while its size is checked (the call still returns
    // 0), and then the failing write.
    InSandbox([] {
        EXPECT_EQ(TAVOLogSet1(9, 1, 1, nullptr, nullptr, nullptr, nullptr), -1);
        EXPECT_EQ(TAVOLogSet1(3, 1, 1, nullptr, nullptr, nullptr, nullptr), 0);
        // Descriptor -1 cannot be written, so the call fails and logs the byte count it was given.
        EXPECT_EQ(TAVOLogWriteByte(-1, "hello", 5), -1);
    });
    EXPECT_THAT(WithoutLineNumbers(SyslogLines()),
                ElementsAre("err " + kSource + ": log_set1:N logclass error!",
                            "info " + kSource + ": log_set1:N TAVO : log file /etc/tavolog.conf opened",
                            "err " + kSource + ": log_change_size:N TAVOLogChangeSize : logfile "
                                              "/var/log/tavoconn.log not existed",
                            "err " + kSource + ": log_write_byte:N TAVOLogWriteByte(): write() error!, "
                                              "input count is [5]"));
}

TEST_F(EventLogTest, AnUnopenableLogIsRetriedTenTimesThenGivenUp)
{
    // About ten seconds: one retry a second.
    WriteFile("/etc/tavolog.conf", "syslogfile=\"/var/log/none/sys.log\"\n");
    InSandbox([] { EXPECT_EQ(TAVOLogSet1(1, 1, 1, nullptr, nullptr, nullptr, nullptr), -1); });
    std::vector<std::string> expected;
    // Ten attempts, counted 0 to 9, each leave one line, and a last line reports that the library
    // gave up.
    for (int i = 0; i < 10; ++i)
        expected.push_back("err " + kSource + ": log_set1:N count=" + std::to_string(i) +
                           ", errno=2/No such file or directory");
    expected.push_back("err " + kSource + ": log_set1:N logfile /var/log/none/sys.log open error while writing!");
    EXPECT_EQ(WithoutLineNumbers(SyslogLines()), expected);
}

}  // namespace
}  // namespace evlog
