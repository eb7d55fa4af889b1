// The mail log: one record per sent, received, bounced or re-sent mail, in
// an SQLite database of the package, with an hourly roll-up for the
// traffic statistics.
//
// Paging stays fast at any depth: every 512th record of each sort order
// is kept with its position, so a page seeks near its first record and
// walks the rest. Records added since those positions were taken are
// counted in (updatePositions takes them anew). Search goes through an
// index of the three-character pieces of message id, sender and
// recipient, and only rows holding every piece of the query are looked
// at.
#ifndef LIBPOSTVANE_MAIL_LOG_H
#define LIBPOSTVANE_MAIL_LOG_H

#include <ctime>
#include <string>
#include <vector>

#include "libpostvane/types.h"

struct sqlite3;
struct sqlite3_stmt;
namespace pvlib {
struct SortKey;
}

class MailLog {
public:
    // Opens (and on first use creates) the log database.
    MailLog();
    ~MailLog();
    MailLog(const MailLog &) = delete;
    MailLog &operator=(const MailLog &) = delete;

    // Non-zero when the database could not be opened; every other call
    // then fails.
    int error() const;

    // At most limit records from offset start, sorted by sort ("date",
    // "message_id", "mail_from", "mail_to", "size", "status"; anything else
    // is "date") in direction dir ("ASC" in any case ascending, anything
    // else descending), into out (replaced). The number of records, or -1
    // (also for a negative limit or start).
    int load(int limit, int start, const std::string &sort, const std::string &dir,
             std::vector<MailLogInfo> &out);
    // Where a walk through the whole log in one order stands: loadAfter
    // continues after the last record it returned. A new Cursor starts at
    // the first record.
    struct Cursor {
        bool started = false;
        long long id = 0;      // the last record's row
        long long number = 0;  // its sort key, when a number
        std::string text;      // its sort key, when a text
    };
    // As load, for the limit records that follow cursor in the order of
    // sort and dir; moves cursor past them. Seeks by key, so a walk
    // through the whole log takes time in proportion to its length.
    int loadAfter(int limit, const std::string &sort, const std::string &dir, Cursor &cursor,
                  std::vector<MailLogInfo> &out);
    // As load, over the records whose message id, sender or recipient
    // contains query (ASCII case ignored; "%" and "_" are plain text).
    int search(int limit, int start, const std::string &sort, const std::string &dir,
               const std::string &query, std::vector<MailLogInfo> &out);
    // Number of records (kept as a counter, no scan), or -1.
    int getLogNum();
    // Number of records that search would find, or -1.
    int getLogNum(const std::string &query);
    // Removes every record; the statistics stay. 0, or -1.
    int clear();

    // Counts (Quantity) or bytes (Bandwidth) per bucket of the period that
    // ends with the hour holding endTime: DAY 24 hours, WEEK 7 days, MONTH
    // 30 days, HALF_YEAR 6 periods of 30 days; oldest bucket first.
    // inbound is received mail, outbound sent and re-sent, bounce bounced.
    // 0, or -1 (also for any other scale).
    int getQuantityStatistic(Statistic &stat, time_t endTime, TimeScale scale);
    int getBandwidthStatistic(Statistic &stat, time_t endTime, TimeScale scale);

    // Records one mail. 0, or -1.
    int add(const MailLogInfo &info);

    // The log collector's side. Only one collector runs at a time:
    // lockCollector waits for the one running (held until this object
    // ends). 0, or -1.
    int lockCollector();
    // The state the collector saved with its last records ("" before the
    // first). 0, or -1.
    int getCollectorState(std::string &state);
    // The records and the collector's state in one transaction: either
    // both are stored or neither. 0, or -1.
    int addCollected(const std::vector<MailLogInfo> &records, const std::string &state);
    // Takes the positions of the sort orders anew when enough records
    // came since they were taken (or always, with force). 0, or -1.
    int updatePositions(bool force = false);

private:
    int Query(int limit, int start, const std::string &sort, const std::string &dir,
              const std::string *query, std::vector<MailLogInfo> &out);
    int Page(int limit, int start, const std::string &sort, const std::string &dir,
             std::vector<MailLogInfo> &out);
    // A search page found by walking the sort order, when its hits come
    // soon; false (out undefined) otherwise.
    bool DenseSearch(int limit, int start, const pvlib::SortKey &key, bool asc, const std::string &query,
                     std::vector<MailLogInfo> &out);
    int Rollup(Statistic &stat, time_t endTime, TimeScale scale, bool bytes);
    bool Insert(const std::vector<MailLogInfo> &records);
    bool Migrate();

    sqlite3 *db_ = nullptr;
    sqlite3_stmt *insert_ = nullptr;
    int lockFd_ = -1;
};

#endif
