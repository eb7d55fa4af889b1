// The mail log in SQLite: opening and creating the store, adding records
// (one by one or the collector's batches with its state), counting and
// clearing.
#include "libpostvane/mail_log.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <new>

#include "internal/mail_log_db.h"
#include "internal/package_files.h"
#include "tavo/log.h"

using pvlib::Exec;
using pvlib::Prepare;
using pvlib::Stmt;

namespace {

// Another process holding the database lock is waited for up to 5 seconds before a statement fails
// with SQLITE_BUSY.
constexpr int kBusyTimeoutMs = 5000;
// The collector's lock, beside the database.
constexpr const char *kCollectorLock = "var/maillog.collector.lock";

// The first form of the store: records, sort indexes, the counter and the
// hourly roll-up.
const char kSchema[] =
    "CREATE TABLE IF NOT EXISTS mail_log("
    " id INTEGER PRIMARY KEY, message_id TEXT NOT NULL, queue_id TEXT NOT NULL,"
    " log_time INTEGER NOT NULL, size INTEGER NOT NULL, status INTEGER NOT NULL,"
    " mail_to TEXT NOT NULL, mail_from TEXT NOT NULL);"
    "CREATE INDEX IF NOT EXISTS mail_log_by_time ON mail_log(log_time);"
    "CREATE INDEX IF NOT EXISTS mail_log_by_message_id ON mail_log(message_id);"
    "CREATE INDEX IF NOT EXISTS mail_log_by_from ON mail_log(mail_from);"
    "CREATE INDEX IF NOT EXISTS mail_log_by_to ON mail_log(mail_to);"
    "CREATE INDEX IF NOT EXISTS mail_log_by_size ON mail_log(size);"
    "CREATE INDEX IF NOT EXISTS mail_log_by_status ON mail_log(status);"
    "CREATE TABLE IF NOT EXISTS mail_log_count(n INTEGER NOT NULL);"
    "INSERT INTO mail_log_count SELECT 0 WHERE NOT EXISTS (SELECT 1 FROM mail_log_count);"
    "CREATE TABLE IF NOT EXISTS mail_hourly("
    " hour INTEGER NOT NULL, status INTEGER NOT NULL, mails INTEGER NOT NULL, bytes INTEGER NOT NULL,"
    " PRIMARY KEY(hour, status));";

// Version 1: the search index, the positions of the sort orders and the
// collector's state.
const char kVersion1[] =
    "CREATE VIRTUAL TABLE mail_log_text USING fts5(message_id, mail_from, mail_to,"
    " content='mail_log', content_rowid='id', tokenize='trigram', detail='none');"
    "INSERT INTO mail_log_text(mail_log_text) VALUES('rebuild');"
    "CREATE TABLE mail_log_position(sort TEXT NOT NULL, pos INTEGER NOT NULL, key NOT NULL,"
    " id INTEGER NOT NULL, PRIMARY KEY(sort, pos)) WITHOUT ROWID;"
    "CREATE TABLE mail_log_position_state(max_id INTEGER NOT NULL, count INTEGER NOT NULL);"
    "INSERT INTO mail_log_position_state VALUES(0, 0);"
    "CREATE TABLE mail_log_collector(state TEXT NOT NULL);"
    "INSERT INTO mail_log_collector VALUES('');";

// Version 2: the counter, the roll-up and the search index follow each
// batch of new records in bulk instead of row by row (a trigger per row
// made adding a million records take hours).
const char kVersion2[] = "DROP TRIGGER IF EXISTS mail_log_added;";

// The counter, the hourly roll-up and the search index take in the
// records from row ?1 on.
const char kTakeIn[] =
    "UPDATE mail_log_count SET n = n + (SELECT count(*) FROM mail_log WHERE id >= ?1);"
    "INSERT INTO mail_hourly(hour, status, mails, bytes)"
    " SELECT log_time - log_time % 3600, status, count(*), sum(max(size, 0)) FROM mail_log WHERE id >= ?1"
    " GROUP BY 1, 2"
    " ON CONFLICT(hour, status) DO UPDATE SET mails = mails + excluded.mails, bytes = bytes + excluded.bytes;"
    "INSERT INTO mail_log_text(rowid, message_id, mail_from, mail_to)"
    " SELECT id, message_id, mail_from, mail_to FROM mail_log WHERE id >= ?1;";

}  // namespace

namespace pvlib {

// On a prepare failure the returned handle is null. Callers test it, and QueryInt accepts null and
// returns -1.
Stmt Prepare(sqlite3 *db, const std::string &sql)
{
    sqlite3_stmt *s = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &s, nullptr) != SQLITE_OK)
        TAVO_LOGERR("Mail log query failed: %s", sqlite3_errmsg(db));
    return Stmt(s);
}

bool Exec(sqlite3 *db, const char *sql)
{
    char *err = nullptr;
    if (sqlite3_exec(db, sql, nullptr, nullptr, &err) == SQLITE_OK)
        return true;
    TAVO_LOGERR("Mail log statement failed: %s", err ? err : "?");
    sqlite3_free(err);
    return false;
}

// Only the first row's first column is read. Callers treat any negative result as failure.
long long QueryInt(sqlite3 *db, sqlite3_stmt *s)
{
    if (!s)
        return -1;
    if (sqlite3_step(s) != SQLITE_ROW) {
        TAVO_LOGERR("Mail log read failed: %s", sqlite3_errmsg(db));
        return -1;
    }
    return sqlite3_column_int64(s, 0);
}

}  // namespace pvlib

// The whole upgrade runs under BEGIN IMMEDIATE, so two processes opening the store at once cannot
// both create the version 1 tables; the second sees version 2 and does nothing. A new store
// (version 0) gets the schema, version 1 and version 2 in one commit.
bool MailLog::Migrate()
{
    pvlib::Transaction t(db_, pvlib::Transaction::Write);
    if (!t.Open())
        return false;
    // This statement is finalized once the version is read, so it does not stay mid-step while the
    // schema statements run.
    Stmt v = Prepare(db_, "PRAGMA user_version");
    const long long version = pvlib::QueryInt(db_, v.get());
    v.reset();
    if (version < 0)
        return false;
    if (version < 1 && (!Exec(db_, kSchema) || !Exec(db_, kVersion1)))
        return false;
    if (version < 2 && (!Exec(db_, kVersion2) || !Exec(db_, "PRAGMA user_version = 2;")))
        return false;
    return t.Commit();
}

// When the package is missing or opening fails, db_ stays null; error() then reports 1 and every
// method returns -1.
MailLog::MailLog()
{
    if (!pvlib::PackageInstalled())
        return;
    std::string path = pvlib::PackagePath(pvlib::kMailLogDb);
    // This creates the database's folder. A failure, such as the folder already existing, is not
    // checked here; a real problem shows up as the open failing.
    mkdir(path.substr(0, path.rfind('/')).c_str(), 0755);
    sqlite3 *db = nullptr;
    // sqlite3_open_v2 can return a handle even on failure, which is why it is closed in the error
    // branch. NOMUTEX means this handle must not be shared between threads.
    int rc = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                             nullptr);
    if (rc != SQLITE_OK) {
        TAVO_LOGERR("Cannot open the mail log: %s", db ? sqlite3_errmsg(db) : "out of memory");
        sqlite3_close(db);
        return;
    }
    sqlite3_busy_timeout(db, kBusyTimeoutMs);
    db_ = db;
    // WAL with NORMAL sync never corrupts the store; a power cut may undo
    // the last batches, and the collector's state with them, so they are
    // read again.
    if (!Exec(db_, "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL; PRAGMA cache_size=-8192;") || !Migrate()) {
        sqlite3_close(db_);
        db_ = nullptr;
    }
}

// The persistent insert statement is finalized before the handle is closed; SQLite refuses to
// close a connection that still has statements. Closing the lock descriptor releases the
// collector's flock.
MailLog::~MailLog()
{
    sqlite3_finalize(insert_);
    sqlite3_close(db_);
    if (lockFd_ >= 0)
        close(lockFd_);
}

int MailLog::error() const
{
    return db_ ? 0 : 1;
}

int MailLog::getLogNum()
{
    if (!db_)
        return -1;
    Stmt s = Prepare(db_, "SELECT n FROM mail_log_count");
    const long long n = pvlib::QueryInt(db_, s.get());
    // Counts above INT32_MAX are clamped; for example 3,000,000,000 stored reports 2147483647.
    return n < 0 ? -1 : static_cast<int>(std::min<long long>(n, INT32_MAX));
}

// Rows, counter, search index and sort positions are emptied together in one write transaction.
// The hourly roll-up is left as it is. The fts5 "delete-all" command clears the external-content
// index without touching mail_log.
int MailLog::clear()
{
    if (!db_)
        return -1;
    pvlib::Transaction t(db_, pvlib::Transaction::Write);
    if (!t.Open() ||
        !Exec(db_, "DELETE FROM mail_log; UPDATE mail_log_count SET n = 0;"
                   " INSERT INTO mail_log_text(mail_log_text) VALUES('delete-all');"
                   " DELETE FROM mail_log_position; UPDATE mail_log_position_state SET max_id = 0, count = 0;") ||
        !t.Commit())
        return -1;
    return 0;
}

// The caller must hold a write transaction; add and addCollected both open one. The insert
// statement is prepared once and reused for the connection's lifetime. SQLITE_STATIC binding
// relies on each string outliving its step, and the bindings are cleared right after.
bool MailLog::Insert(const std::vector<MailLogInfo> &records)
{
    if (records.empty())
        return true;
    if (!insert_ && sqlite3_prepare_v3(db_,
                                       "INSERT INTO mail_log(message_id, queue_id, log_time, size, status, mail_to,"
                                       " mail_from) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)",
                                       -1, SQLITE_PREPARE_PERSISTENT, &insert_, nullptr) != SQLITE_OK) {
        TAVO_LOGERR("Mail log query failed: %s", sqlite3_errmsg(db_));
        return false;
    }
    sqlite3_int64 first = 0;
    for (const MailLogInfo &info : records) {
        sqlite3_stmt *s = insert_;
        sqlite3_bind_text(s, 1, info.strMessageID.c_str(), -1, SQLITE_STATIC);
        sqlite3_bind_text(s, 2, info.strQueueID.c_str(), -1, SQLITE_STATIC);
        sqlite3_bind_int64(s, 3, static_cast<sqlite3_int64>(info.log_time));
        sqlite3_bind_int(s, 4, info.mailSize);
        sqlite3_bind_int(s, 5, static_cast<int>(info.status));
        sqlite3_bind_text(s, 6, info.strMailTo.c_str(), -1, SQLITE_STATIC);
        sqlite3_bind_text(s, 7, info.strMailFrom.c_str(), -1, SQLITE_STATIC);
        const int rc = sqlite3_step(s);
        sqlite3_reset(s);
        sqlite3_clear_bindings(s);
        if (rc != SQLITE_DONE) {
            TAVO_LOGERR("Mail log write failed: %s", sqlite3_errmsg(db_));
            return false;
        }
        // first is the row id of the batch's first record. Later inserts in the same transaction
        // get higher ids and existing rows have lower ones, so "id >= first" selects exactly this
        // batch.
        if (first == 0)
            first = sqlite3_last_insert_rowid(db_);
    }
    // Statement by statement, each with the first new row bound.
    const char *sql = kTakeIn;
    // sqlite3_prepare_v2 compiles one statement of kTakeIn and sets rest after it. A null
    // statement, such as trailing blanks, is skipped. Each statement binds first: the counter adds
    // the batch size, the roll-up groups by hour (log_time 7265 falls in 7200) with negative sizes
    // counted as 0, and the search index gets the new rows.
    while (*sql) {
        sqlite3_stmt *s = nullptr;
        const char *rest = nullptr;
        if (sqlite3_prepare_v2(db_, sql, -1, &s, &rest) != SQLITE_OK) {
            TAVO_LOGERR("Mail log query failed: %s", sqlite3_errmsg(db_));
            return false;
        }
        pvlib::Stmt stmt(s);
        sql = rest;
        if (!s)
            continue;
        sqlite3_bind_int64(s, 1, first);
        if (sqlite3_step(s) != SQLITE_DONE) {
            TAVO_LOGERR("Mail log write failed: %s", sqlite3_errmsg(db_));
            return false;
        }
    }
    return true;
}

// A single record goes in its own write transaction. Running out of memory while building the
// one-element batch gives -1.
int MailLog::add(const MailLogInfo &info)
try {
    if (!db_)
        return -1;
    pvlib::Transaction t(db_, pvlib::Transaction::Write);
    return t.Open() && Insert({info}) && t.Commit() ? 0 : -1;
} catch (const std::bad_alloc &) {
    return -1;
}

// Calling this again while the lock is held does nothing. O_NOFOLLOW refuses a link planted at the
// lock path. flock blocks until any other collector releases the lock, retrying when a signal
// interrupts it, and the lock is kept until the destructor closes the descriptor.
int MailLog::lockCollector()
{
    if (!db_)
        return -1;
    if (lockFd_ >= 0)
        return 0;
    const std::string path = pvlib::PackagePath(kCollectorLock);
    const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        TAVO_LOGERR("Cannot open %s errno=%d/%m", path.c_str(), errno);
        return -1;
    }
    int rc;
    do {
        rc = flock(fd, LOCK_EX);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) {
        TAVO_LOGERR("Cannot lock %s errno=%d/%m", path.c_str(), errno);
        close(fd);
        return -1;
    }
    lockFd_ = fd;
    // The collector adds records in big batches to six indexes of random
    // keys: pages kept in memory are not written and read back again.
    Exec(db_, "PRAGMA cache_size=-65536;");
    return 0;
}

// There is a single row, created empty by version 1, so a store that has never collected reports
// an empty state.
int MailLog::getCollectorState(std::string &state)
try {
    if (!db_)
        return -1;
    Stmt s = Prepare(db_, "SELECT state FROM mail_log_collector");
    if (!s || sqlite3_step(s.get()) != SQLITE_ROW) {
        TAVO_LOGERR("Mail log read failed: %s", sqlite3_errmsg(db_));
        return -1;
    }
    state = pvlib::ColumnText(s.get(), 0);
    return 0;
} catch (const std::bad_alloc &) {
    return -1;
}

// Records and the collector's state commit together. If any step fails, the Transaction destructor
// rolls back both, so the stored state always matches the records stored and the collector reads
// the same lines again.
int MailLog::addCollected(const std::vector<MailLogInfo> &records, const std::string &state)
{
    if (!db_)
        return -1;
    pvlib::Transaction t(db_, pvlib::Transaction::Write);
    if (!t.Open())
        return -1;
    if (!Insert(records))
        return -1;
    Stmt s = Prepare(db_, "UPDATE mail_log_collector SET state = ?1");
    if (!s)
        return -1;
    // The explicit length keeps the whole state, including any embedded NUL bytes.
    sqlite3_bind_text(s.get(), 1, state.data(), static_cast<int>(state.size()), SQLITE_STATIC);
    if (sqlite3_step(s.get()) != SQLITE_DONE) {
        TAVO_LOGERR("Mail log write failed: %s", sqlite3_errmsg(db_));
        return -1;
    }
    // The update statement is finalized before COMMIT, so no statement of this transaction is
    // still in progress when it commits.
    s.reset();
    return t.Commit() ? 0 : -1;
}
