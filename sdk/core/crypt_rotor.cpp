// The rotor machine: key schedule, transform and per-instance tables.
#include "core/internal/rotor_machine.h"

#include <crypt.h>
#include <cerrno>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "tavo/log.h"

namespace tavo {

namespace {

constexpr size_t kKeyLen = 13;  // what DES crypt gives for a 2-character salt

// DES crypt of the fixed word. Failures come back as a short "*" token
// rather than null in some libraries, so the shape of the result is checked.
bool DeriveKey(const ScrambleSettings &settings, std::string &key)
{
    auto data = std::make_unique<crypt_data>();  // zeroed, as crypt_r needs
    const char *sz = crypt_r(settings.szWord, settings.szSalt, data.get());
    if (!sz || strlen(sz) != kKeyLen || sz[0] == '*' || strncmp(sz, settings.szSalt, 2) != 0) {
        TAVO_LOGERR("crypt_r() failed to derive the scrambling key. errno=%d/%m", errno);
        return false;
    }
    key.assign(sz, kKeyLen);
    return true;
}

}  // namespace

RotorTables BuildRotorTables(std::string_view key, uint32_t seedStart)
{
    RotorTables t{};
    std::array<bool, 256> paired{};
    uint32_t seed = seedStart;
    for (size_t i = 0; i < key.size(); i++)
        seed = seed * static_cast<unsigned char>(key[i]) + static_cast<uint32_t>(i);
    for (int i = 0; i < 256; i++)
        t.rotor[i] = static_cast<uint8_t>(i);

    for (int i = 0; i < 256; i++) {
        seed = 5 * seed + static_cast<unsigned char>(key[i % key.size()]);
        uint32_t r = seed % 65521;
        int k = 255 - i;
        int ic = static_cast<int>((r & 0xFF) % static_cast<uint32_t>(k + 1));
        std::swap(t.rotor[k], t.rotor[ic]);
        if (paired[k])
            continue;
        // Unpaired positions below k always come in an odd count here, so
        // the search ends; k == 0 is always paired by the time it is reached.
        ic = static_cast<int>((r >> 8) % static_cast<uint32_t>(k));
        while (paired[ic])
            ic = (ic + 1) % k;
        t.pairing[k] = static_cast<uint8_t>(ic);
        t.pairing[ic] = static_cast<uint8_t>(k);
        paired[k] = paired[ic] = true;
    }
    for (int i = 0; i < 256; i++)
        t.inverse[t.rotor[i]] = static_cast<uint8_t>(i);
    return t;
}

namespace {

// The transform from position k0 on.
void ApplyRotorFrom(const RotorTables &t, const uint8_t *pIn, size_t cb, uint8_t *pOut, size_t k0)
{
    uint8_t n1 = static_cast<uint8_t>(k0);       // position within the round
    uint8_t n2 = static_cast<uint8_t>(k0 >> 8);  // completed rounds
    for (size_t k = k0; k < cb; k++) {
        uint8_t c = pIn[k];
        c = t.rotor[static_cast<uint8_t>(c + n1)];
        c = t.pairing[static_cast<uint8_t>(c + n2)];
        c = static_cast<uint8_t>(t.inverse[static_cast<uint8_t>(c - n2)] - n1);
        pOut[k] = c;
        if (++n1 == 0)
            n2++;
    }
}

}  // namespace

void ApplyRotor(const RotorTables &t, const uint8_t *pIn, size_t cb, uint8_t *pOut)
{
    ApplyRotorFrom(t, pIn, cb, pOut, 0);
}

bool RotorMachine::Ready()
{
    if (ready_)
        return true;
    std::string key;
    try {
        if (!DeriveKey(settings_, key)) {
            TAVO_SETERR(ERR_UNKNOWN);
            return false;
        }
    } catch (const std::bad_alloc &) {
        TAVO_SETERR(ERR_OUT_OF_MEMORY);
        return false;
    }
    tables_ = BuildRotorTables(key, settings_.seedStart);
    // Each position of the first round maps every byte through three
    // dependent table steps; one table of the results does it in one.
    // (Within the first round the round count n2 is 0.)
    for (int k = 0; k < 256; k++) {
        for (int c = 0; c < 256; c++) {
            uint8_t x = tables_.pairing[tables_.rotor[static_cast<uint8_t>(c + k)]];
            firstRound_[k][c] = static_cast<uint8_t>(tables_.inverse[x] - k);
        }
    }
    ready_ = true;
    return true;
}

bool RotorMachine::Apply(const uint8_t *pIn, size_t cb, uint8_t *pOut)
{
    if (!Ready())
        return false;
    const size_t first = cb < 256 ? cb : 256;
    for (size_t k = 0; k < first; k++)
        pOut[k] = firstRound_[k][pIn[k]];
    ApplyRotorFrom(tables_, pIn, cb, pOut, first);
    return true;
}

}  // namespace tavo
