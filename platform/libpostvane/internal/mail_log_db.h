// What the units of the mail log store share: statement handles, the
// sort keys and their columns, and reading records from rows.
#ifndef LIBPOSTVANE_INTERNAL_MAIL_LOG_DB_H
#define LIBPOSTVANE_INTERNAL_MAIL_LOG_DB_H

#include <sqlite3.h>

#include <memory>
#include <string>
#include <vector>

#include "libpostvane/mail_log.h"
#include "libpostvane/types.h"

namespace pvlib {

struct StmtFinalizer {
    void operator()(sqlite3_stmt *s) const { sqlite3_finalize(s); }
};
using Stmt = std::unique_ptr<sqlite3_stmt, StmtFinalizer>;

// A prepared statement, or null (logged).
Stmt Prepare(sqlite3 *db, const std::string &sql);
// Runs statements without results; false (logged) on failure.
bool Exec(sqlite3 *db, const char *sql);
// The single integer the statement's first row holds; -1 (logged) when
// there is none.
long long QueryInt(sqlite3 *db, sqlite3_stmt *s);

// A transaction that is rolled back unless committed: one snapshot of the
// store for reading (Read) or the writer's lock (Write).
class Transaction {
public:
    enum Kind { Read, Write };
    Transaction(sqlite3 *db, Kind kind) : db_(db), open_(Exec(db, kind == Write ? "BEGIN IMMEDIATE;" : "BEGIN;")) {}
    ~Transaction()
    {
        if (open_)
            Exec(db_, "ROLLBACK;");
    }
    Transaction(const Transaction &) = delete;
    Transaction &operator=(const Transaction &) = delete;
    bool Open() const { return open_; }
    bool Commit()
    {
        if (!open_ || !Exec(db_, "COMMIT;"))
            return false;
        open_ = false;
        return true;
    }

private:
    sqlite3 *db_;
    bool open_;
};

// A sort key of the pages and its column; nothing else ever reaches the
// SQL text.
struct SortKey {
    const char *name;    // "date", "message_id" ...
    const char *column;  // "log_time", "message_id" ...
    int index;           // its column in kRecordColumns
    bool text;
};
inline constexpr SortKey kSortKeys[] = {
    {"date", "log_time", 2, false},        {"message_id", "message_id", 0, true},
    {"mail_from", "mail_from", 6, true},   {"mail_to", "mail_to", 5, true},
    {"size", "size", 3, false},            {"status", "status", 4, false},
};
// The key named sort; "date" for any other name.
const SortKey &FindSortKey(const std::string &sort);
// "ASC" in any letter case ascends; anything else descends.
bool Ascending(const std::string &dir);

// The record columns in the order ReadRecord expects, then the row id.
inline constexpr const char *kRecordColumns =
    "SELECT message_id, queue_id, log_time, size, status, mail_to, mail_from, id FROM mail_log";
inline constexpr int kIdColumn = 7;
MailLogInfo ReadRecord(sqlite3_stmt *s);
std::string ColumnText(sqlite3_stmt *s, int i);

// Where a page begins, in one direction: a record to walk from (itself
// included) and the records to skip from there; without a record, the
// records to skip from the first.
struct PageStart {
    bool fromRecord = false;
    MailLog::Cursor record;
    long long skip = 0;
};
// The start of the page at offset start of the count records in the order
// of key and asc, from the kept positions. False (logged) on failure.
bool FindPageStart(sqlite3 *db, const SortKey &key, bool asc, long long start, long long count, PageStart &out);

// At most limit records in the order of key and asc, from from (the
// record included when inclusive; from the first when it is null),
// skipping skip records first; appended to out, with next moved to the
// last. False (logged) on failure.
bool WalkRecords(sqlite3 *db, const SortKey &key, bool asc, const MailLog::Cursor *from, bool inclusive,
                 long long skip, int limit, std::vector<MailLogInfo> &out, MailLog::Cursor &next);

}  // namespace pvlib

#endif
