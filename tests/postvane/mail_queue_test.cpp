/*
 * Checks QueueCountOfSummary: the count is read from the leading digits of the fifth
 * single-space-separated field, and is 0 when that field is missing or misplaced.
 */
#include "mail_queue.h"

#include <gtest/gtest.h>

namespace {

TEST(MailQueueTest, TheCountIsTheFifthFieldOfTheSummary)
{
    const struct {
        const char *line;
        long count;
    } cases[] = {
        {"-- 3 Kbytes in 3 Requests.", 3},
        {"-- 1 Kbytes in 1 Request.", 1},
        {"-- 120 Kbytes in 2147 Requests.", 2147},
        {"Mail queue is empty", 0},
        {"", 0},
        {"-- 3 Kbytes in", 0},
        {"--  3 Kbytes in 5 Requests.", 0},  // fields lie between single spaces
        {"a b c d 12x", 12},
    };
    for (const auto &c : cases)
        EXPECT_EQ(postvane::QueueCountOfSummary(c.line), c.count) << '"' << c.line << '"';
}

}  // namespace
