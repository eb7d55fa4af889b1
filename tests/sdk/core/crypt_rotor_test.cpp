#include "sdk/core/internal/rotor_machine.h"
#include "sdk/core/internal/scramble_settings.h"

#include "tavo/err.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

namespace {

std::string Hex(const std::vector<uint8_t> &bytes)
{
    std::string s;
    char buf[3];
    for (uint8_t b : bytes) {
        snprintf(buf, sizeof(buf), "%02x", b);
        s += buf;
    }
    return s;
}

std::vector<uint8_t> Apply(const tavo::RotorTables &t, const std::vector<uint8_t> &in)
{
    std::vector<uint8_t> out(in.size());
    tavo::ApplyRotor(t, in.data(), in.size(), out.data());
    return out;
}

TEST(RotorTables, PermutationInverseAndFixedPointFreePairing)
{
    struct { const char *key; uint32_t seed; } keys[] = {
        {"ab0123456789.", 123},
        {"zzzzzzzzzzzzz", 0},
        {"./AaBbCcDdEeF", 0xFFFFFFFFu},
    };
    for (const auto &k : keys) {
        SCOPED_TRACE(k.key);
        tavo::RotorTables t = tavo::BuildRotorTables(k.key, k.seed);
        std::vector<bool> seen(256);
        for (int i = 0; i < 256; i++) {
            EXPECT_FALSE(seen[t.rotor[i]]) << "rotor repeats " << int(t.rotor[i]);
            seen[t.rotor[i]] = true;
            EXPECT_EQ(t.inverse[t.rotor[i]], i);
            EXPECT_NE(t.pairing[i], i) << "fixed point at " << i;
            EXPECT_EQ(t.pairing[t.pairing[i]], i) << "pairing is not an involution at " << i;
        }
    }
    // The seed takes part in the schedule.
    EXPECT_NE(tavo::BuildRotorTables("ab0123456789.", 1).rotor,
              tavo::BuildRotorTables("ab0123456789.", 2).rotor);
}

TEST(RotorTables, TwiceRestoresAcrossManyRounds)
{
    tavo::RotorTables t = tavo::BuildRotorTables("ab0123456789.", 123);
    // Past 256 full rounds, where the round counter wraps.
    std::vector<uint8_t> in(256 * 256 + 777);
    std::mt19937 rng(7);
    for (auto &b : in)
        b = static_cast<uint8_t>(rng());
    std::vector<uint8_t> once = Apply(t, in);
    EXPECT_NE(once, in);
    EXPECT_EQ(Apply(t, once), in);

    // In place works too.
    std::vector<uint8_t> buf = in;
    tavo::ApplyRotor(t, buf.data(), buf.size(), buf.data());
    EXPECT_EQ(buf, once);
}

TEST(RotorTables, OutputDependsOnPositionAndRound)
{
    tavo::RotorTables t = tavo::BuildRotorTables("ab0123456789.", 123);
    std::vector<uint8_t> zeros(512, 0);
    std::vector<uint8_t> out = Apply(t, zeros);
    // No byte is ever its own image: the pairing has no fixed points.
    for (size_t k = 0; k < out.size(); k++)
        EXPECT_NE(out[k], 0) << k;
    // The second round differs from the first.
    EXPECT_NE(std::vector<uint8_t>(out.begin(), out.begin() + 256),
              std::vector<uint8_t>(out.begin() + 256, out.end()));
    // Known output of the schedule and transform for a fixed key.
    EXPECT_EQ(Hex(Apply(t, {'T', 'h', 'e', ' ', 'f', 'o', 'x', 0, 0xFF})), "52d37fbb9016df3130");
}

TEST(RotorMachine, InstancesAreKeyedApart)
{
    tavo::RotorMachine buf(tavo::kBufCryptScramble);
    tavo::RotorMachine rec(tavo::kRecordValueScramble);
    std::vector<uint8_t> in = {'s', 'e', 'c', 'r', 'e', 't', 0, 1, 2};
    std::vector<uint8_t> a(in.size()), b(in.size());
    ASSERT_TRUE(buf.Apply(in.data(), in.size(), a.data()));
    ASSERT_TRUE(rec.Apply(in.data(), in.size(), b.data()));
    EXPECT_NE(a, b);
    // Stored record values depend on this key material never changing.
    EXPECT_EQ(Hex(b), "5490736207303d5c30");
}

TEST(RotorMachine, FailsCleanlyWhenTheKeyCannotBeDerived)
{
    static const tavo::ScrambleSettings kBadSalt{"anyword", "!!", 1};
    tavo::RotorMachine m(kBadSalt);
    std::vector<uint8_t> in(8, 'x');
    std::vector<uint8_t> out(8, '#');
    TLIBCErrSet(ERR_SUCCESS);
    EXPECT_FALSE(m.Apply(in.data(), in.size(), out.data()));
    EXPECT_EQ(TLIBCErrGet(), ERR_UNKNOWN);
    EXPECT_EQ(out, std::vector<uint8_t>(8, '#'));
}

}  // namespace

// The record-value machine's output, across the first round (which it
// takes from a table of its own) and beyond: the bytes of every stored
// cache depend on it.
TEST(RotorMachine, RecordValuesScrambleAsEver)
{
    std::vector<uint8_t> in(700), out(700);
    for (size_t i = 0; i < in.size(); i++)
        in[i] = static_cast<uint8_t>(i * 7 + 3);
    tavo::RotorMachine machine(tavo::kRecordValueScramble);
    ASSERT_TRUE(machine.Apply(in.data(), in.size(), out.data()));
    uint32_t h = 2166136261u;
    for (uint8_t b : out)
        h = (h ^ b) * 16777619u;
    EXPECT_EQ(h, 0x672B193Cu);
    EXPECT_EQ(out[0], 0x61);
    EXPECT_EQ(out[255], 0xF5);
    EXPECT_EQ(out[699], 0x84);
    // In place, and twice restores.
    ASSERT_TRUE(machine.Apply(out.data(), out.size(), out.data()));
    EXPECT_EQ(out, in);
}
