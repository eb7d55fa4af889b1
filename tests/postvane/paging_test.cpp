/*
 * Checks that PageValue reads the leading digits of a text, after any leading spaces, as a count
 * clamped to the range 0 through kPageValueMax. It also checks that ParsePage builds a Page whose
 * Holds accepts indexes from start up to start plus limit, without wrapping at 32 bits.
 */
#include "paging.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace {

using postvane::kPageValueMax;
using postvane::Page;

TEST(PagingTest, ValuesAreClampedToNonNegative32BitRange)
{
    // Anything from 2147483648 up clamps to kPageValueMax instead of keeping only its low 32 bits.
    const struct {
        const char *text;
        std::int64_t value;
    } cases[] = {
        {"0", 0},
        {"25", 25},
        {"  7", 7},
        {"12abc", 12},
        {"abc", 0},
        {"", 0},
        {"-1", 0},
        {"-9223372036854775808", 0},
        {"-99999999999999999999999", 0},
        {"2147483647", kPageValueMax},
        {"2147483648", kPageValueMax},
        {"4294967301", kPageValueMax},  // would be 5 in 32 bits
        {"99999999999999999999999", kPageValueMax},
    };
    // The quoted text names the failing input, so an empty input still shows.
    for (const auto &c : cases)
        EXPECT_EQ(postvane::PageValue(c.text), c.value) << '"' << c.text << '"';
}

TEST(PagingTest, PageHoldsItsIndexesWithoutWrapping)
{
    // Start 2 with limit 3 covers 2, 3 and 4; 5 is the first index outside.
    const Page page = postvane::ParsePage("2", "3");
    EXPECT_EQ(page.start, 2);
    EXPECT_EQ(page.limit, 3);
    EXPECT_FALSE(page.Holds(1));
    EXPECT_TRUE(page.Holds(2));
    EXPECT_TRUE(page.Holds(4));
    EXPECT_FALSE(page.Holds(5));

    // The defaults: an empty page.
    EXPECT_FALSE(postvane::ParsePage("0", "0").Holds(0));
    // A start and limit at the top add up beyond 32 bits and still hold.
    const Page far = postvane::ParsePage("99999999999", "99999999999");
    // Both values clamp to kPageValueMax. Index kPageValueMax equals start and is held, while 0
    // lies below start.
    EXPECT_FALSE(far.Holds(0));
    EXPECT_TRUE(far.Holds(kPageValueMax));
    // "-5" clamps to start 0, so with the top limit every index up to kPageValueMax - 1 is inside.
    const Page all = postvane::ParsePage("-5", "99999999999");
    EXPECT_TRUE(all.Holds(0));
    EXPECT_TRUE(all.Holds(kPageValueMax - 1));
}

}  // namespace
