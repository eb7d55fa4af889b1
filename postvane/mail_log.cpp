// The mail log: pages, search, export and clearing.
#include <ostream>
#include <string>
#include <vector>

#include "html_text.h"
#include "libpostvane/mail_log.h"
#include "mail_log_row.h"
#include "paging.h"
#include "postvane_handler.h"

namespace {

// Records per load of the export.
constexpr int kExportBatch = 100;
// The name the browser offers for the download; the body is an HTML page even though the content
// type is sent as octet-stream.
constexpr const char *kExportFileName = "tavomaillog.html";

// The status word comes from the UI text table, so it is empty when the table lacks that word;
// size, date and time are already formatted as the pages show them.
Json::Value Row(const MailLogInfo &m, const Json::Value &texts)
{
    Json::Value row(Json::objectValue);
    row["message_id"] = m.strMessageID;
    row["date"] = postvane::MailDateText(m.date);
    row["time"] = postvane::MailTimeText(m.date);
    row["size"] = postvane::MailSizeText(m.mailSize);
    row["status"] = postvane::MailStatusWord(texts, m.status);
    row["mail_to"] = m.strMailTo;
    row["mail_from"] = m.strMailFrom;
    return row;
}

// The row the pages show for an empty list.
Json::Value PlaceholderRow(bool withMessageId)
{
    // A search answer leaves out "message_id" and a load answer keeps it. This is a single object,
    // not an array.
    Json::Value row(Json::objectValue);
    if (withMessageId)
        row["message_id"] = "";
    for (const char *member : {"date", "time", "size", "status", "mail_to", "mail_from"})
        row[member] = "";
    return row;
}

// One row of the export; every cell escaped, since addresses and message
// ids come from outside mail.
void WriteExportRow(std::ostream &out, const MailLogInfo &m, const Json::Value &texts)
{
    using postvane::HtmlEscape;
    // Cells follow the header's order: message id, date, time, from, to, size, status. Flushing
    // after each row lets a long export reach the browser while the store is still being read.
    out << "<tr>\n";
    for (const std::string &cell :
         {m.strMessageID, postvane::MailDateText(m.date), postvane::MailTimeText(m.date)})
        out << "<td align=\"center\">" << HtmlEscape(cell) << "</td>\n";
    for (const std::string &cell : {m.strMailFrom, m.strMailTo, postvane::MailSizeText(m.mailSize),
                                    postvane::MailStatusWord(texts, m.status)})
        out << "<td align=\"center\">" << HtmlEscape(cell) << "</td>";
    out << "</tr>\n";
    out.flush();
}

// A store that cannot be opened: logged, and answered "success" false
// without "errinfo". False then.
bool Opened(PostvaneHandler &handler, const MailLog &log)
{
    // An error code of 0 from the store means it opened and can be used.
    if (log.error() == 0)
        return true;
    TAVO_LOGERR("mail log init fail");
    Json::Value response(Json::objectValue);
    handler.SetSuccess(response, false);
    handler.PrintResponse(response, "");
    return false;
}

}  // namespace

// load_log and search_log differ in the store call, its count and the
// placeholder of an empty answer.
void PostvaneHandler::MailLogList(bool search)
{
    const postvane::Page page = postvane::ParsePage(Web().In("start", "0"), Web().In("limit", "0"));
    const std::string dir = Web().In("dir", "DESC");
    const std::string query = search ? Web().In("query", "") : std::string();
    const std::string language = Web().GetUILanguage();
    Json::Value response(Json::objectValue);

    MailLog log;
    if (!Opened(*this, log))
        return;
    const Json::Value texts = postvane::LoadUITexts(language);
    // The sort key is narrowed to a column the store knows; "dir" is passed on as received.
    const std::string sort = postvane::MailLogSortKey(Web().In("sort", "date"));
    const int limit = static_cast<int>(page.limit);
    const int start = static_cast<int>(page.start);
    std::vector<MailLogInfo> records;
    const int got = search ? log.search(limit, start, sort, dir, query, records)
                           : log.load(limit, start, sort, dir, records);
    if (got < 0) {
        if (search)
            TAVO_LOGERR("search log fail");
        else
            TAVO_LOGERR("load log fail");
        AnswerResult(response, false);
        return;
    }
    // For an empty list, "items" holds the single placeholder object, and "total" is 1 for a load
    // but 0 for a search.
    if (records.empty()) {
        response["items"] = PlaceholderRow(!search);
        response["total"] = search ? 0 : 1;
    } else {
        Json::Value items(Json::arrayValue);
        for (const MailLogInfo &m : records)
            items.append(Row(m, texts));
        response["items"] = items;
        // When counting fails, a negative result falls back to the page size: with limit 50 and a
        // count of -1, "total" is 50.
        const int total = search ? log.getLogNum(query) : log.getLogNum();
        response["total"] = total < 0 ? limit : total;
    }
    AnswerResult(response, true);
}

void PostvaneHandler::MailLogLoad()
{
    MailLogList(false);
}

void PostvaneHandler::MailLogSearch()
{
    MailLogList(true);
}

void PostvaneHandler::MailLogExport()
{
    const std::string dir = Web().In("dir", "DESC");
    const std::string sort = postvane::MailLogSortKey(Web().In("sort", "date"));
    const Json::Value texts = postvane::LoadUITexts(Web().GetUILanguage());
    // The headers are written by hand, and the blank line ends them. They go out before the store
    // is opened, so even a failed store yields a downloadable page.
    std::ostream &out = Web().WriteRaw();
    out << "Content-Type:application/octet-stream\n"
        << "Content-Disposition:attachment; filename=\"" << kExportFileName << "\"\n\n";

    MailLog log;
    if (log.error() != 0) {
        // An empty table, so the download is still a whole page.
        TAVO_LOGERR("mail log init fail");
    }
    const std::string title = postvane::HtmlEscape(postvane::MailLogText(texts, "mail_log"));
    out << "<html><head>\n"
        << "<meta http-equiv=\"Content-Type\" content=\"text/html; charset=utf-8;\">\n"
        << "<title>" << title << "</title>\n"
        << "</head>\n"
        << "<body>\n"
        << "<center><h2> " << title << " </h2></center>\n"
        << "<table border=1 width=95%>\n"
        << "<tr>\n";
    for (const char *key : {"message_id", "date", "time", "mail_from", "mail_to", "mail_size", "mail_status"})
        out << "<th>" << postvane::HtmlEscape(postvane::MailLogText(texts, key)) << "</th>";
    out << "</tr>\n";
    out.flush();

    // A batch shorter than kExportBatch ends the loop. With 250 records the batches are 100, 100
    // and 50. With 200 records a third call returns 0 and ends it.
    if (log.error() == 0) {
        // The store hands out the whole log in key order batch by batch;
        // each batch continues where the last one ended.
        MailLog::Cursor cursor;
        std::vector<MailLogInfo> records;
        for (;;) {
            const int got = log.loadAfter(kExportBatch, sort, dir, cursor, records);
            if (got < 0) {
                // Rows already written stay in the download, and the page is still closed below.
                TAVO_LOGERR("load log fail");
                break;
            }
            for (const MailLogInfo &m : records)
                WriteExportRow(out, m, texts);
            if (got < kExportBatch)
                break;
        }
    }
    // This is written on every path, so the table and page are always closed.
    out << "</table></body></html>\n";
    out.flush();
}

void PostvaneHandler::MailLogClear(const Json::Value &)
{
    Json::Value response(Json::objectValue);
    MailLog log;
    if (!Opened(*this, log))
        return;
    // A negative result from clear is a failure; the answer's success follows it.
    const bool ok = log.clear() >= 0;
    if (!ok)
        TAVO_LOGERR("clear log fail");
    AnswerResult(response, ok);
}
