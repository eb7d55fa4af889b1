// The mail log: one record per sent, received, bounced or re-sent mail, in
// an SQLite database of the package, with an hourly roll-up for the
// traffic statistics.
#ifndef LIBPOSTVANE_MAIL_LOG_H
#define LIBPOSTVANE_MAIL_LOG_H

#include <ctime>
#include <string>
#include <vector>

#include "libpostvane/types.h"

struct sqlite3;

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
    // As load, over the records whose message id, sender or recipient
    // contains query (ASCII case ignored).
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

    // Records one mail (the log collector's entry point). 0, or -1.
    int add(const MailLogInfo &info);

private:
    int Query(int limit, int start, const std::string &sort, const std::string &dir,
              const std::string *query, std::vector<MailLogInfo> &out);
    int Rollup(Statistic &stat, time_t endTime, TimeScale scale, bool bytes);

    sqlite3 *db_ = nullptr;
};

#endif
