/*
 * Tests the allocating formatters. TLIBCStrGet returns a new string that is given back with
 * TLIBCStrPut. TLIBCStrSet formats into a buffer the caller owns: it allocates 256 bytes first and
 * grows to exactly the need. TLIBCCheckAndRealloc grows a zero-filled buffer and keeps it when it
 * is already large enough.
 */
#include "tavo/str.h"

#include "tavo/err.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace {

TEST(StrGet, FormatsShortAndLongTexts)
{
    char *sz = TLIBCStrGet("%s-%d", "abc", 42);
    ASSERT_NE(sz, nullptr);
    EXPECT_STREQ(sz, "abc-42");
    TLIBCStrPut(sz);

    // Around the first 256-byte try: the second pass must see the arguments again.
    for (size_t cch : {255u, 256u, 257u, 5000u}) {
        std::string want(cch, 'x');
        sz = TLIBCStrGet("%s", want.c_str());
        ASSERT_NE(sz, nullptr) << cch;
        EXPECT_EQ(std::string(sz), want) << cch;
        TLIBCStrPut(sz);
    }
    // A null pointer is accepted and does nothing.
    TLIBCStrPut(nullptr);

    EXPECT_EQ(TLIBCStrGet(nullptr), nullptr);
    EXPECT_EQ(TLIBCErrGet(), ERR_BAD_PARAMETERS);
}

TEST(StrSet, StartsAt256AndGrowsToExactlyTheNeed)
{
    size_t cb = 12345;  // ignored for a null buffer
    size_t cch = 0;
    char *buf = TLIBCStrSet(nullptr, &cb, &cch, "%d", 7);
    ASSERT_NE(buf, nullptr);
    // Starts at 256 whatever cb held, because the buffer was null.
    EXPECT_EQ(cb, 256u);
    EXPECT_EQ(cch, 1u);
    EXPECT_STREQ(buf, "7");

    std::string big(300, 'y');
    buf = TLIBCStrSet(buf, &cb, &cch, "<%s>", big.c_str());
    ASSERT_NE(buf, nullptr);
    // "<", 300 bytes and ">" make 302 characters, plus the NUL, 303.
    EXPECT_EQ(cb, 303u);
    EXPECT_EQ(cch, 302u);
    EXPECT_EQ(std::string(buf), "<" + big + ">");

    // A buffer that is large enough is kept as it is.
    char *same = TLIBCStrSet(buf, &cb, nullptr, "%s", "short");
    EXPECT_EQ(same, buf);
    EXPECT_EQ(cb, 303u);
    EXPECT_STREQ(same, "short");
    // Released with free(), so the buffer comes from the C allocator.
    free(same);

    EXPECT_EQ(TLIBCStrSet(nullptr, nullptr, nullptr, "x"), nullptr);
    EXPECT_EQ(TLIBCErrGet(), ERR_BAD_PARAMETERS);
}

TEST(CheckAndRealloc, AllocatesGrowsOrKeeps)
{
    void *p = nullptr;
    size_t cb = 0;
    ASSERT_EQ(TLIBCCheckAndRealloc(&p, &cb, 64), 0);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(cb, 64u);
    const char zeros[64] = {};
    // Newly allocated bytes are zero.
    EXPECT_EQ(memcmp(p, zeros, 64), 0);

    memcpy(p, "keep", 5);
    ASSERT_EQ(TLIBCCheckAndRealloc(&p, &cb, 100), 0);
    EXPECT_EQ(cb, 100u);
    EXPECT_STREQ(static_cast<char *>(p), "keep");
    // Growing keeps the old bytes and zeroes bytes 64 to 99.
    EXPECT_EQ(memcmp(static_cast<char *>(p) + 64, zeros, 36), 0);

    void *before = p;
    // A smaller need keeps both the pointer and cb.
    ASSERT_EQ(TLIBCCheckAndRealloc(&p, &cb, 10), 0);
    EXPECT_EQ(p, before);
    EXPECT_EQ(cb, 100u);

    size_t cbZero = 0;
    struct { void **pp; size_t *pcb; size_t need; } bad[] = {
        {nullptr, &cb, 10},
        {&p, nullptr, 10},
        {&p, &cb, 0},
        {&p, &cbZero, 10},  // a buffer that claims to hold nothing
    };
    for (auto &c : bad) {
        TLIBCErrSet(ERR_SUCCESS);
        EXPECT_EQ(TLIBCCheckAndRealloc(c.pp, c.pcb, c.need), -1);
        EXPECT_EQ(TLIBCErrGet(), ERR_BAD_PARAMETERS);
    }
    // No refused call touched p.
    EXPECT_EQ(p, before);
    free(p);
}

}  // namespace
