// Rendering event texts, as forwarded messages show them.
#include "tavo/eventlog.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "event_log_fixture.h"

namespace evlog {
namespace {

using ::testing::ElementsAre;

// The text of each forwarded message: behind priority, time and program.
std::vector<std::string> Texts(SyslogListener &listener)
{
    std::vector<std::string> texts;
    for (const std::string &m : listener.Messages()) {
        EXPECT_EQ(m.size(), 1024u);
        std::string text = m.substr(0, m.find('\0'));
        const std::string program = " System ";
        size_t at = text.find(program);
        texts.push_back(at == std::string::npos ? text : text.substr(at + program.size()));
    }
    return texts;
}

TEST_F(EventLogTest, TemplatesTakeTheArgumentsInPlaceOfTheirMarks)
{
    WriteFile("/usr/tavo/tavosdk/texts/enu/events",
              "[12A00000]\n"
              "12A00003=\"Host @1 was blocked for @2 minutes\"\n"
              "12A00004=\"@4|@3|@2|@1|@1\"\n"
              "12A00005=\"%s%n%d @1 %x\"\n"
              "12A00006=\"@1 then @2\"\n"
              "[300000]\n"
              "301234=\"Small code @1\"\n");
    SwitchForwarding("yes");
    auto listener = ListenAtSyslogSocket();
    struct Case {
        uint32_t code;
        std::array<const char *, 4> args;
        std::string text;
    };
    const std::vector<Case> cases = {
        {0x12A00003, {"10.0.0.1", "30", nullptr, nullptr}, "Host 10.0.0.1 was blocked for 30 minutes"},
        // Empty arguments render as the blank they are stored as; null
        // ones leave their mark; a mark is replaced once.
        {0x12A00004, {"a", "", nullptr, "d"}, "d|@3| |a|@1"},
        // Neither template nor argument is ever a format.
        {0x12A00005, {"%s%n", nullptr, nullptr, nullptr}, "%s%n%d %s%n %x"},
        // An argument's own text is not searched for marks.
        {0x12A00006, {"@2", "x", nullptr, nullptr}, "@2 then x"},
        {0x00301234, {"1", nullptr, nullptr, nullptr}, "Small code 1"},
    };
    InSandbox([&] {
        for (const Case &c : cases)
            EXPECT_EQ(TAVOLogSet1(1, 1, c.code, c.args[0], c.args[1], c.args[2], c.args[3]), 0);
    });
    std::vector<std::string> expected;
    for (const Case &c : cases)
        expected.push_back(c.text);
    EXPECT_EQ(Texts(*listener), expected);
}

TEST_F(EventLogTest, ALongTextIsCutToTheMessage)
{
    WriteFile("/usr/tavo/tavosdk/texts/enu/events", "[12A00000]\n12A00003=\"x@1\"\n");
    SwitchForwarding("yes");
    auto listener = ListenAtSyslogSocket();
    std::string accents;
    for (int i = 0; i < 1000; ++i)
        accents += "\xC3\xA9";
    InSandbox([&] { EXPECT_EQ(TAVOLogSet1(1, 1, 0x12A00003, accents.c_str(), nullptr, nullptr, nullptr), 0); });
    std::vector<std::string> messages = listener->Messages();
    ASSERT_EQ(messages.size(), 1u);
    const std::string &m = messages[0];
    ASSERT_EQ(m.size(), 1024u);
    EXPECT_EQ(m.back(), '\0');
    std::string text = m.substr(0, m.find('\0'));
    EXPECT_GE(text.size(), 1021u);
    // Ends on a whole character.
    size_t x = text.find(" System x");
    ASSERT_NE(x, std::string::npos);
    EXPECT_EQ((text.size() - (x + 9)) % 2, 0u);
    EXPECT_EQ(text.substr(x + 9), accents.substr(0, text.size() - (x + 9)));
}

TEST_F(EventLogTest, MissingTextsFailTheForwardingOnly)
{
    WriteFile("/usr/tavo/tavosdk/texts/enu/events", "[12A00000]\n12A00003=\"Known @1\"\n12A00004=\"\"\n");
    WriteFile("/var/log/tavosys.log", "");  // keeps the lines to those of the texts
    SwitchForwarding("yes");
    auto listener = ListenAtSyslogSocket();
    InSandbox([] {
        // A key the section lacks, asked twice: the file is read once.
        EXPECT_EQ(TAVOLogSet1(1, 1, 0x12A00009, nullptr, nullptr, nullptr, nullptr), -1);
        EXPECT_EQ(TAVOLogSet1(1, 1, 0x12A00009, nullptr, nullptr, nullptr, nullptr), -1);
        // A section the file lacks.
        EXPECT_EQ(TAVOLogSet1(1, 1, 0x12B00001, nullptr, nullptr, nullptr, nullptr), -1);
        // An empty template.
        EXPECT_EQ(TAVOLogSet1(1, 1, 0x12A00004, nullptr, nullptr, nullptr, nullptr), -1);
        EXPECT_EQ(TAVOLogSet1(1, 1, 0x12A00003, "ok", nullptr, nullptr, nullptr), 0);
    });
    EXPECT_EQ(Texts(*listener), std::vector<std::string>{"Known ok"});
    EXPECT_EQ(Log("/var/log/tavosys.log").Codes(),
              (std::vector<uint32_t>{0x12A00009, 0x12A00009, 0x12B00001, 0x12A00004, 0x12A00003}));
    const std::string convert = "err " + kSource + ": log_set1:N Fail to convert event key.";
    EXPECT_THAT(WithoutLineNumbers(SyslogLines()),
                ElementsAre("err " + kSource + ": log_event_text:N event 12A00009 not found in 12A00000", convert,
                            convert,
                            "err " + kSource + ": log_event_text:N section 12B00000 not found in "
                                              "/usr/tavo/tavosdk/texts/enu/events",
                            convert, convert));
}

}  // namespace
}  // namespace evlog
