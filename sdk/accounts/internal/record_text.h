// Text records of the account caches: values are lines stored with their
// NUL, keys are upper-cased names or ids with theirs.
#ifndef TAVO_ACCOUNTS_INTERNAL_RECORD_TEXT_H
#define TAVO_ACCOUNTS_INTERNAL_RECORD_TEXT_H

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "tavo/bdb.h"
#include "tavo/err.h"

namespace tavo::accounts {

// The value of key without its NUL. Nothing with the error state set
// (ERR_KEY_NOT_FOUND when absent).
std::optional<std::string> GetText(PTAVOBDB pDb, std::string_view key);
// Stores text with a NUL under key.
bool SetText(PTAVOBDB pDb, std::string_view key, std::string_view text);
// Removes key; true also when it was absent.
bool DeleteKey(PTAVOBDB pDb, std::string_view key);

// A 4-byte bookkeeping value.
std::optional<int32_t> GetInt32(PTAVOBDB pDb, std::string_view key);
bool SetInt32(PTAVOBDB pDb, std::string_view key, int32_t value);

// "#CURRENT_UID" and "#CURRENT_GID", 12 bytes with their NUL.
inline constexpr std::string_view kCurrentUidKey{"#CURRENT_UID", sizeof("#CURRENT_UID")};
inline constexpr std::string_view kCurrentGidKey{"#CURRENT_GID", sizeof("#CURRENT_GID")};

// Walks the database in key order from the first record, "#" records
// passed over: fn(key, value) with the key as stored and the value
// without its NUL, until fn returns false. 0 at the end of the records
// (or when fn stopped), -1 on a cursor error (error state set).
template <class Fn>
int WalkRecords(PTAVOBDB pDb, Fn &&fn);
// The same over every record, "#" records too, the values as stored.
template <class Fn>
int WalkAllRecords(PTAVOBDB pDb, Fn &&fn);

// The record with the highest key (bookkeeping passed over) into key;
// false with ERR_BDB_CURSOR_FINISH when there is none.
bool LastKey(PTAVOBDB pDb, std::string &key);

// One cursor read with the handle's cursor type, into key and value.
int CursorRead(PTAVOBDB pDb, std::string &key, std::string &value);
// The same without passing over "#" records, the value as stored.
int CursorReadAll(PTAVOBDB pDb, std::string &key, std::string &value);

namespace detail {

template <class Fn>
int WalkWith(PTAVOBDB pDb, int (*read)(PTAVOBDB, std::string &, std::string &), Fn &&fn)
{
    if (TLIBCBdbCursorSetType(pDb, TAVOBDB_CURSOR_FIRST) != 0)
        return -1;
    std::string key, value;
    for (;;) {
        if (read(pDb, key, value) != 0)
            return TLIBCErrGet() == ERR_BDB_CURSOR_FINISH ? 0 : -1;
        // The first read positions the cursor; every further one moves it.
        pDb->dbCursor = TAVOBDB_CURSOR_NEXT;
        if (!fn(std::string_view(key), std::string_view(value)))
            return 0;
    }
}

}  // namespace detail

template <class Fn>
int WalkRecords(PTAVOBDB pDb, Fn &&fn)
{
    return detail::WalkWith(pDb, CursorRead, fn);
}

template <class Fn>
int WalkAllRecords(PTAVOBDB pDb, Fn &&fn)
{
    return detail::WalkWith(pDb, CursorReadAll, fn);
}

}  // namespace tavo::accounts

#endif
