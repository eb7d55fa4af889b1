// Speed of the mail log with many records: the collector fills a store
// from generated Postfix log lines (ingest rate), then for each sort key
// and direction the first page, a page at offset 900,000, a search with
// few and with many hits, the counts, and the export of every record
// (time and peak memory). Each figure is followed by the same question
// put to the same database file as a plain SQLite query (LIMIT/OFFSET,
// LIKE), the baseline.
//
//   build/bin/mail_log_bench [--records=N] [--store=DIR] [benchmark flags]
//
// --store keeps the filled store in DIR and reuses it on the next run.
#include <sqlite3.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "collect.h"
#include "libpostvane/mail_log.h"
#include "libpostvane/package.h"

namespace {

namespace fs = std::filesystem;

// Every page check expects exactly this many rows, from MailLog and from the plain query alike.
constexpr int kPage = 50;
// Register clamps this to gRecords - kPage so the deep page is still full: with --records=1000 the
// offset becomes 950.
constexpr long long kDeepOffset = 900000;
// A sender of about 50 records, and a piece of about a ninth of them.
constexpr const char *kFewHits = "sender4711@";
// With 1,000,000 records, i % 20000 == 4711 matches 50 senders; src1 matches the domains src1 and
// src10 to src19, 11 of the 100.
constexpr const char *kManyHits = "src1";

// Paired by index with kColumns: MailLog takes the key, the plain query sorts by the column at the
// same index; Register loops over exactly six.
const char *const kSortKeys[] = {"date", "message_id", "mail_from", "mail_to", "size", "status"};
const char *const kColumns[] = {"log_time", "message_id", "mail_from", "mail_to", "size", "status"};

// Set by --records before Fill and Register run; Register also reads it to clamp the deep offset.
long long gRecords = 1000000;

// Postfix's log lines of n mails, each received and delivered to one
// recipient.
void WriteLog(const std::string &path, long long n)
{
    std::ofstream out(path);
    static const char *const kServices[] = {"smtp", "local", "local", "smtp"};
    static const char *const kStatus[] = {"sent", "sent", "bounced", "sent"};
    std::string text;
    for (long long i = 0; i < n; ++i) {
        // One mail every 1/30 s; e.g. i = 100000 gives t = 3000, stamped "Dec  1 00:50:00", and
        // the day wraps after 28.
        const long long t = i * 3 / 100;  // about 30 mails a second over the day
        char stamp[32];
        std::snprintf(stamp, sizeof stamp, "Dec %2lld %02lld:%02lld:%02lld", 1 + t / 86400 % 28, t / 3600 % 24,
                      t / 60 % 60, t % 60);
        char qid[16];
        // Ten hex digits that differ for each i; all five lines of one mail share this queue id.
        std::snprintf(qid, sizeof qid, "%010llX", 0x4F2C000000LL + i);
        // Feeds the message-id and the size, so sorting by either does not follow insertion order;
        // sizes run from 300 to 200299.
        const long long scrambled = i * 7919 % n;
        const std::string pre = std::string(stamp) + " nas postfix/";
        text += pre + "smtpd[812]: " + qid + ": client=mx" + std::to_string(i % 97) + ".example.net[192.0.2.7]\n";
        text += pre + "cleanup[813]: " + qid + ": message-id=<" + std::to_string(scrambled) + "." + qid + "@mail" +
                std::to_string(i % 50) + ".example.net>\n";
        text += pre + "qmgr[90]: " + qid + ": from=<sender" + std::to_string(i % 20000) + "@src" +
                std::to_string(i % 100) + ".example.net>, size=" + std::to_string(scrambled % 200000 + 300) +
                ", nrcpt=1 (queue active)\n";
        // Service and status go with i % 4, so every fourth mail (i % 4 == 2) is a local delivery
        // that bounced.
        text += pre + kServices[i % 4] + "[814]: " + qid + ": to=<user" + std::to_string(i % 5003) + "@dest" +
                std::to_string(i % 300) + ".example.org>, relay=x, delay=0.2, delays=0.1/0/0/0.1, dsn=2.0.0, status=" +
                kStatus[i % 4] + " (ok)\n";
        text += pre + "qmgr[90]: " + qid + ": removed\n";
        // The text is flushed past 8 MiB so memory stays bounded however many mails are written.
        if (text.size() > (8 << 20)) {
            out << text;
            text.clear();
        }
    }
    // Writes whatever is left from the last partial batch.
    out << text;
}

// Returns the number after the first line of /proc/self/status that begins with field, in kB
// (atoll stops at " kB"), or -1 when no line matches.
long long StatusKb(const char *field)
{
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind(field, 0) == 0)
            return std::atoll(line.c_str() + std::string(field).size());
    }
    return -1;
}

// The plain SQLite side: the same database file, the obvious queries.
class Plain {
public:
    explicit Plain(const std::string &path)
    {
        sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READONLY, nullptr);
    }
    ~Plain() { sqlite3_close(db_); }
    // Rows of the statement read to the end; -1 on failure.
    long long Rows(const std::string &sql, const std::string &text = {})
    {
        sqlite3_stmt *s = nullptr;
        if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &s, nullptr) != SQLITE_OK)
            return -1;
        if (!text.empty())
            sqlite3_bind_text(s, 1, text.c_str(), -1, SQLITE_TRANSIENT);
        long long n = 0;
        int rc;
        while ((rc = sqlite3_step(s)) == SQLITE_ROW) {
            // Reading a column makes each row be fetched; the test is always true, so each row
            // adds exactly one.
            n += sqlite3_column_bytes(s, 0) >= 0;
        }
        sqlite3_finalize(s);
        // A step that ended in an error rather than at the end makes the whole count -1.
        return rc == SQLITE_DONE ? n : -1;
    }

private:
    sqlite3 *db_ = nullptr;
};

const char kPlainColumns[] = "SELECT message_id, queue_id, log_time, size, status, mail_to, mail_from FROM mail_log";
// The one parameter ?1 is bound once and used for all three columns.
const char kPlainLike[] = " WHERE message_id LIKE ?1 OR mail_from LIKE ?1 OR mail_to LIKE ?1";

// Set by Fill; the plain benchmarks open it only when they run, after Fill.
std::string gDb;

void Fill(const std::string &storeDir)
{
    // The store's package root gets these folders before SetRoot points there and MailLog opens
    // the store.
    fs::create_directories(storeDir + "/etc/postfix");
    fs::create_directories(storeDir + "/etc/postvane");
    PostvanePackage::SetRoot(storeDir);
    gDb = storeDir + "/var/maillog.sqlite";
    MailLog log;
    if (log.error() != 0) {
        std::fprintf(stderr, "cannot open the store in %s\n", storeDir.c_str());
        std::exit(1);
    }
    // A store already holding enough records is kept, and nothing is written or timed.
    if (log.getLogNum() >= gRecords) {
        std::printf("reusing %d records in %s\n", log.getLogNum(), storeDir.c_str());
        return;
    }
    const std::string logPath = storeDir + "/mail.log";
    std::printf("writing the log lines of %lld mails...\n", gRecords);
    std::fflush(stdout);
    WriteLog(logPath, gRecords);
    maillog::CollectStats stats;
    const auto t0 = std::chrono::steady_clock::now();
    const int rc = maillog::CollectMailLog(log, logPath, 1797277800, stats);
    // The time covers only the collection, not writing the log file.
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    // The log file is removed before the result is checked, so it is gone on failure too.
    fs::remove(logPath);
    if (rc != 0) {
        std::fprintf(stderr, "ingest failed\n");
        std::exit(1);
    }
    std::printf("ingest: %lld log lines, %lld records in %.1f s: %.0f records/s (target >= 50000)\n", stats.lines,
                stats.records, s, static_cast<double>(stats.records) / s);
    std::fflush(stdout);
}

// Registers 102 benchmarks: 6 keys times 2 directions times 8 (two pages and two searches, each
// for MailLog and for sqlite3), then count and the exports.
void Register()
{
    for (int k = 0; k < 6; ++k) {
        for (const char *dir : {"ASC", "DESC"}) {
            const std::string key = kSortKeys[k], column = kColumns[k];
            // id in the same direction breaks ties, so rows with equal sort values come in a fixed
            // order.
            const std::string order = std::string(" ORDER BY ") + column + " " + dir + ", id " + dir;
            for (long long offset : {0LL, std::min(kDeepOffset, gRecords - kPage)}) {
                const std::string name = "page/" + key + "/" + dir + "/offset:" + std::to_string(offset);
                // Captured by value because key, dir and offset are loop locals that are gone
                // before the benchmarks run.
                benchmark::RegisterBenchmark(name.c_str(), [=](benchmark::State &st) {
                    // The store is opened before the timed loop, so opening is not measured.
                    MailLog log;
                    std::vector<MailLogInfo> rows;
                    for (auto _ : st) {
                        if (log.load(kPage, static_cast<int>(offset), key, dir, rows) != kPage)
                            st.SkipWithError("short page");
                    }
                })->Unit(benchmark::kMillisecond);
                benchmark::RegisterBenchmark((name + "/sqlite3").c_str(), [=](benchmark::State &st) {
                    Plain plain(gDb);
                    const std::string sql =
                        std::string(kPlainColumns) + order + " LIMIT 50 OFFSET " + std::to_string(offset);
                    for (auto _ : st) {
                        if (plain.Rows(sql) != kPage)
                            st.SkipWithError("short page");
                    }
                })->Unit(benchmark::kMillisecond);
            }
            for (const char *query : {kFewHits, kManyHits}) {
                const std::string name =
                    "search/" + key + "/" + dir + "/" + (query == kFewHits ? "few" : "many") + "(" + query + ")";
                benchmark::RegisterBenchmark(name.c_str(), [=](benchmark::State &st) {
                    MailLog log;
                    std::vector<MailLogInfo> rows;
                    for (auto _ : st) {
                        // The page and the hit count are both timed, as the plain side runs two
                        // statements.
                        if (log.search(kPage, 0, key, dir, query, rows) < 0 || log.getLogNum(query) < 0)
                            st.SkipWithError("search failed");
                    }
                    st.counters["hits"] = log.getLogNum(query);
                })->Unit(benchmark::kMillisecond);
                benchmark::RegisterBenchmark((name + "/sqlite3").c_str(), [=](benchmark::State &st) {
                    Plain plain(gDb);
                    const std::string pattern = std::string("%") + query + "%";
                    for (auto _ : st) {
                        // A count(*) query yields exactly one row, so any other result counts as
                        // failure.
                        if (plain.Rows(std::string(kPlainColumns) + kPlainLike + order + " LIMIT 50", pattern) < 0 ||
                            plain.Rows(std::string("SELECT count(*) FROM mail_log") + kPlainLike, pattern) != 1)
                            st.SkipWithError("search failed");
                    }
                })->Unit(benchmark::kMillisecond);
            }
        }
    }
    benchmark::RegisterBenchmark("count", [](benchmark::State &st) {
        MailLog log;
        for (auto _ : st)
            benchmark::DoNotOptimize(log.getLogNum());
    })->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("count/sqlite3", [](benchmark::State &st) {
        Plain plain(gDb);
        for (auto _ : st)
            benchmark::DoNotOptimize(plain.Rows("SELECT count(*) FROM mail_log"));
    })->Unit(benchmark::kMillisecond);

    // The export's walk: batches of 100 by key, every record formatted
    // into a row and dropped; memory is the peak above the start.
    for (const char *key : {"date", "mail_from"}) {
        const std::string name = std::string("export/") + key;
        benchmark::RegisterBenchmark(name.c_str(), [key](benchmark::State &st) {
            MailLog log;
            long long peak = 0, rows = 0;
            for (auto _ : st) {
                // Writing 5 to clear_refs resets the peak resident size, so VmHWM afterwards
                // measures only this walk.
                std::ofstream("/proc/self/clear_refs") << "5";
                const long long before = StatusKb("VmRSS:");
                MailLog::Cursor cursor;
                std::vector<MailLogInfo> batch;
                std::string row;
                rows = 0;
                // The cursor carries the position from one batch to the next; the walk ends when a
                // batch comes back empty or fails.
                while (log.loadAfter(100, key, "DESC", cursor, batch) > 0) {
                    for (const MailLogInfo &m : batch) {
                        row = "<tr><td>" + m.strMessageID + "</td><td>" + m.strMailFrom + "</td><td>" + m.strMailTo +
                              "</td></tr>\n";
                        benchmark::DoNotOptimize(row.data());
                        ++rows;
                    }
                }
                peak = StatusKb("VmHWM:") - before;
            }
            st.counters["records"] = static_cast<double>(rows);
            st.counters["peak_kB"] = static_cast<double>(peak);
        })->Unit(benchmark::kMillisecond)->Iterations(1);
        benchmark::RegisterBenchmark((name + "/sqlite3").c_str(), [key](benchmark::State &st) {
            // One statement streaming every row in order.
            Plain plain(gDb);
            // Only date has a column of another name; mail_from is the same on both sides.
            const std::string column = std::string(key) == "date" ? "log_time" : key;
            for (auto _ : st)
                benchmark::DoNotOptimize(plain.Rows(std::string(kPlainColumns) + " ORDER BY " + column + " DESC, id DESC"));
        })->Unit(benchmark::kMillisecond)->Iterations(1);
    }
}

}  // namespace

int main(int argc, char **argv)
{
    std::string store;
    // Keeps argv[0] and every flag not handled here for the benchmark library.
    std::vector<char *> rest{argv[0]};
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a.rfind("--records=", 0) == 0)
            gRecords = std::atoll(a.c_str() + 10);
        else if (a.rfind("--store=", 0) == 0)
            store = a.substr(8);
        else
            rest.push_back(argv[i]);
    }
    // The floor keeps gRecords - kPage positive for the deep page.
    if (gRecords < 1000) {
        std::fprintf(stderr, "usage: mail_log_bench [--records=N (>= 1000)] [--store=DIR] [benchmark flags]\n");
        return 2;
    }
    const bool temporary = store.empty();
    // The process id keeps concurrent runs in separate folders.
    if (temporary)
        store = (fs::temp_directory_path() / ("mail_log_bench." + std::to_string(getpid()))).string();
    // Fill runs first: it sets gDb and makes sure the store holds the records that every
    // registered benchmark reads.
    Fill(store);
    Register();
    int n = static_cast<int>(rest.size());
    benchmark::Initialize(&n, rest.data());
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // Only a folder made for this run is removed; a --store folder stays for reuse.
    if (temporary)
        fs::remove_all(store);
    return 0;
}
