#include <gtest/gtest.h>

#include "harness/sandbox_internal.h"

namespace {

using tavo::harness::internal::FormatSyslogLine;
using namespace std::string_literals;

TEST(SyslogLine, KeepsSeverityIdentAndMessage)
{
    struct Case {
        std::string datagram;
        const char *line;
    } cases[] = {
        // as the C library and logger send them
        {"<11>Dec 13 18:48:20 updater[8729]: updater:412 Failed x\n",
         "err updater: updater:412 Failed x"},
        {"<12>Dec  3 08:00:00 probe: no pid", "warning probe: no pid"},
        {"<29>Dec 13 18:48:20 mytag[1]: hello there", "notice mytag: hello there"},
        {"<0>Jan  1 00:00:00 k: e", "emerg k: e"},
        {"<191>Jan  1 00:00:00 local7: x", "debug local7: x"},
        // only trailing newlines go; inner ones stay visible on one line
        {"<30>Jan  1 00:00:00 a: two\n\n", "info a: two"},
        {"<7>Jan  1 00:00:00 a: x\ny", "debug a: x\\ny"},
        {"<13>Jan  1 00:00:00 a: x\n\0"s, "notice a: x"},
        // the message may hold ": " and "[...]" itself
        {"<13>Jan  1 00:00:00 tag: a: b [1]: c", "notice tag: a: b [1]: c"},
        {"<13>Jan  1 00:00:00 tag: ", "notice tag: "},
        {"<13>Jan  1 00:00:00 tag:", "notice tag: "},
        // no timestamp, no tag, no priority
        {"<14>tag[5]: no time", "info tag: no time"},
        {"<14>just words: here", "info just words: here"},
        {"plain text", "notice plain text"},
        {"<x>odd", "notice <x>odd"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(FormatSyslogLine(c.datagram), c.line) << c.datagram;
}

}  // namespace
