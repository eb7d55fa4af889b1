/* One line of the mail server's log as the system log writes it:
 *
 *   Dec 14 19:50:00 nas postfix/smtpd[812]: 4F2C31A2B3: client=localhost[127.0.0.1]
 *   2026-12-14T19:50:00.123456+01:00 nas postfix/qmgr[90]: 4F2C31A2B3: from=<a@b>, size=512, nrcpt=1 (queue active)
 *
 * Only lines of a Postfix service ("postfix/NAME" or "postfix-INSTANCE/.../NAME")
 * about a queue entry are of interest; everything else is skipped. */
#ifndef POSTVANE_MAILLOG_POSTFIX_LOG_LINE_H
#define POSTVANE_MAILLOG_POSTFIX_LOG_LINE_H

#include <ctime>
#include <string>
#include <string_view>

namespace maillog {

/* Turns the timestamps of log lines into times. A traditional syslog
 * stamp has no year and is local time: the year is the one that puts the
 * stamp no later than a day after now. */
class LogClock {
public:
    explicit LogClock(time_t now) : now_(now) {}
    /* The time of the stamp at the start of line and its length in bytes
     * (without the following space); -1 when the line starts with none. */
    time_t Parse(std::string_view line, size_t &length);

private:
    time_t Traditional(std::string_view stamp);
    time_t now_;
    // The last hour looked up: stamps of one hour differ only in minutes
    // and seconds, and mktime is slow.
    std::string hourKey_;
    time_t hourStart_ = -1;
};

struct PostfixLine {
    time_t time = 0;
    std::string_view service;  // "smtpd", "cleanup", "qmgr", "smtp", "local" ...
    std::string_view queueId;
    std::string_view text;     // after "QUEUEID: "
};

/* Parses line (without its newline); false when it is no Postfix line
 * about a queue entry. The views point into line. */
bool ParsePostfixLine(std::string_view line, LogClock &clock, PostfixLine &out);

/* The value of the field name in a Postfix log text ("to=<a@b>, relay=x,
 * status=sent (...)"): a value in angle brackets without them, other
 * values up to the next ", " or space. Found: true. */
bool PostfixField(std::string_view text, std::string_view name, std::string_view &value);

}  // namespace maillog

#endif
