// Walking a database in key order.
#include "tavo/bdb.h"

#include "core/internal/bdb_library.h"
#include "tavo/log.h"

namespace {

// Maps the cursor type to the library's seq flag. Any type not listed, NEXT included, steps
// forward with R_NEXT.
unsigned SeqFlag(TAVOBDB_CURSOR_TYPE type)
{
    switch (type) {
    case TAVOBDB_CURSOR_PARTIAL: return R_CURSOR;
    case TAVOBDB_CURSOR_FIRST: return R_FIRST;
    case TAVOBDB_CURSOR_LAST: return R_LAST;
    case TAVOBDB_CURSOR_PREV: return R_PREV;
    default: return R_NEXT;
    }
}

// Both bounds are exclusive: the MIN and MAX markers are not types themselves.
bool IsCursorType(int type) { return TAVOBDB_CURSOR_MIN < type && type < TAVOBDB_CURSOR_MAX; }

}  // namespace

extern "C" {

int TLIBCBdbCursorSetType(PTAVOBDB pDb, TAVOBDB_CURSOR_TYPE type)
{
    if (TAVO_BAD_ARG(TAVO_NULL != pDb) || TAVO_BAD_ARG(IsCursorType(type)))
        return -1;
    // The type stays in the handle and is read by each TLIBCBdbCursorGet, which may change it
    // while skipping.
    pDb->dbCursor = type;
    return 0;
}

int TLIBCBdbCursorGet(PTAVOBDB pDb, int fSkip, void **ppKey, size_t *pcbKey, void **ppValue,
                      size_t *pcbValue)
{
    if (TAVO_BAD_ARG(TAVO_NULL != pDb) || TAVO_BAD_ARG(TAVO_NULL != pDb->pDBPrivate) ||
        TAVO_BAD_ARG(TAVO_NULL != ppKey) || TAVO_BAD_ARG(TAVO_NULL != pcbKey) ||
        TAVO_BAD_ARG(TAVO_NULL != ppValue) || TAVO_BAD_ARG(TAVO_NULL != pcbValue) ||
        TAVO_BAD_ARG(IsCursorType(pDb->dbCursor)))
        return -1;
    // PARTIAL positions by the caller's key, so *ppKey and *pcbKey must hold that key on entry.
    if (pDb->dbCursor == TAVOBDB_CURSOR_PARTIAL && TAVO_BAD_ARG(TAVO_NULL != *ppKey))
        return -1;

    DB *db = tavo::BdbOf(pDb);
    for (;;) {
        DBT key{};
        if (pDb->dbCursor == TAVOBDB_CURSOR_PARTIAL)
            key = DBT{*ppKey, *pcbKey};
        DBT value{};
        int r = db->seq(db, &key, &value, SeqFlag(pDb->dbCursor));
        // 1 means no further record in this direction.
        if (r == 1) {
            TAVO_SETERR(ERR_BDB_CURSOR_FINISH);
            return -1;
        }
        if (r != 0) {
            TAVO_BDB_FAILED(tavo::BdbOp::Seq);
            return -1;
        }
        // With fSkip 1, bookkeeping records are passed over and never returned.
        if (fSkip == 1 && tavo::IsBookkeepingKey(key.data, key.size)) {
            // Reading the same position again would return the same record:
            // move on from it instead.
            if (pDb->dbCursor == TAVOBDB_CURSOR_FIRST || pDb->dbCursor == TAVOBDB_CURSOR_PARTIAL)
                pDb->dbCursor = TAVOBDB_CURSOR_NEXT;
            else if (pDb->dbCursor == TAVOBDB_CURSOR_LAST)
                pDb->dbCursor = TAVOBDB_CURSOR_PREV;
            continue;
        }
        // Keys are copied as stored and values are unscrambled. Each copy gets a trailing NUL that
        // is not counted in the returned size.
        if (!tavo::CopyOutRecordBytes(key.data, key.size, false, ppKey, pcbKey) ||
            !tavo::CopyOutRecordBytes(value.data, value.size, true, ppValue, pcbValue)) {
            TAVO_LOGERR("TLIBCCheckAndRealloc failed. tavoerr=0x%04X", TLIBCErrGet());
            return -1;
        }
        // On success the type is not advanced. After FIRST or LAST the caller must set NEXT or
        // PREV itself, or the same record is read again.
        return 0;
    }
}

}  // extern "C"
