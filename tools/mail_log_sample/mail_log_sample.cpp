// mail-log-sample COUNT: prints the mail server's (Postfix's) log lines of
// COUNT made-up mails, oldest first, spread over the last half year (half
// of them in the last day): mail received into local mailboxes, sent out,
// bounced and re-sent after a delay. For trying out the mail pages:
// postvane-maillog turns them into the pages' mail log. The same lines at
// every run but for their times.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <random>
#include <string>
#include <vector>

namespace {

// One made-up message. when is its arrival in epoch seconds, kind picks the delivery lines that
// follow, and size appears in the qmgr line.
struct Mail {
    time_t when;
    int kind;  // 0 received, 1 sent, 2 bounced, 3 re-sent
    std::string from, to;
    long size;
};

// Local time in syslog form. %e pads the day with a space, so 5 March at 09:04:01 prints as "Mar
// 5 09:04:01".
std::string Stamp(time_t t)
{
    struct tm tm {};
    localtime_r(&t, &tm);
    char buf[32];
    strftime(buf, sizeof buf, "%b %e %H:%M:%S", &tm);
    return buf;
}

}  // namespace

int main(int argc, char **argv)
{
    // atoi gives 0 for a missing or non-numeric argument, so such input falls into the usage
    // branch.
    const int count = argc == 2 ? std::atoi(argv[1]) : 0;
    if (count <= 0 || count > 100000) {
        std::fputs("usage: mail-log-sample COUNT (1 to 100000)\n", stderr);
        return 2;
    }
    static const char *const people[] = {"alice", "bob", "carol", "dave", "erin", "frank", "grace"};
    static const char *const domains[] = {"example.com", "example.org", "example.net"};
    // The seed is fixed, so every run draws the same sequence; only the times move with the clock.
    std::mt19937 random(12345);
    // Returns a value in 0..n-1; n must be at least 1.
    auto next = [&random](unsigned n) { return std::uniform_int_distribution<unsigned>(0, n - 1)(random); };
    const time_t now = time(nullptr);
    std::vector<Mail> mails;
    for (int i = 0; i < count; ++i) {
        Mail m;
        // Even-numbered mails land within the last day and odd ones within 180 days. The extra 600
        // s keeps even a re-sent mail's last line, 300 s after arrival, in the past.
        m.when = now - 600 - static_cast<time_t>(i % 2 == 0 ? next(24 * 3600) : next(180u * 24 * 3600));
        const unsigned k = next(10);
        // k runs from 0 to 9. Values 0–4 give received mail (50%) and 5–7 give sent mail (30%). 8
        // gives bounced and 9 gives re-sent mail (10% each).
        m.kind = k < 5 ? 0 : k < 8 ? 1 : k < 9 ? 2 : 3;
        m.from = std::string(people[next(7)]) + "@" + domains[next(3)];
        m.to = std::string(people[next(7)]) + "@" + (m.kind == 0 ? "nas.example.com" : domains[next(3)]);
        // Sizes run from 500 to 2,000,499 bytes.
        m.size = 500 + static_cast<long>(next(2000000));
        mails.push_back(m);
    }
    // Sorting before numbering makes the output oldest first and makes the running number follow
    // time order.
    std::sort(mails.begin(), mails.end(), [](const Mail &a, const Mail &b) { return a.when < b.when; });
    int n = 0;
    for (const Mail &m : mails) {
        char qid[16];
        // The id is five hex digits of the time's low 20 bits followed by five of the running
        // number. For example, low bits 0x1A2B3 and n 1 give "1A2B300001". Since n stays at most
        // 100000, below 0xFFFFF, the id is always ten characters and fits the 16-byte buffer.
        std::snprintf(qid, sizeof qid, "%05X%05X", static_cast<unsigned>(m.when & 0xFFFFF), ++n);
        const std::string pre = " nas postfix/";
        // Arrival lines use t, the delivery line uses t+1 and a retry uses t+300.
        const std::string t = Stamp(m.when), later = Stamp(m.when + 1), retry = Stamp(m.when + 300);
        std::printf("%s%ssmtpd[2101]: %s: client=mx.example.net[192.0.2.7]\n", t.c_str(), pre.c_str(), qid);
        std::printf("%s%scleanup[2102]: %s: message-id=<%s.%d@mail.example.net>\n", t.c_str(), pre.c_str(), qid,
                    qid, n);
        std::printf("%s%sqmgr[2103]: %s: from=<%s>, size=%ld, nrcpt=1 (queue active)\n", t.c_str(), pre.c_str(), qid,
                    m.from.c_str(), m.size);
        const std::string &to = m.to;
        switch (m.kind) {
        case 0:
            std::printf("%s%slocal[2104]: %s: to=<%s>, relay=local, delay=0.1, dsn=2.0.0, status=sent "
                        "(delivered to mailbox)\n",
                        later.c_str(), pre.c_str(), qid, to.c_str());
            break;
        case 1:
            std::printf("%s%ssmtp[2105]: %s: to=<%s>, relay=mx.example.org[198.51.100.2]:25, delay=0.8, "
                        "dsn=2.0.0, status=sent (250 ok)\n",
                        later.c_str(), pre.c_str(), qid, to.c_str());
            break;
        case 2:
            std::printf("%s%ssmtp[2105]: %s: to=<%s>, relay=mx.example.org[198.51.100.2]:25, delay=0.8, "
                        "dsn=5.1.1, status=bounced (550 no such user)\n",
                        later.c_str(), pre.c_str(), qid, to.c_str());
            break;
        // Kind 3 logs a deferral at t+1 and then a successful delivery at t+300.
        default:
            std::printf("%s%ssmtp[2105]: %s: to=<%s>, relay=none, delay=1, dsn=4.4.1, status=deferred "
                        "(connection refused)\n",
                        later.c_str(), pre.c_str(), qid, to.c_str());
            std::printf("%s%ssmtp[2105]: %s: to=<%s>, relay=mx.example.org[198.51.100.2]:25, delay=300, "
                        "dsn=2.0.0, status=sent (250 ok)\n",
                        retry.c_str(), pre.c_str(), qid, to.c_str());
            break;
        }
        // The removed line follows the last delivery line: at the retry time for re-sent mail,
        // otherwise at t+1.
        std::printf("%s%sqmgr[2103]: %s: removed\n", (m.kind == 3 ? retry : later).c_str(), pre.c_str(), qid);
    }
    return 0;
}
