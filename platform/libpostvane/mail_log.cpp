// The mail log in SQLite: records with an index per sort key, a record
// counter kept by a trigger, and an hourly roll-up for the statistics.
#include "libpostvane/mail_log.h"

#include <sqlite3.h>
#include <sys/stat.h>

#include <algorithm>
#include <memory>
#include <new>

#include "internal/package_files.h"
#include "tavo/log.h"

namespace {

constexpr int kBusyTimeoutMs = 5000;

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
    " PRIMARY KEY(hour, status));"
    "CREATE TRIGGER IF NOT EXISTS mail_log_added AFTER INSERT ON mail_log BEGIN"
    " UPDATE mail_log_count SET n = n + 1;"
    " INSERT INTO mail_hourly(hour, status, mails, bytes)"
    "  VALUES (NEW.log_time - NEW.log_time % 3600, NEW.status, 1, max(NEW.size, 0))"
    "  ON CONFLICT(hour, status) DO UPDATE SET mails = mails + 1, bytes = bytes + excluded.bytes;"
    " END;";

struct StmtFinalizer {
    void operator()(sqlite3_stmt *s) const { sqlite3_finalize(s); }
};
using Stmt = std::unique_ptr<sqlite3_stmt, StmtFinalizer>;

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

// Sort keys as the pages name them, and their columns; nothing else ever
// reaches the SQL text.
const char *SortColumn(const std::string &sort)
{
    static const std::pair<const char *, const char *> kColumns[] = {
        {"date", "log_time"}, {"message_id", "message_id"}, {"mail_from", "mail_from"},
        {"mail_to", "mail_to"}, {"size", "size"},           {"status", "status"},
    };
    for (const auto &[key, column] : kColumns) {
        if (sort == key)
            return column;
    }
    return "log_time";
}

const char *Direction(const std::string &dir)
{
    return sqlite3_stricmp(dir.c_str(), "ASC") == 0 ? "ASC" : "DESC";
}

const char kSearchWhere[] =
    " WHERE message_id LIKE ?1 ESCAPE '\\' OR mail_from LIKE ?1 ESCAPE '\\' OR mail_to LIKE ?1 ESCAPE '\\'";

// "%query%" with LIKE's own characters taken literally.
std::string LikePattern(const std::string &query)
{
    std::string p = "%";
    for (char c : query) {
        if (c == '%' || c == '_' || c == '\\')
            p += '\\';
        p += c;
    }
    return p + "%";
}

std::string Column(sqlite3_stmt *s, int i)
{
    const unsigned char *t = sqlite3_column_text(s, i);
    return t ? reinterpret_cast<const char *>(t) : "";
}

}  // namespace

MailLog::MailLog()
{
    if (!pvlib::PackageInstalled())
        return;
    std::string path = pvlib::PackagePath(pvlib::kMailLogDb);
    mkdir(path.substr(0, path.rfind('/')).c_str(), 0755);
    sqlite3 *db = nullptr;
    int rc = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                             nullptr);
    if (rc != SQLITE_OK) {
        TAVO_LOGERR("Cannot open the mail log: %s", db ? sqlite3_errmsg(db) : "out of memory");
        sqlite3_close(db);
        return;
    }
    sqlite3_busy_timeout(db, kBusyTimeoutMs);
    if (!Exec(db, "PRAGMA journal_mode=WAL;") || !Exec(db, kSchema)) {
        sqlite3_close(db);
        return;
    }
    db_ = db;
}

MailLog::~MailLog()
{
    sqlite3_close(db_);
}

int MailLog::error() const
{
    return db_ ? 0 : 1;
}

int MailLog::Query(int limit, int start, const std::string &sort, const std::string &dir, const std::string *query,
                   std::vector<MailLogInfo> &out)
try {
    out.clear();
    if (!db_ || limit < 0 || start < 0)
        return -1;
    std::string sql = "SELECT message_id, queue_id, log_time, size, status, mail_to, mail_from FROM mail_log";
    if (query)
        sql += kSearchWhere;
    const char *direction = Direction(dir);
    sql += std::string(" ORDER BY ") + SortColumn(sort) + " " + direction + ", id " + direction +
           " LIMIT ?2 OFFSET ?3";
    Stmt s = Prepare(db_, sql);
    if (!s)
        return -1;
    std::string pattern = query ? LikePattern(*query) : std::string();
    if (query)
        sqlite3_bind_text(s.get(), 1, pattern.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_int(s.get(), 2, limit);
    sqlite3_bind_int(s.get(), 3, start);
    int rc;
    while ((rc = sqlite3_step(s.get())) == SQLITE_ROW) {
        MailLogInfo info;
        info.strMessageID = Column(s.get(), 0);
        info.strQueueID = Column(s.get(), 1);
        info.log_time = static_cast<time_t>(sqlite3_column_int64(s.get(), 2));
        localtime_r(&info.log_time, &info.date);
        info.mailSize = sqlite3_column_int(s.get(), 3);
        info.status = static_cast<MailStatus>(sqlite3_column_int(s.get(), 4));
        info.strMailTo = Column(s.get(), 5);
        info.strMailFrom = Column(s.get(), 6);
        out.push_back(std::move(info));
    }
    if (rc != SQLITE_DONE) {
        TAVO_LOGERR("Mail log read failed: %s", sqlite3_errmsg(db_));
        out.clear();
        return -1;
    }
    return static_cast<int>(out.size());
} catch (const std::bad_alloc &) {
    out.clear();
    return -1;
}

int MailLog::load(int limit, int start, const std::string &sort, const std::string &dir,
                  std::vector<MailLogInfo> &out)
{
    return Query(limit, start, sort, dir, nullptr, out);
}

int MailLog::search(int limit, int start, const std::string &sort, const std::string &dir,
                    const std::string &query, std::vector<MailLogInfo> &out)
{
    return Query(limit, start, sort, dir, &query, out);
}

int MailLog::getLogNum()
{
    if (!db_)
        return -1;
    Stmt s = Prepare(db_, "SELECT n FROM mail_log_count");
    if (!s || sqlite3_step(s.get()) != SQLITE_ROW)
        return -1;
    return static_cast<int>(std::min<sqlite3_int64>(sqlite3_column_int64(s.get(), 0), INT32_MAX));
}

int MailLog::getLogNum(const std::string &query)
try {
    if (!db_)
        return -1;
    Stmt s = Prepare(db_, std::string("SELECT count(*) FROM mail_log") + kSearchWhere);
    if (!s)
        return -1;
    std::string pattern = LikePattern(query);
    sqlite3_bind_text(s.get(), 1, pattern.c_str(), -1, SQLITE_TRANSIENT);
    if (sqlite3_step(s.get()) != SQLITE_ROW)
        return -1;
    return static_cast<int>(std::min<sqlite3_int64>(sqlite3_column_int64(s.get(), 0), INT32_MAX));
} catch (const std::bad_alloc &) {
    return -1;
}

int MailLog::clear()
{
    if (!db_)
        return -1;
    if (!Exec(db_, "BEGIN IMMEDIATE; DELETE FROM mail_log; UPDATE mail_log_count SET n = 0; COMMIT;")) {
        Exec(db_, "ROLLBACK;");
        return -1;
    }
    return 0;
}

int MailLog::add(const MailLogInfo &info)
{
    if (!db_)
        return -1;
    Stmt s = Prepare(db_,
                     "INSERT INTO mail_log(message_id, queue_id, log_time, size, status, mail_to, mail_from)"
                     " VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)");
    if (!s)
        return -1;
    sqlite3_bind_text(s.get(), 1, info.strMessageID.c_str(), -1, SQLITE_STATIC);
    sqlite3_bind_text(s.get(), 2, info.strQueueID.c_str(), -1, SQLITE_STATIC);
    sqlite3_bind_int64(s.get(), 3, static_cast<sqlite3_int64>(info.log_time));
    sqlite3_bind_int(s.get(), 4, info.mailSize);
    sqlite3_bind_int(s.get(), 5, static_cast<int>(info.status));
    sqlite3_bind_text(s.get(), 6, info.strMailTo.c_str(), -1, SQLITE_STATIC);
    sqlite3_bind_text(s.get(), 7, info.strMailFrom.c_str(), -1, SQLITE_STATIC);
    if (sqlite3_step(s.get()) != SQLITE_DONE) {
        TAVO_LOGERR("Mail log write failed: %s", sqlite3_errmsg(db_));
        return -1;
    }
    return 0;
}

int MailLog::Rollup(Statistic &stat, time_t endTime, TimeScale scale, bool bytes)
try {
    if (!db_)
        return -1;
    sqlite3_int64 len;
    switch (scale) {
    case DAY:
        len = 3600;
        break;
    case WEEK:
    case MONTH:
        len = 86400;
        break;
    case HALF_YEAR:
        len = 30 * 86400;
        break;
    default:
        TAVO_LOGERR("Unknown statistics scale %d", static_cast<int>(scale));
        return -1;
    }
    const size_t n = static_cast<size_t>(scale);
    const sqlite3_int64 end = static_cast<sqlite3_int64>(endTime) - static_cast<sqlite3_int64>(endTime) % 3600 + 3600;
    const sqlite3_int64 begin = end - static_cast<sqlite3_int64>(n) * len;
    stat.inbound.assign(n, 0);
    stat.outbound.assign(n, 0);
    stat.bounce.assign(n, 0);
    Stmt s = Prepare(db_, "SELECT hour, status, mails, bytes FROM mail_hourly WHERE hour >= ?1 AND hour < ?2");
    if (!s)
        return -1;
    sqlite3_bind_int64(s.get(), 1, begin);
    sqlite3_bind_int64(s.get(), 2, end);
    int rc;
    while ((rc = sqlite3_step(s.get())) == SQLITE_ROW) {
        size_t i = static_cast<size_t>((sqlite3_column_int64(s.get(), 0) - begin) / len);
        auto value = static_cast<uint64_t>(sqlite3_column_int64(s.get(), bytes ? 3 : 2));
        switch (sqlite3_column_int(s.get(), 1)) {
        case STATUS_RECEIVE:
            stat.inbound[i] += value;
            break;
        case STATUS_SENT:
        case STATUS_RESENT:
            stat.outbound[i] += value;
            break;
        case STATUS_BOUNCE:
            stat.bounce[i] += value;
            break;
        default:
            break;
        }
    }
    if (rc != SQLITE_DONE) {
        TAVO_LOGERR("Mail statistics read failed: %s", sqlite3_errmsg(db_));
        return -1;
    }
    return 0;
} catch (const std::bad_alloc &) {
    return -1;
}

int MailLog::getQuantityStatistic(Statistic &stat, time_t endTime, TimeScale scale)
{
    return Rollup(stat, endTime, scale, false);
}

int MailLog::getBandwidthStatistic(Statistic &stat, time_t endTime, TimeScale scale)
{
    return Rollup(stat, endTime, scale, true);
}
