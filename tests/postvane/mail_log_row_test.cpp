/*
 * Unit tests for the helpers that turn a mail log record into page text. They cover the size in KB
 * cut to one decimal, the accepted sort keys with "date" as fallback, status words looked up in a
 * text table, and the date and time strings. Each test runs a table of inputs through a postvane
 * function and compares the string it returns.
 */
#include "mail_log_row.h"

#include <gtest/gtest.h>

#include <climits>

namespace {

// Sizes are cut, not rounded. 1000/1024 is 0.976, which gives "0.9KB", and 1234567/1024 is
// 1205.63, which gives "1205.6KB". Whole KB values have no decimal, 0 bytes is "0KB" but 1 byte is
// "0.0KB", and negative values are cut toward zero.
TEST(MailLogRowTest, SizeTextIsCutAfterOneDecimal)
{
    const struct {
        std::int32_t bytes;
        const char *text;
    } cases[] = {
        {0, "0KB"},
        {1, "0.0KB"},
        {512, "0.5KB"},
        {1000, "0.9KB"},
        {1023, "0.9KB"},
        {1024, "1KB"},
        {1536, "1.5KB"},
        {1234567, "1205.6KB"},
        {104857600, "102400KB"},
        {-1024, "-1KB"},
        {-1536, "-1.5KB"},
        {1023998976, "999999KB"},       // just below where exponents begin
        {1024 * 1000000, "1000000KB"},  // the stream would write 1e+06
        {INT32_MAX, "2097152KB"},
        {INT32_MIN, "-2097152KB"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(postvane::MailSizeText(c.bytes), c.text) << c.bytes;
}

// Only exact lower-case names pass, "time" becomes "date", and every other value, including "" and
// "size ", falls back to "date".
TEST(MailLogRowTest, SortKeysTheStoreKnows)
{
    const struct {
        const char *in, *out;
    } cases[] = {
        {"date", "date"},         {"time", "date"},       {"message_id", "message_id"},
        {"mail_from", "mail_from"}, {"mail_to", "mail_to"}, {"size", "size"},
        {"status", "status"},     {"Size", "date"},       {"subject", "date"},
        {"", "date"},             {"size ", "date"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(postvane::MailLogSortKey(c.in), c.out) << c.in;
}

// Words come only from the "maillog" section. Status numbers with no word of their own use the
// "unknow" key. A missing section, or one that is not an object, gives "".
TEST(MailLogRowTest, StatusWordsComeFromTheTextTable)
{
    Json::Value texts(Json::objectValue);
    texts["maillog"]["send"] = "Sent";
    texts["maillog"]["bounce"] = "Bounced";
    texts["maillog"]["unknow"] = "?";
    texts["other"]["receive"] = "Received";
    EXPECT_EQ(postvane::MailStatusWord(texts, STATUS_SENT), "Sent");
    EXPECT_EQ(postvane::MailStatusWord(texts, STATUS_BOUNCE), "Bounced");
    EXPECT_EQ(postvane::MailStatusWord(texts, STATUS_RECEIVE), "");  // not in its section
    EXPECT_EQ(postvane::MailStatusWord(texts, STATUS_RESENT), "");
    EXPECT_EQ(postvane::MailStatusWord(texts, 7), "?");
    EXPECT_EQ(postvane::MailStatusWord(texts, -1), "?");
    EXPECT_EQ(postvane::MailStatusWord(Json::Value(), STATUS_SENT), "");
    Json::Value odd(Json::objectValue);
    odd["maillog"] = "not a section";
    EXPECT_EQ(postvane::MailLogText(odd, "send"), "");
}

TEST(MailLogRowTest, DateAndTimeOfDay)
{
    struct tm date {};
    // In struct tm, years count from 1900 and months from 0, so these fields are 29 February 2024.
    date.tm_year = 124;
    date.tm_mon = 1;
    date.tm_mday = 29;
    date.tm_hour = 7;
    date.tm_min = 5;
    date.tm_sec = 9;
    EXPECT_EQ(postvane::MailDateText(date), "2024-02-29");
    EXPECT_EQ(postvane::MailTimeText(date), "07:05:09");
}

}  // namespace
