// Reading, storing and removing single records.
#include "tavo/bdb.h"

#include <cstdlib>
#include <cstring>

#include "core/internal/bdb_library.h"
#include "core/internal/malloc_ptr.h"
#include "tavo/log.h"

namespace {

// DBT holds a non-const pointer, but the key given to get, put and del is only read.
DBT KeyDbt(const void *pKey, size_t cbKey) { return DBT{const_cast<void *>(pKey), cbKey}; }

}  // namespace

extern "C" {

// On success *ppValue holds the unscrambled value plus a NUL, and *pcbValue holds its length. A
// missing key returns -1 with ERR_KEY_NOT_FOUND.
int TLIBCBdbGet(PTAVOBDB pDb, const void *pKey, size_t cbKey, void **ppValue, size_t *pcbValue)
{
    if (TAVO_BAD_ARG(TAVO_NULL != pDb) || TAVO_BAD_ARG(TAVO_NULL != pDb->pDBPrivate) ||
        TAVO_BAD_ARG(TAVO_NULL != pKey) || TAVO_BAD_ARG(0 < cbKey) ||
        TAVO_BAD_ARG(TAVO_NULL != ppValue) || TAVO_BAD_ARG(TAVO_NULL != pcbValue))
        return -1;
    DB *db = tavo::BdbOf(pDb);
    DBT key = KeyDbt(pKey, cbKey);
    DBT value{};
    // The library returns 0 when found, 1 when not found and -1 on error with errno set.
    int r = db->get(db, &key, &value, 0);
    if (r == 1) {
        TAVO_SETERR(ERR_KEY_NOT_FOUND);
        return -1;
    }
    if (r != 0) {
        TAVO_BDB_FAILED(tavo::BdbOp::Get);
        return -1;
    }
    if (!tavo::CopyOutRecordBytes(value.data, value.size, true, ppValue, pcbValue)) {
        TAVO_LOGERR("TLIBCCheckAndRealloc failed. tavoerr=0x%04X", TLIBCErrGet());
        return -1;
    }
    return 0;
}

int TLIBCBdbSet(PTAVOBDB pDb, const void *pKey, size_t cbKey, const void *pValue, size_t cbValue)
{
    if (TAVO_BAD_ARG(TAVO_NULL != pDb) || TAVO_BAD_ARG(TAVO_NULL != pDb->pDBPrivate) ||
        TAVO_BAD_ARG(TAVO_NULL != pKey) || TAVO_BAD_ARG(0 < cbKey) ||
        TAVO_BAD_ARG(TAVO_NULL != pValue) || TAVO_BAD_ARG(0 < cbValue))
        return -1;
    // The value is scrambled into a fresh buffer, so the caller's bytes are left unchanged.
    tavo::MallocPtr<uint8_t> scrambled(static_cast<uint8_t *>(malloc(cbValue)));
    if (!scrambled) {
        TAVO_SETERR(ERR_OUT_OF_MEMORY);
        return -1;
    }
    if (!tavo::ScrambleRecordValue(static_cast<const uint8_t *>(pValue), cbValue, scrambled.get()))
        return -1;

    DB *db = tavo::BdbOf(pDb);
    DBT key = KeyDbt(pKey, cbKey);
    // A put adds to the records of a key in a database with duplicates:
    // bookkeeping and list records must stay single.
    if (tavo::IsBookkeepingKey(pKey, cbKey) && db->del(db, &key, 0) < 0) {
        // Only a negative del result is a failure. The result 1, meaning no earlier record, lets a
        // first write go on to the put.
        TAVO_BDB_FAILED(tavo::BdbOp::Del);
        return -1;
    }
    DBT value{scrambled.get(), cbValue};
    if (db->put(db, &key, &value, 0) != 0) {
        TAVO_BDB_FAILED(tavo::BdbOp::Put);
        return -1;
    }
    return 0;
}

// Without flags, the library's del removes every record under the key, duplicates included.
int TLIBCBdbDelete(PTAVOBDB pDb, const void *pKey, size_t cbKey)
{
    if (TAVO_BAD_ARG(TAVO_NULL != pDb) || TAVO_BAD_ARG(TAVO_NULL != pDb->pDBPrivate) ||
        TAVO_BAD_ARG(TAVO_NULL != pKey) || TAVO_BAD_ARG(0 < cbKey))
        return -1;
    DB *db = tavo::BdbOf(pDb);
    DBT key = KeyDbt(pKey, cbKey);
    int r = db->del(db, &key, 0);
    // 1 means no record exists under this key.
    if (r == 1) {
        TAVO_SETERR(ERR_KEY_NOT_FOUND);
        return -1;
    }
    if (r != 0) {
        TAVO_BDB_FAILED(tavo::BdbOp::Del);
        return -1;
    }
    return 0;
}

}  // extern "C"
