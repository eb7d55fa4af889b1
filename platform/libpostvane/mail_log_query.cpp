// Reading the mail log: pages in any sort order, the walk by key, and
// search.
#include <algorithm>
#include <climits>
#include <new>
#include <string_view>

#include "internal/mail_log_db.h"
#include "libpostvane/mail_log.h"
#include "tavo/log.h"

using pvlib::Prepare;
using pvlib::SortKey;
using pvlib::Stmt;

namespace {

// The trigram pieces a search hands to the index at most; rows holding
// them are then checked against the whole query.
constexpr size_t kMaxPieces = 12;
// A search first walks the sort order itself for this many records: when
// the hits are dense the page is full long before, and nothing needs
// sorting.
constexpr int kDenseWalk = 4000;
// Records fetched per WalkRecords call while walking densely, so at most kDenseWalk / kDenseBatch
// = 8 batches are read before the search falls back to SQL.
constexpr int kDenseBatch = 500;

// Only A to Z are changed; bytes of 0x80 and above pass through, so non-ASCII letters must match
// byte for byte.
char AsciiLower(char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// Whether text contains query, ASCII letters in any case (as LIKE reads
// "%query%" with its own characters escaped).
bool Contains(std::string_view text, std::string_view query)
{
    if (query.size() > text.size())
        return false;
    // A plain scan at every offset. An empty query matches at offset 0, even in empty text,
    // because k is already equal to query.size().
    for (size_t i = 0; i + query.size() <= text.size(); ++i) {
        size_t k = 0;
        while (k < query.size() && AsciiLower(text[i + k]) == AsciiLower(query[k]))
            ++k;
        if (k == query.size())
            return true;
    }
    return false;
}

// The one pattern ?1 is tested against three columns. The backslash escape is the one LikePattern
// writes. The numbers ?2 and ?3 are left free for LIMIT and OFFSET in Query, and ?4 is left free
// for the index match.
const char kSearchWhere[] =
    " (message_id LIKE ?1 ESCAPE '\\' OR mail_from LIKE ?1 ESCAPE '\\' OR mail_to LIKE ?1 ESCAPE '\\')";

// "%query%" with LIKE's own characters taken literally.
std::string LikePattern(const std::string &query)
{
    // Example: the query a_b% becomes %a\_b\%%, so the underscore and percent sign match only
    // themselves.
    std::string p = "%";
    for (char c : query) {
        if (c == '%' || c == '_' || c == '\\')
            p += '\\';
        p += c;
    }
    return p + "%";
}

// The characters of UTF-8 text; false for text that is not UTF-8.
bool SplitCharacters(std::string_view text, std::vector<std::string_view> &chars)
{
    for (size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        // The lead byte gives the length: 0xxxxxxx is 1, 110xxxxx is 2, 1110xxxx is 3 and 11110xxx
        // is 4. For example, 0xC3 >> 5 is 6, so the length is 2. A continuation byte or 0xF8 and
        // above as a lead gives 0 and rejects the text.
        size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
        if (n == 0 || i + n > text.size())
            return false;
        for (size_t k = 1; k < n; ++k) {
            // Every byte after the lead must have the form 10xxxxxx.
            if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80)
                return false;
        }
        chars.push_back(text.substr(i, n));
        i += n;
    }
    return true;
}

// The index query for the rows that may contain query: every one of
// (at most kMaxPieces, spread over the query) three-character pieces,
// each a quoted string. Empty when the query is too short for the index
// (or no UTF-8): then every row is checked.
std::string IndexQuery(const std::string &query)
{
    std::vector<std::string_view> chars;
    if (!SplitCharacters(query, chars) || chars.size() < 3)
        return {};
    // One piece starts at each character that has two more after it. Five characters give 3
    // pieces.
    const size_t pieces = chars.size() - 2;
    // The step is the ceiling of pieces / kMaxPieces. For 30 pieces the step is 3, so pieces start
    // at 0, 3, ..., 27, which gives 10 pieces.
    const size_t step = pieces <= kMaxPieces ? 1 : (pieces + kMaxPieces - 1) / kMaxPieces;
    std::string match;
    for (size_t i = 0; i < pieces; i += step) {
        const size_t at = std::min(i, pieces - 1);
        std::string piece = "\"";
        for (size_t k = at; k < at + 3; ++k) {
            for (char c : chars[k]) {
                piece += c;
                // A double quote inside a piece is doubled, so the piece stays one quoted string
                // in the MATCH syntax.
                if (c == '"')
                    piece += '"';
            }
        }
        piece += "\"";
        // Repeated pieces are dropped. Example: aaaa yields aaa twice but is sent once.
        if (match.find(piece) != std::string::npos)
            continue;
        // The pieces are joined with AND, so the index returns only rows that hold each piece.
        // LIKE then checks the whole query.
        if (!match.empty())
            match += " AND ";
        match += piece;
    }
    return match;
}

// The WHERE clause and its bound texts for query.
struct SearchFilter {
    // The WHERE clause, always with the LIKE test and, when match is not empty, also the index
    // restriction.
    std::string where;
    // The text bound to ?1.
    std::string pattern;
    // The text bound to ?4; empty when the index is not used.
    std::string match;
};

SearchFilter Filter(const std::string &query)
{
    SearchFilter f;
    f.pattern = LikePattern(query);
    f.match = IndexQuery(query);
    f.where = std::string(" WHERE") + kSearchWhere;
    if (!f.match.empty())
        f.where += " AND id IN (SELECT rowid FROM mail_log_text WHERE mail_log_text MATCH ?4)";
    return f;
}

void BindFilter(sqlite3_stmt *s, const SearchFilter &f)
{
    // SQLITE_STATIC binds point into f, so f must outlive the stepping of s. In Query, f is
    // declared before s and is therefore destroyed after it.
    sqlite3_bind_text(s, 1, f.pattern.c_str(), -1, SQLITE_STATIC);
    if (!f.match.empty())
        sqlite3_bind_text(s, 4, f.match.c_str(), -1, SQLITE_STATIC);
}

// Appends every row to out. When next is given, it also records the key and id of the last row so
// a later walk can continue after it; key must be non-null whenever next is. On a step error, rows
// already appended stay in out.
bool ReadRows(sqlite3 *db, sqlite3_stmt *s, std::vector<MailLogInfo> &out, MailLog::Cursor *next,
              const SortKey *key)
{
    int rc;
    while ((rc = sqlite3_step(s)) == SQLITE_ROW) {
        out.push_back(pvlib::ReadRecord(s));
        if (next) {
            next->started = true;
            next->id = sqlite3_column_int64(s, pvlib::kIdColumn);
            if (key->text)
                next->text = pvlib::ColumnText(s, key->index);
            else
                next->number = sqlite3_column_int64(s, key->index);
        }
    }
    if (rc != SQLITE_DONE) {
        TAVO_LOGERR("Mail log read failed: %s", sqlite3_errmsg(db));
        return false;
    }
    return true;
}

// Binds the cursor's key as text or number as the sort key requires. Text is bound with
// SQLITE_TRANSIENT, so it is copied.
void BindKey(sqlite3_stmt *s, int at, const SortKey &key, const MailLog::Cursor &c)
{
    if (key.text)
        sqlite3_bind_text(s, at, c.text.c_str(), -1, SQLITE_TRANSIENT);
    else
        sqlite3_bind_int64(s, at, c.number);
}

}  // namespace

namespace pvlib {

const SortKey &FindSortKey(const std::string &sort)
{
    for (const SortKey &k : kSortKeys) {
        if (sort == k.name)
            return k;
    }
    // An unknown sort name falls back to the first sort key rather than failing.
    return kSortKeys[0];
}

bool Ascending(const std::string &dir)
{
    // ASC in any letter case gives ascending; anything else, including empty, gives descending.
    return sqlite3_stricmp(dir.c_str(), "ASC") == 0;
}

std::string ColumnText(sqlite3_stmt *s, int i)
{
    // A NULL column gives an empty string. The length comes from sqlite3_column_bytes, so embedded
    // NUL bytes are kept.
    const unsigned char *t = sqlite3_column_text(s, i);
    return t ? std::string(reinterpret_cast<const char *>(t), static_cast<size_t>(sqlite3_column_bytes(s, i)))
             : std::string();
}

// Reads columns by position 0 to 6, so the statement's column list must keep this order.
MailLogInfo ReadRecord(sqlite3_stmt *s)
{
    MailLogInfo info;
    info.strMessageID = ColumnText(s, 0);
    info.strQueueID = ColumnText(s, 1);
    info.log_time = static_cast<time_t>(sqlite3_column_int64(s, 2));
    localtime_r(&info.log_time, &info.date);
    info.mailSize = sqlite3_column_int(s, 3);
    info.status = static_cast<MailStatus>(sqlite3_column_int(s, 4));
    info.strMailTo = ColumnText(s, 5);
    info.strMailFrom = ColumnText(s, 6);
    return info;
}

// Without from, it starts at the beginning of the order and uses OFFSET skip. With from, it seeks
// to the cursor: inclusive keeps the cursor's own record (Page starts on a kept record), and
// exclusive resumes after it (loadAfter, DenseSearch). The skip is spread over the two queries.
bool WalkRecords(sqlite3 *db, const SortKey &key, bool asc, const MailLog::Cursor *from, bool inclusive,
                 long long skip, int limit, std::vector<MailLogInfo> &out, MailLog::Cursor &next)
{
    const std::string col = key.column;
    const std::string order = asc ? " ASC" : " DESC";
    // Nothing is read, and next is left as it was.
    if (limit <= 0)
        return true;
    if (!from) {
        Stmt s = Prepare(db, std::string(kRecordColumns) + " ORDER BY " + col + order + ", id" + order +
                                 " LIMIT ?1 OFFSET ?2");
        if (!s)
            return false;
        sqlite3_bind_int(s.get(), 1, limit);
        sqlite3_bind_int64(s.get(), 2, skip);
        return ReadRows(db, s.get(), out, &next, &key);
    }
    // The rest of the records with the start's key (an index seek on key
    // and row), then those after that key: two seeks, no walk from the
    // first record.
    const std::string sameKey = std::string(" WHERE ") + col + " = ?1 AND id " +
                                (asc ? (inclusive ? ">=" : ">") : (inclusive ? "<=" : "<")) + " ?2";
    // out may already hold rows, so only this call's rows are counted.
    const size_t before = out.size();
    {
        Stmt s = Prepare(db, std::string(kRecordColumns) + sameKey + " ORDER BY id" + order + " LIMIT ?3 OFFSET ?4");
        if (!s)
            return false;
        BindKey(s.get(), 1, key, *from);
        sqlite3_bind_int64(s.get(), 2, from->id);
        sqlite3_bind_int(s.get(), 3, limit);
        sqlite3_bind_int64(s.get(), 4, skip);
        if (!ReadRows(db, s.get(), out, &next, &key))
            return false;
    }
    const int got = static_cast<int>(out.size() - before);
    // Rows were found, so the OFFSET was used up inside the same-key rows, and the second query
    // starts at 0.
    if (got > 0) {
        skip = 0;
    } else if (skip > 0) {
        // Fewer records with that key than to skip: skip them all.
        Stmt c = Prepare(db, "SELECT count(*) FROM (SELECT 1 FROM mail_log" + sameKey + " LIMIT ?3)");
        if (!c)
            return false;
        BindKey(c.get(), 1, key, *from);
        sqlite3_bind_int64(c.get(), 2, from->id);
        sqlite3_bind_int64(c.get(), 3, skip);
        const long long n = QueryInt(db, c.get());
        if (n < 0)
            return false;
        // Example: skip is 5 and three rows with the same key follow from. got is 0, n is 3, and
        // the second query skips the remaining 2.
        skip -= n;
    }
    if (got >= limit)
        return true;
    // A strict comparison, so rows that tie with from's key, already handled above, are not
    // returned twice. Ties are ordered by id in the same direction as the first query.
    Stmt s = Prepare(db, std::string(kRecordColumns) + " WHERE " + col + (asc ? " > " : " < ") + "?1 ORDER BY " +
                             col + order + ", id" + order + " LIMIT ?2 OFFSET ?3");
    if (!s)
        return false;
    BindKey(s.get(), 1, key, *from);
    sqlite3_bind_int(s.get(), 2, limit - got);
    sqlite3_bind_int64(s.get(), 3, skip);
    return ReadRows(db, s.get(), out, &next, &key);
}

}  // namespace pvlib

int MailLog::Page(int limit, int start, const std::string &sort, const std::string &dir,
                  std::vector<MailLogInfo> &out)
{
    const SortKey &key = pvlib::FindSortKey(sort);
    const bool asc = pvlib::Ascending(dir);
    // One snapshot for the count, the kept positions and the records.
    pvlib::Transaction snapshot(db_, pvlib::Transaction::Read);
    const int count = getLogNum();
    if (count < 0)
        return -1;
    // A start at or past the end gives an empty page, not an error.
    if (limit == 0 || start >= count)
        return 0;
    pvlib::PageStart at;
    Cursor next;
    // FindPageStart either supplies a kept record plus the skip left from it, or no record, so
    // WalkRecords offsets from the first record.
    if (!pvlib::FindPageStart(db_, key, asc, start, count, at) ||
        !pvlib::WalkRecords(db_, key, asc, at.fromRecord ? &at.record : nullptr, true, at.skip, limit, out, next)) {
        // A failed page returns no partial rows.
        out.clear();
        return -1;
    }
    return static_cast<int>(out.size());
}

int MailLog::Query(int limit, int start, const std::string &sort, const std::string &dir, const std::string *query,
                   std::vector<MailLogInfo> &out)
try {
    out.clear();
    if (!db_ || limit < 0 || start < 0)
        return -1;
    // Without a query, the page comes from the kept positions.
    if (!query)
        return Page(limit, start, sort, dir, out);
    const SortKey &key = pvlib::FindSortKey(sort);
    // true means out already holds the final page; otherwise the SQL search below decides.
    if (DenseSearch(limit, start, key, pvlib::Ascending(dir), *query, out))
        return static_cast<int>(out.size());
    // Drops any hits DenseSearch gathered before it gave up.
    out.clear();
    const char *order = pvlib::Ascending(dir) ? " ASC" : " DESC";
    const SearchFilter f = Filter(*query);
    Stmt s = Prepare(db_, std::string(pvlib::kRecordColumns) + f.where + " ORDER BY " + key.column + order + ", id" +
                              order + " LIMIT ?2 OFFSET ?3");
    if (!s)
        return -1;
    BindFilter(s.get(), f);
    sqlite3_bind_int(s.get(), 2, limit);
    sqlite3_bind_int(s.get(), 3, start);
    // No cursor is tracked for search pages, so next and key are null.
    if (!ReadRows(db_, s.get(), out, nullptr, nullptr)) {
        out.clear();
        return -1;
    }
    return static_cast<int>(out.size());
} catch (const std::bad_alloc &) {
    out.clear();
    return -1;
}

// Walks at most 4000 records of the requested order in batches and filters them in memory with
// Contains. It is tried only for pages ending within 1000 hits. It returns false when it cannot
// decide: a read failed, the text is not UTF-8, or 4000 records gave too few hits while more
// remain.
bool MailLog::DenseSearch(int limit, int start, const pvlib::SortKey &key, bool asc, const std::string &query,
                          std::vector<MailLogInfo> &out)
{
    // Text that is no UTF-8 is left to LIKE, which reads characters.
    std::vector<std::string_view> chars;
    // The sum is taken in long long so it cannot overflow. Example: start 990 with limit 20 gives
    // 1010, which is over 4000 / 4, so the SQL search runs instead.
    if (static_cast<long long>(start) + limit > kDenseWalk / 4 || !SplitCharacters(query, chars))
        return false;
    Cursor cursor;
    std::vector<MailLogInfo> batch;
    int skipped = 0;
    for (int walked = 0; walked < kDenseWalk; walked += kDenseBatch) {
        // next starts as a copy, so an empty batch leaves the cursor where it was.
        Cursor next = cursor;
        batch.clear();
        // Exclusive, so the last record of the previous batch is not read again.
        if (!pvlib::WalkRecords(db_, key, asc, cursor.started ? &cursor : nullptr, false, 0, kDenseBatch, batch, next))
            return false;
        cursor = next;
        for (MailLogInfo &m : batch) {
            if (!Contains(m.strMessageID, query) && !Contains(m.strMailFrom, query) && !Contains(m.strMailTo, query))
                continue;
            // The first start hits are dropped to reach the page's offset.
            if (skipped < start) {
                ++skipped;
                continue;
            }
            out.push_back(std::move(m));
            if (static_cast<int>(out.size()) == limit)
                return true;
        }
        // The whole log walked: the page is what was found.
        if (static_cast<int>(batch.size()) < kDenseBatch)
            return true;
    }
    // Eight full batches were read without filling the page.
    return false;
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

// Continues from cursor (or from the first record when it has not started) and moves it to the
// last record returned. The cursor changes only on success, and an empty result leaves it
// unchanged.
int MailLog::loadAfter(int limit, const std::string &sort, const std::string &dir, Cursor &cursor,
                       std::vector<MailLogInfo> &out)
try {
    out.clear();
    if (!db_ || limit < 0)
        return -1;
    Cursor next = cursor;
    if (!pvlib::WalkRecords(db_, pvlib::FindSortKey(sort), pvlib::Ascending(dir), cursor.started ? &cursor : nullptr,
                            false, 0, limit, out, next)) {
        out.clear();
        return -1;
    }
    cursor = next;
    return static_cast<int>(out.size());
} catch (const std::bad_alloc &) {
    out.clear();
    return -1;
}

int MailLog::getLogNum(const std::string &query)
try {
    if (!db_)
        return -1;
    const SearchFilter f = Filter(query);
    // Counts with the same filter and bindings as the SQL search.
    Stmt s = Prepare(db_, "SELECT count(*) FROM mail_log" + f.where);
    if (!s)
        return -1;
    BindFilter(s.get(), f);
    const long long n = pvlib::QueryInt(db_, s.get());
    // A negative result from QueryInt means failure. Larger counts are clamped to INT32_MAX to fit
    // the int return.
    return n < 0 ? -1 : static_cast<int>(std::min<long long>(n, INT32_MAX));
} catch (const std::bad_alloc &) {
    return -1;
}
