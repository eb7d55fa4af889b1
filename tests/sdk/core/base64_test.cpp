/*
 * Checks the base64 encoder and decoder in three ways: against fixed text in both directions, by
 * round-tripping every byte value, and by refusing malformed text. It also checks that the size
 * helpers agree with what the encoder actually produces.
 */
#include "sdk/core/internal/base64.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(Base64, StandardVectorsBothWays)
{
    struct { std::string bytes, text; } cases[] = {
        {"", ""},
        {"f", "Zg=="},
        {"fo", "Zm8="},
        {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="},
        {"fooba", "Zm9vYmE="},
        {"foobar", "Zm9vYmFy"},
        {std::string("\0\xFF\xFE", 3), "AP/+"},  // both alphabet tail characters
    };
    for (const auto &c : cases) {
        EXPECT_EQ(tavo::Base64Encode(c.bytes), c.text);
        auto back = tavo::Base64Decode(c.text);
        ASSERT_TRUE(back) << c.text;
        EXPECT_EQ(*back, c.bytes);
        // The encoded size must be exact, but the decoded size only has to be an upper bound,
        // since padding is not known from the length alone.
        EXPECT_EQ(tavo::Base64EncodedSize(c.bytes.size()), c.text.size());
        EXPECT_GE(tavo::Base64DecodedMaxSize(c.text.size()), c.bytes.size());
    }
}

TEST(Base64, EveryByteValueRoundTrips)
{
    std::string all;
    for (int i = 0; i < 256; i++)
        all += static_cast<char>(i);
    // Cuts 0 to 3 give lengths 256, 255, 254 and 253, so the remainders mod 3 are 1, 0, 2 and 1,
    // and every padding case is covered.
    for (size_t cut = 0; cut < 4; cut++) {
        std::string bytes = all.substr(cut);
        auto back = tavo::Base64Decode(tavo::Base64Encode(bytes));
        ASSERT_TRUE(back);
        EXPECT_EQ(*back, bytes);
    }
}

TEST(Base64, RejectsMalformedText)
{
    // Covers missing or excess padding, padding in the middle, a character outside the alphabet,
    // and whitespace, which the decoder must not skip.
    for (const char *text : {"Zg", "Zg=", "Z===", "====", "Zg==Zg==", "Z=g=", "Zm9*", "Zm9v\n", "Zm 9"})
        EXPECT_FALSE(tavo::Base64Decode(text)) << text;
}

}  // namespace
