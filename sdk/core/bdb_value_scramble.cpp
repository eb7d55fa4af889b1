// Scrambling of record values: one machine for the process, its tables
// built on first use.
#include "core/internal/bdb_library.h"

#include "core/internal/rotor_machine.h"
#include "core/internal/scramble_settings.h"

namespace tavo {

namespace {

RotorMachine g_recordMachine(kRecordValueScramble);

}  // namespace

bool ScrambleRecordValue(const uint8_t *pIn, size_t cb, uint8_t *pOut)
{
    return g_recordMachine.Apply(pIn, cb, pOut);
}

}  // namespace tavo
