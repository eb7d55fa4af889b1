// The byte-wise rotor machine behind the reversible scrambling of stored
// passwords and record values. Each user keeps its own key material (see
// scramble_settings.h); the tables are derived from it once per process.
#ifndef TAVO_CORE_INTERNAL_ROTOR_MACHINE_H
#define TAVO_CORE_INTERNAL_ROTOR_MACHINE_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace tavo {

// What keys one instance of the machine. Stored data depends on every field.
struct ScrambleSettings {
    const char *szWord;  // fixed word run through DES crypt(3); only 8 characters count
    const char *szSalt;  // two characters of [./0-9A-Za-z]
    uint32_t seedStart;  // starting value of the key schedule's seed
};

struct RotorTables {
    std::array<uint8_t, 256> rotor;    // R
    std::array<uint8_t, 256> inverse;  // R^-1
    std::array<uint8_t, 256> pairing;  // P: an involution without fixed points
};

// The key schedule over a 13-character key.
RotorTables BuildRotorTables(std::string_view key, uint32_t seedStart);

// Scrambles cb bytes from pIn into pOut (which may be pIn). The transform
// depends on each byte's position, and applying it twice restores the
// input. Byte counts throughout: scrambled bytes may be 0.
void ApplyRotor(const RotorTables &tables, const uint8_t *pIn, size_t cb, uint8_t *pOut);

// One instance: its tables, built from the settings on first use.
class RotorMachine {
public:
    explicit constexpr RotorMachine(const ScrambleSettings &settings) : settings_(settings) {}

    // False, with ERR_UNKNOWN recorded, when DES crypt cannot derive the key;
    // nothing is written then.
    bool Apply(const uint8_t *pIn, size_t cb, uint8_t *pOut);

private:
    bool Ready();

    const ScrambleSettings &settings_;
    bool ready_ = false;
    RotorTables tables_{};
    // The transform of the first 256 positions (most values are shorter),
    // by position and byte.
    std::array<std::array<uint8_t, 256>, 256> firstRound_{};
};

}  // namespace tavo

#endif
