/*
 * Checks the two formatters of statistic values. CountValue keeps only the low 32 bits of a count,
 * read as a signed int. KilobytesText turns a byte count into kilobytes with one decimal.
 */
#include "statistic_value.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace {

TEST(StatisticValueTest, CountsAreTheirLow32Bits)
{
    const struct {
        std::uint64_t count;
        std::int32_t shown;
    } cases[] = {
        {0, 0}, {7, 7}, {0x7FFFFFFFull, 0x7FFFFFFF}, {0x80000000ull, INT32_MIN}, {(1ull << 32) + 5, 5},
    };
    for (const auto &c : cases)
        EXPECT_EQ(postvane::CountValue(c.count), c.shown) << c.count;
}

// 51 bytes are 0.0498 KB and 52 are 0.0508 KB, so the decimal is rounded to nearest. At UINT64_MAX
// the text shows 2 to the 54th, the quotient rounded up.
TEST(StatisticValueTest, KilobytesHaveOneDecimal)
{
    const struct {
        std::uint64_t bytes;
        const char *text;
    } cases[] = {
        {0, "0.0"}, {1536, "1.5"}, {1000, "1.0"}, {1024, "1.0"}, {51, "0.0"}, {52, "0.1"},
        {1ull << 40, "1073741824.0"}, {UINT64_MAX, "18014398509481984.0"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(postvane::KilobytesText(c.bytes), c.text) << c.bytes;
}

}  // namespace
