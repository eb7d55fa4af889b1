// The kept positions of the sort orders: every kStride-th record of each
// order with its position, so that a page at any depth seeks near its
// first record instead of walking every record before it.
#include <string>

#include "internal/mail_log_db.h"
#include "libpostvane/mail_log.h"
#include "tavo/log.h"

using pvlib::Exec;
using pvlib::Prepare;
using pvlib::Stmt;

namespace {

constexpr long long kStride = 512;
// Records added since the positions were taken are counted in by each
// page (a scan of those records); past this many they are taken anew.
constexpr long long kRetakeAfter = 8192;

struct Taken {
    long long maxId = 0;  // the last record when they were taken
    long long count = 0;  // the records then
};

bool ReadTaken(sqlite3 *db, Taken &t)
{
    Stmt s = Prepare(db, "SELECT max_id, count FROM mail_log_position_state");
    if (!s || sqlite3_step(s.get()) != SQLITE_ROW) {
        TAVO_LOGERR("Mail log read failed: %s", sqlite3_errmsg(db));
        return false;
    }
    t.maxId = sqlite3_column_int64(s.get(), 0);
    t.count = sqlite3_column_int64(s.get(), 1);
    return true;
}

// The kept record at or before (asc: pos <= bound) or at or after
// (pos >= bound) a position; false (logged) on failure, found when any.
bool KeptRecord(sqlite3 *db, const pvlib::SortKey &key, bool atOrBefore, long long bound, bool &found,
                long long &pos, MailLog::Cursor &record)
{
    Stmt s = Prepare(db, atOrBefore ? "SELECT pos, key, id FROM mail_log_position WHERE sort = ?1 AND pos <= ?2"
                                      " ORDER BY pos DESC LIMIT 1"
                                    : "SELECT pos, key, id FROM mail_log_position WHERE sort = ?1 AND pos >= ?2"
                                      " ORDER BY pos ASC LIMIT 1");
    if (!s)
        return false;
    sqlite3_bind_text(s.get(), 1, key.name, -1, SQLITE_STATIC);
    sqlite3_bind_int64(s.get(), 2, bound);
    const int rc = sqlite3_step(s.get());
    if (rc != SQLITE_ROW && rc != SQLITE_DONE) {
        TAVO_LOGERR("Mail log read failed: %s", sqlite3_errmsg(db));
        return false;
    }
    found = rc == SQLITE_ROW;
    if (!found)
        return true;
    pos = sqlite3_column_int64(s.get(), 0);
    record.started = true;
    if (key.text)
        record.text = pvlib::ColumnText(s.get(), 1);
    else
        record.number = sqlite3_column_int64(s.get(), 1);
    record.id = sqlite3_column_int64(s.get(), 2);
    return true;
}

// The records added since the positions were taken that come before
// record in ascending order: what moved it from its kept position.
long long AddedBefore(sqlite3 *db, const pvlib::SortKey &key, long long maxId, const MailLog::Cursor &record)
{
    // "+column" keeps the search on the row ids of the added records.
    const std::string col = std::string("+") + key.column;
    Stmt s = Prepare(db, "SELECT count(*) FROM mail_log WHERE id > ?1 AND (" + col + " < ?2 OR (" + col +
                             " = ?2 AND id < ?3))");
    if (!s)
        return -1;
    sqlite3_bind_int64(s.get(), 1, maxId);
    if (key.text)
        sqlite3_bind_text(s.get(), 2, record.text.c_str(), -1, SQLITE_TRANSIENT);
    else
        sqlite3_bind_int64(s.get(), 2, record.number);
    sqlite3_bind_int64(s.get(), 3, record.id);
    return pvlib::QueryInt(db, s.get());
}

}  // namespace

namespace pvlib {

bool FindPageStart(sqlite3 *db, const SortKey &key, bool asc, long long start, long long count, PageStart &out)
{
    out = PageStart{};
    out.skip = start;
    Taken taken;
    if (!ReadTaken(db, taken))
        return false;
    // Each kept record is now this much or less further on.
    const long long added = count - taken.count;
    if (added < 0)
        return true;
    // The ascending position of the page's first record.
    const long long first = asc ? start : count - 1 - start;
    bool found = false;
    long long pos = 0;
    MailLog::Cursor record;
    // Ascending: the last kept record that is surely not past it;
    // descending: the first that is surely not before it.
    if (asc ? first - added < 0 : false)
        return true;
    if (!KeptRecord(db, key, asc, asc ? first - added : first, found, pos, record))
        return false;
    if (!found)
        return true;
    const long long moved = added == 0 ? 0 : AddedBefore(db, key, taken.maxId, record);
    if (moved < 0)
        return false;
    const long long now = pos + moved;
    out.fromRecord = true;
    out.record = record;
    out.skip = asc ? first - now : now - first;
    return true;
}

}  // namespace pvlib

int MailLog::updatePositions(bool force)
{
    if (!db_)
        return -1;
    Taken taken;
    const int count = getLogNum();
    if (count < 0 || !ReadTaken(db_, taken))
        return -1;
    if (!force && count - taken.count <= kRetakeAfter && count >= taken.count)
        return 0;
    pvlib::Transaction t(db_, pvlib::Transaction::Write);
    bool ok = t.Open() && Exec(db_, "DELETE FROM mail_log_position;");
    for (const pvlib::SortKey &key : pvlib::kSortKeys) {
        if (!ok)
            break;
        Stmt walk = Prepare(db_, std::string("SELECT ") + key.column + ", id FROM mail_log ORDER BY " + key.column +
                                     ", id");
        Stmt keep = Prepare(db_, "INSERT INTO mail_log_position(sort, pos, key, id) VALUES (?1, ?2, ?3, ?4)");
        if (!walk || !keep) {
            ok = false;
            break;
        }
        long long pos = 0;
        int rc;
        while ((rc = sqlite3_step(walk.get())) == SQLITE_ROW) {
            if (pos % kStride == 0) {
                sqlite3_bind_text(keep.get(), 1, key.name, -1, SQLITE_STATIC);
                sqlite3_bind_int64(keep.get(), 2, pos);
                sqlite3_bind_value(keep.get(), 3, sqlite3_column_value(walk.get(), 0));
                sqlite3_bind_int64(keep.get(), 4, sqlite3_column_int64(walk.get(), 1));
                if (sqlite3_step(keep.get()) != SQLITE_DONE) {
                    rc = SQLITE_ERROR;
                    break;
                }
                sqlite3_reset(keep.get());
            }
            ++pos;
        }
        ok = rc == SQLITE_DONE;
        if (!ok)
            TAVO_LOGERR("Mail log positions failed: %s", sqlite3_errmsg(db_));
    }
    ok = ok && Exec(db_, "UPDATE mail_log_position_state SET max_id = (SELECT ifnull(max(id), 0) FROM mail_log),"
                         " count = (SELECT n FROM mail_log_count);") &&
         t.Commit();
    return ok ? 0 : -1;
}
