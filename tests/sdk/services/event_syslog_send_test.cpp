// Forwarding recorded events to the local syslog daemon's stream socket.
#include "tavo/eventlog.h"

#include <sys/socket.h>
#include <sys/un.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <regex>

#include "event_log_fixture.h"

namespace evlog {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;

// Texts are found under a section named by the code with its last four hex digits zeroed, and a
// key that is the code in hex; @1 and @2 mark where arguments go.
const char kTexts[] = "[12A00000]\n"
                      "12A00003=\"Host @1 was blocked for @2 minutes\"\n";

// The message up to its first zero byte, after checking that it is one
// 1024-byte block that ends in zeros.
std::string MessageText(const std::string &message)
{
    // Each forwarded message is one 1024-byte block. After the first zero byte every byte must be
    // zero, which find_first_not_of checks from that point on.
    EXPECT_EQ(message.size(), 1024u);
    size_t nul = message.find('\0');
    EXPECT_NE(nul, std::string::npos);
    if (nul == std::string::npos)
        return message;
    EXPECT_EQ(message.find_first_not_of('\0', nul), std::string::npos);
    return message.substr(0, nul);
}

TEST_F(EventLogTest, ForwardedMessagesCarryPriorityTimeProgramAndText)
{
    WriteFile("/usr/tavo/tavosdk/texts/enu/events", kTexts);
    SwitchForwarding("yes");
    auto listener = ListenAtSyslogSocket();
    struct Case {
        int kind, level;
        std::string head;  // priority and the text after the time
    };
    // The priorities agree with syslog's facility times 8 plus severity for facility 1: level 1
    // gives 8 + 6 = 14 (information), 2 gives 12 (warning) and 3 gives 11 (error). Kind 8 has an
    // empty program name, hence two blanks.
    const std::vector<Case> cases = {
        {1, 1, "<14> System "},    {2, 2, "<12> System "},        {3, 3, "<11> Connection "},
        {5, 3, "<11> Backup "},    {6, 1, "<14> UsbCopy "},       {7, 2, "<12> NetworkBackup "},
        {8, 1, "<14>  "},          {5, 7, "<14> Backup "},  // a level without a severity counts as information
    };
    InSandbox([&] {
        for (const Case &c : cases)
            EXPECT_EQ(TAVOLogSet1(c.kind, c.level, 0x12A00003, "10.0.0.1", "30", nullptr, nullptr), 0) << c.kind;
    });
    std::vector<std::string> messages = listener->Messages();
    ASSERT_EQ(messages.size(), cases.size());
    const std::regex time(">[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2} ");
    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].head);
        std::string text = MessageText(messages[i]);
        std::smatch m;
        ASSERT_TRUE(std::regex_search(text, m, time)) << text;
        // Keeps the text through '>', puts one blank where the timestamp and its trailing blank
        // were, and appends the rest, so the priority, program and text can be compared without
        // the time.
        EXPECT_EQ(text.substr(0, static_cast<size_t>(m.position(0)) + 1) + " " + text.substr(m.position(0) + m.length(0)),
                  cases[i].head + "Host 10.0.0.1 was blocked for 30 minutes");
    }
    // Recorded as well.
    EXPECT_EQ(Log("/var/log/tavosys.log").Codes(), (std::vector<uint32_t>{0x12A00003, 0x12A00003}));
    // Both backup cases, levels 3 and 7, are recorded.
    EXPECT_EQ(Log("/var/log/tavobackup.log").records.size(), 2u);
}

TEST_F(EventLogTest, ForwardingIsOnOnlyForExactlyYes)
{
    WriteFile("/usr/tavo/tavosdk/texts/enu/events", kTexts);
    struct Case {
        const char *conf;  // null: no file
        bool forwarded;
    };
    const std::vector<Case> cases = {
        {"server_enable=\"yes\"\n", true},
        {"server_enable = yes\n", true},
        {"server_enable=\"YES\"\n", false},
        {"server_enable=\"Yes\"\n", false},
        {"server_enable=\"yes \"\n", false},
        {"server_enable=\"no\"\n", false},
        {"server_enable=\"\"\n", false},
        {"other=\"yes\"\n", false},
        {nullptr, false},
    };
    // One listener serves every case. Messages drains what has arrived, so each count covers only
    // the call just made.
    auto listener = ListenAtSyslogSocket();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.conf ? c.conf : "(no file)");
        if (c.conf)
            WriteFile("/etc/tavosyslog.conf", c.conf);
        else
            std::filesystem::remove(HostPath("/etc/tavosyslog.conf"));
        // Each case runs a fresh sandbox, so the settings file written just before is the one
        // read.
        InSandbox([] { EXPECT_EQ(TAVOLogSet1(1, 1, 0x12A00003, "a", "b", nullptr, nullptr), 0); });
        EXPECT_EQ(listener->Messages().size(), c.forwarded ? 1u : 0u);
    }
}

TEST_F(EventLogTest, ForwardingFailuresKeepTheRecordAndFailTheCall)
{
    WriteFile("/usr/tavo/tavosdk/texts/enu/events", kTexts);
    SwitchForwarding("yes");
    WriteFile("/var/log/tavosys.log", "");  // keeps the lines to those of forwarding
    // No daemon listening.
    InSandbox([] { EXPECT_EQ(TAVOLogSet1(1, 1, 0x12A00003, "a", "b", nullptr, nullptr), -1); });
    // The record is written even though forwarding fails and the call returns -1.
    EXPECT_EQ(Log("/var/log/tavosys.log").Codes(), std::vector<uint32_t>{0x12A00003});
    EXPECT_THAT(WithoutLineNumbers(SyslogLines()),
                ElementsAre("err " + kSource + ": log_syslog_send:N Error connecting to target server: "
                                              "No such file or directory",
                            "err " + kSource + ": log_set1:N Fail to send syslog to remote server."));
}

TEST_F(EventLogTest, ADaemonThatTakesNothingDoesNotHoldTheCallerUp)
{
    // The daemon's backlog is full and it never accepts: the connect gives
    // up after a short while instead of waiting for ever.
    WriteFile("/usr/tavo/tavosdk/texts/enu/events", kTexts);
    SwitchForwarding("yes");
    // With backlog 0, the filler's connection below occupies the queue and the listener never
    // accepts it.
    auto listener = ListenAtSyslogSocket(0);
    int filler = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, HostPath("/var/run/syslog").c_str(), sizeof addr.sun_path - 1);
    ASSERT_EQ(connect(filler, reinterpret_cast<sockaddr *>(&addr), sizeof addr), 0);
    tavo::harness::RunOptions options;
    // The generous limit lets timedOut show that the call returned on its own, well within the
    // limit, rather than being stopped.
    options.timeout = std::chrono::seconds(60);
    tavo::harness::Result r = InSandbox([] { EXPECT_EQ(TAVOLogSet1(3, 2, 0x12A00003, "a", "b", nullptr, nullptr), -1); }, options);
    EXPECT_FALSE(r.timedOut);
    // The filler stays connected until the sandbox has finished, so the queue is full for the
    // whole call.
    close(filler);
    // The connection log still gets its record when the connect is refused.
    EXPECT_EQ(Log("/var/log/tavoconn.log").records.size(), 1u);
    EXPECT_THAT(WithoutLineNumbers(SyslogLines()),
                Contains("err " + kSource + ": log_syslog_send:N Error connecting to target server: "
                                           "Resource temporarily unavailable"));
}

}  // namespace
}  // namespace evlog
