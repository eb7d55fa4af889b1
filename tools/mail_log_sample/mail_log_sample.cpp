// mail-log-sample COUNT: fills the mail package's log store with COUNT
// made-up records spread over the last half year (more of them recent), so
// that the mail pages have a log to page through and charts to draw. For
// trying the pages out; run on the appliance (or in the sandbox) as root.
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <random>
#include <string>

#include "libpostvane/mail_log.h"

int main(int argc, char **argv)
{
    const int count = argc == 2 ? std::atoi(argv[1]) : 0;
    if (count <= 0 || count > 100000) {
        std::fputs("usage: mail-log-sample COUNT (1 to 100000)\n", stderr);
        return 2;
    }
    static const char *const people[] = {"alice", "bob", "carol", "dave", "erin", "frank", "grace"};
    static const char *const domains[] = {"example.com", "example.org", "example.net"};
    MailLog log;
    if (log.error() != 0) {
        std::fputs("mail-log-sample: cannot open the mail log store\n", stderr);
        return 1;
    }
    const time_t now = time(nullptr);
    // The same log at every run.
    std::mt19937 random(12345);
    auto next = [&random](unsigned n) { return std::uniform_int_distribution<unsigned>(0, n - 1)(random); };
    for (int i = 0; i < count; ++i) {
        MailLogInfo info;
        // Half of the records in the last day, the rest over half a year.
        const time_t back = i % 2 == 0 ? static_cast<time_t>(next(24 * 3600))
                                       : static_cast<time_t>(next(180u * 24 * 3600));
        info.log_time = now - back;
        localtime_r(&info.log_time, &info.date);
        char id[64];
        std::snprintf(id, sizeof id, "<%08x.%d@mail.example.com>", static_cast<unsigned>(info.log_time), i);
        info.strMessageID = id;
        info.strQueueID = std::to_string(100000 + i);
        info.mailSize = static_cast<int32_t>(500 + next(2000000));
        const unsigned kind = next(10);
        info.status = kind < 5 ? STATUS_RECEIVE : kind < 8 ? STATUS_SENT : kind < 9 ? STATUS_BOUNCE : STATUS_RESENT;
        info.strMailFrom = std::string(people[next(7)]) + "@" + domains[next(3)];
        info.strMailTo = std::string(people[next(7)]) + "@" + domains[next(3)];
        if (log.add(info) < 0) {
            std::fprintf(stderr, "mail-log-sample: adding record %d failed\n", i);
            return 1;
        }
    }
    std::printf("%d mail log records added\n", count);
    return 0;
}
