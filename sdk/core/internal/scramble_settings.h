// Key material of the two scrambling instances. Chosen once: every stored
// password and every record database file depends on these values, so they
// must never change.
#ifndef TAVO_CORE_INTERNAL_SCRAMBLE_SETTINGS_H
#define TAVO_CORE_INTERNAL_SCRAMBLE_SETTINGS_H

#include "rotor_machine.h"

namespace tavo {

// TAVOBufCrypt and everything built on it (passwords in configuration files).
inline constexpr ScrambleSettings kBufCryptScramble{"RR16QfMh", "Ww", 0x7110D241u};

// Values of the keyed record database.
inline constexpr ScrambleSettings kRecordValueScramble{"VZNL35pQ", "q8", 0x7F0E409Eu};

}  // namespace tavo

#endif
