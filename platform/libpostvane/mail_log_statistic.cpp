// The traffic statistics of the mail log, from its hourly roll-up.
#include <new>

#include "internal/mail_log_db.h"
#include "libpostvane/mail_log.h"
#include "tavo/log.h"

using pvlib::Prepare;
using pvlib::Stmt;

// Fills one bucket per step of scale, ending with the hour that holds endTime. The enum's numeric
// value is used as the bucket count. bytes chooses the summed byte column over the mail count.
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
    // Rounds down to the hour and adds one hour, so the hour containing endTime is included.
    // Example: 7300 gives 7300 - 100 + 3600 = 10800.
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
        // The bucket is the hour's offset from begin divided by the bucket length. On the
        // half-year scale each bucket is 30 days long.
        size_t i = static_cast<size_t>((sqlite3_column_int64(s.get(), 0) - begin) / len);
        auto value = static_cast<uint64_t>(sqlite3_column_int64(s.get(), bytes ? 3 : 2));
        // Sent and resent both count as outbound. Any other status is left out of every series.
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
