/*
 * Tests three cipher interfaces: the length-preserving byte transform TAVOBufCrypt, its string
 * wrapper TAVOStrCrypt, and the Base64-framed pair TLIBCryptSzEncrypt/TLIBCryptSzDecrypt. The
 * buffer tests show that applying the transform twice returns the input, so one call serves both
 * directions. The string form must give the same bytes as the buffer form and also needs room for
 * a terminator. The Sz pair is checked for exact output sizes at each padding length, for a fixed
 * encoded vector, and for rejecting malformed Base64. Failures come back as -1 or nullptr, with
 * the reason read through TLIBCErrGet.
 */
#include "tavo/crypt.h"

#include "tavo/err.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// Builds 552 bytes: all 256 byte values in order, twice, and then 40 zeros, so every value occurs
// at two different offsets.
std::vector<unsigned char> AllByteValuesTwice()
{
    std::vector<unsigned char> v;
    for (int round = 0; round < 2; round++)
        for (int i = 0; i < 256; i++)
            v.push_back(static_cast<unsigned char>(i));
    v.insert(v.end(), 40, 0);  // a run of zeros
    return v;
}

TEST(BufCrypt, RoundTripOverEveryByteValue)
{
    std::vector<unsigned char> in = AllByteValuesTwice();
    std::vector<unsigned char> once(in.size()), twice(in.size());
    // cb works both ways: on entry it is the output capacity, and on return it is the number of
    // bytes written.
    int cb = static_cast<int>(once.size());
    ASSERT_EQ(TAVOBufCrypt(in.data(), static_cast<int>(in.size()), once.data(), &cb), 0);
    EXPECT_EQ(cb, static_cast<int>(in.size()));
    // The first pass must change the data; otherwise the round trip below would pass without any
    // transform.
    EXPECT_NE(once, in);

    // cb is reset because the previous call overwrote it with the written length.
    cb = static_cast<int>(twice.size());
    ASSERT_EQ(TAVOBufCrypt(once.data(), static_cast<int>(once.size()), twice.data(), &cb), 0);
    // Running the same call on its own output restores the input exactly.
    EXPECT_EQ(twice, in);
}

TEST(BufCrypt, SizeAndArgumentRules)
{
    unsigned char in[4] = {1, 2, 3, 4};
    unsigned char out[8];
    int cb = 8;
    ASSERT_EQ(TAVOBufCrypt(in, 4, out, &cb), 0);
    EXPECT_EQ(cb, 4);  // set to the input length

    // A capacity one byte below the input length is refused with ERR_NOT_ENOUGH_MEMORY instead of
    // truncating.
    cb = 3;
    EXPECT_EQ(TAVOBufCrypt(in, 4, out, &cb), -1);
    EXPECT_EQ(TLIBCErrGet(), ERR_NOT_ENOUGH_MEMORY);

    // Zero-length input succeeds and writes nothing, even with zero capacity.
    cb = 0;
    EXPECT_EQ(TAVOBufCrypt(in, 0, out, &cb), 0);
    EXPECT_EQ(cb, 0);

    cb = 8;
    // A null input, a null output, a null size pointer and a negative length each fail with -1;
    // only the first case is checked for ERR_BAD_PARAMETERS.
    EXPECT_EQ(TAVOBufCrypt(nullptr, 4, out, &cb), -1);
    EXPECT_EQ(TLIBCErrGet(), ERR_BAD_PARAMETERS);
    EXPECT_EQ(TAVOBufCrypt(in, 4, nullptr, &cb), -1);
    EXPECT_EQ(TAVOBufCrypt(in, 4, out, nullptr), -1);
    EXPECT_EQ(TAVOBufCrypt(in, -1, out, &cb), -1);
}

TEST(StrCrypt, NeedsRoomBeyondTheTextAndTerminates)
{
    char out[8];
    memset(out, '#', sizeof(out));
    // The seven characters need eight bytes, because the terminator takes one byte beyond the
    // text.
    EXPECT_EQ(TAVOStrCrypt("abcdefg", out, 7), -1);
    EXPECT_EQ(TLIBCErrGet(), ERR_NOT_ENOUGH_MEMORY);
    ASSERT_EQ(TAVOStrCrypt("abcdefg", out, 8), 0);
    // out was filled with '#' beforehand, so a zero here shows the call wrote the terminator
    // itself.
    EXPECT_EQ(out[7], '\0');

    // Same bytes as the buffer form.
    unsigned char raw[7];
    int cb = 7;
    // The literal is passed with length 7, without its terminator, matching the bytes the string
    // form transforms.
    ASSERT_EQ(TAVOBufCrypt(reinterpret_cast<const unsigned char *>("abcdefg"), 7, raw, &cb), 0);
    EXPECT_EQ(memcmp(out, raw, 7), 0);

    EXPECT_EQ(TAVOStrCrypt(nullptr, out, 8), -1);
    EXPECT_EQ(TLIBCErrGet(), ERR_BAD_PARAMETERS);
}

TEST(SzCrypt, RoundTripAndOutputSizes)
{
    // Lengths around every Base64 padding case.
    const char *plains[] = {"", "a", "ab", "abc", "abcd", "p@ss w0rd:;\"", "\xC3\xA9t\xC3\xA9"};
    for (const char *plain : plains) {
        SCOPED_TRACE(plain);
        size_t cch = strlen(plain);
        // Exact Base64 size plus a terminator: "abcd" gives (4+2)/3*4+1 = 9, and the empty string
        // gives 1.
        int cbEnc = static_cast<int>((cch + 2) / 3 * 4 + 1);
        std::vector<char> enc(cbEnc + 8, '#');
        // The error is reset so the next check sees the code set by this call, not a leftover one.
        TLIBCErrSet(ERR_SUCCESS);
        // One byte below the computed size must fail, which pins the required size to exactly
        // cbEnc.
        EXPECT_EQ(TLIBCryptSzEncrypt(plain, enc.data(), cbEnc - 1), nullptr);
        EXPECT_EQ(TLIBCErrGet(), ERR_NOT_ENOUGH_MEMORY);
        ASSERT_EQ(TLIBCryptSzEncrypt(plain, enc.data(), cbEnc), enc.data());
        EXPECT_EQ(strlen(enc.data()), static_cast<size_t>(cbEnc - 1));

        size_t cchEnc = strlen(enc.data());
        // The decoder asks for room for whole groups, not for the real plaintext: "abcd" encodes
        // to 8 characters, so cbDec = (8+3)/4*3+1 = 7, and 6 is refused although the 4 bytes plus
        // terminator would fit.
        int cbDec = static_cast<int>((cchEnc + 3) / 4 * 3 + 1);
        std::vector<char> dec(cbDec + 8, '#');
        TLIBCErrSet(ERR_SUCCESS);
        EXPECT_EQ(TLIBCryptSzDecrypt(enc.data(), dec.data(), cbDec - 1), nullptr);
        EXPECT_EQ(TLIBCErrGet(), ERR_NOT_ENOUGH_MEMORY);
        ASSERT_EQ(TLIBCryptSzDecrypt(enc.data(), dec.data(), cbDec), dec.data());
        EXPECT_STREQ(dec.data(), plain);
    }
}

TEST(SzCrypt, KnownVector)
{
    // Stored passwords depend on this never changing.
    char out[64];
    ASSERT_NE(TLIBCryptSzEncrypt("admin password", out, sizeof(out)), nullptr);
    EXPECT_STREQ(out, "R/NZACzqY6TOxVyfTjY=");
}

TEST(SzCrypt, RejectsInvalidBase64)
{
    // Each text must fail with ERR_FORMAT_ERROR; a trailing newline and an inner space are
    // rejected, not skipped.
    const char *bad[] = {
        "abc",       // not a whole group
        "ab!d",      // outside the alphabet
        "ab=d",      // padding in the middle of a group
        "a===",      // three padding characters
        "====",
        "ab==abcd",  // padding before the last group
        "abc\n",
        "YWJj YWJj",
    };
    for (const char *text : bad) {
        char out[32];
        TLIBCErrSet(ERR_SUCCESS);
        EXPECT_EQ(TLIBCryptSzDecrypt(text, out, sizeof(out)), nullptr) << text;
        EXPECT_EQ(TLIBCErrGet(), ERR_FORMAT_ERROR) << text;
    }
    char out[8];
    // A null argument in either direction gives ERR_BAD_PARAMETERS, a different code from the
    // format error.
    EXPECT_EQ(TLIBCryptSzDecrypt(nullptr, out, sizeof(out)), nullptr);
    EXPECT_EQ(TLIBCErrGet(), ERR_BAD_PARAMETERS);
    EXPECT_EQ(TLIBCryptSzEncrypt(nullptr, out, sizeof(out)), nullptr);
    EXPECT_EQ(TLIBCErrGet(), ERR_BAD_PARAMETERS);
}

}  // namespace
