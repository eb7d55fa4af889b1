/* The mail log as the pages show it: a record becomes a row of texts
 * (date, time, size in kilobytes, a status word of the UI language), and
 * the sort key of a request is one the store knows. */
#ifndef POSTVANE_MAIL_LOG_ROW_H
#define POSTVANE_MAIL_LOG_ROW_H

#include <json/value.h>

#include <cstdint>
#include <string>

#include "libpostvane/types.h"

namespace postvane {

/* "date" and "time" sort by "date"; "message_id", "mail_from", "mail_to",
 * "size" and "status" are kept; anything else is "date". */
std::string MailLogSortKey(const std::string &sort);

/* The size as the pages show it: kilobytes with at most one decimal, cut
 * (not rounded) after the first, and "KB": 512 -> "0.5KB", 1024 -> "1KB",
 * 1234567 -> "1205.6KB". From a million kilobytes on, whole kilobytes. */
std::string MailSizeText(std::int32_t bytes);

/* The word of status in section "maillog" of the UI text table texts
 * ("send", "receive", "bounce", "resend"; "unknow" for any other value);
 * empty when the table has none. */
std::string MailStatusWord(const Json::Value &texts, int status);

/* A word of section "maillog" of the UI text table; empty when missing. */
std::string MailLogText(const Json::Value &texts, const char *key);

/* The record's date "YYYY-MM-DD" and time of day "hh:mm:ss". */
std::string MailDateText(const struct tm &date);
std::string MailTimeText(const struct tm &date);

/* The UI text table of the caller's language. */
Json::Value LoadUITexts(const std::string &language);

}  // namespace postvane

#endif
