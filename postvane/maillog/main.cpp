// postvane-maillog: stores what is new in the mail server's log in the
// mail log of the administration pages. Run it at any time (from a
// scheduled task, or after the log was rotated): it goes on where the
// last run stopped.
//
//   postvane-maillog [LOGFILE]     (default /var/log/mail.log)
#include <syslog.h>

#include <cstdio>
#include <ctime>
#include <string>

#include "collect.h"
#include "libpostvane/mail_log.h"

namespace {

constexpr const char *kDefaultLog = "/var/log/mail.log";

}  // namespace

int main(int argc, char **argv)
{
    if (argc > 2 || (argc == 2 && argv[1][0] == '-')) {
        std::fprintf(stderr, "usage: postvane-maillog [LOGFILE]\n");
        return 2;
    }
    openlog("postvane-maillog", 0, LOG_USER);
    const std::string path = argc == 2 ? argv[1] : kDefaultLog;
    MailLog log;
    maillog::CollectStats stats;
    if (maillog::CollectMailLog(log, path, time(nullptr), stats) != 0) {
        std::fprintf(stderr, "postvane-maillog: %s could not be collected (see the system log)\n", path.c_str());
        return 1;
    }
    std::printf("%lld lines, %lld records\n", stats.lines, stats.records);
    return 0;
}
