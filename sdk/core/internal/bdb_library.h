// What the record database units share: the library handle behind a
// TAVOBDB, the mapping of library errors, copying values out, and the
// value scrambling.
#ifndef TAVO_INTERNAL_BDB_LIBRARY_H
#define TAVO_INTERNAL_BDB_LIBRARY_H

#include <db_185.h>

#include <cstddef>
#include <cstdint>

#include "tavo/bdb.h"

namespace tavo {

inline DB *BdbOf(const TAVOBDB *pDb) { return static_cast<DB *>(pDb->pDBPrivate); }

inline bool IsBookkeepingKey(const void *pKey, size_t cbKey)
{
    return cbKey > 0 && *static_cast<const char *>(pKey) == '#';
}

enum class BdbOp { Get, Put, Del, Seq, Close };

// Logs "errno=%d/%m, db->OP failed." at the caller's unit and line and
// records the error state's code for errno and the operation.
void RecordBdbFailure(BdbOp op, const char *szUnit, int line);
#define TAVO_BDB_FAILED(op) ::tavo::RecordBdbFailure((op), TAVO_LOG_UNIT, __LINE__)

// Copies cb bytes into the growable buffer *ppBuf of *pcbBuf bytes with a
// NUL after them, enlarged by TLIBCCheckAndRealloc; *pcbBuf becomes cb.
// With fUnscramble the copy is unscrambled. False with the error state set.
bool CopyOutRecordBytes(const void *pData, size_t cb, bool fUnscramble, void **ppBuf,
                        size_t *pcbBuf);

// Scrambles or unscrambles (the same transform) cb bytes of record value;
// pOut may be pIn. False, with ERR_UNKNOWN recorded, when the tables
// cannot be built.
bool ScrambleRecordValue(const uint8_t *pIn, size_t cb, uint8_t *pOut);

}  // namespace tavo

#endif
