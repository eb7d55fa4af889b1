/* One run of the mail log collector: the lines of the mail server's log
 * that are new since the last run become records of the mail log. The
 * records and where reading stopped (with what is known of mails still in
 * the queue) are stored in one transaction, batch by batch, so a run that
 * is cut short is taken up by the next without a record lost or stored
 * twice. */
#ifndef POSTVANE_MAILLOG_COLLECT_H
#define POSTVANE_MAILLOG_COLLECT_H

#include <ctime>
#include <string>

class MailLog;

namespace maillog {

struct CollectStats {
    long long lines = 0;    // log lines read
    long long records = 0;  // records stored
};

/* Reads what is new in the log at logPath into log (after waiting for a
 * collector already running). now dates the log's year-less stamps. 0, or
 * -1 (logged). */
int CollectMailLog(MailLog &log, const std::string &logPath, time_t now, CollectStats &stats);

}  // namespace maillog

#endif
