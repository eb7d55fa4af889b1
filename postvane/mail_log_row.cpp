// Texts of the mail log's rows: sort key, size, status word, date and time.
#include "mail_log_row.h"

#include <ctime>
#include <sstream>
#include <string_view>

#include "tavo/cgi/localized_string_parser.h"

namespace postvane {

namespace {

// Where the package keeps the text tables of its pages, one folder per
// UI language.
constexpr const char *kTextsDir = "/var/packages/Postvane/target/app/texts/";

// From here on the stream's default formatting turns to exponent form.
constexpr float kWholeKilobytesFrom = 999999.5f;

std::string Strftime(const char *format, const struct tm &date)
{
    char buf[64];
    const size_t n = std::strftime(buf, sizeof buf, format, &date);
    return std::string(buf, n);
}

}  // namespace

std::string MailLogSortKey(const std::string &sort)
{
    static constexpr std::string_view kKept[] = {"message_id", "mail_from", "mail_to", "size", "status"};
    for (std::string_view key : kKept) {
        if (sort == key)
            return sort;
    }
    return "date";
}

std::string MailSizeText(std::int32_t bytes)
{
    const float kb = static_cast<float>(bytes * (1.0 / 1024));
    std::ostringstream out;
    if (kb >= kWholeKilobytesFrom || kb <= -kWholeKilobytesFrom) {
        // Six significant digits would print 1e+06 and the cut below would
        // make it 1KB; whole kilobytes read right.
        out.setf(std::ios::fixed);
        out.precision(0);
    }
    out << kb;
    std::string text = out.str();
    const size_t dot = text.find('.');
    if (dot != std::string::npos && dot + 2 < text.size())
        text.resize(dot + 2);
    return text + "KB";
}

std::string MailLogText(const Json::Value &texts, const char *key)
{
    if (!texts.isObject())
        return {};
    const Json::Value &section = texts["maillog"];
    if (!section.isObject())
        return {};
    const Json::Value &word = section[key];
    return word.isString() ? word.asString() : std::string();
}

std::string MailStatusWord(const Json::Value &texts, int status)
{
    switch (status) {
    case STATUS_SENT:
        return MailLogText(texts, "send");
    case STATUS_RECEIVE:
        return MailLogText(texts, "receive");
    case STATUS_BOUNCE:
        return MailLogText(texts, "bounce");
    case STATUS_RESENT:
        return MailLogText(texts, "resend");
    default:
        return MailLogText(texts, "unknow");
    }
}

std::string MailDateText(const struct tm &date)
{
    return Strftime("%Y-%m-%d", date);
}

std::string MailTimeText(const struct tm &date)
{
    // No locale is set: "%X" is hours:minutes:seconds.
    return Strftime("%X", date);
}

Json::Value LoadUITexts(const std::string &language)
{
    return TAVO::QPX::LocalizedStringParser::ParseTexts(kTextsDir + language);
}

}  // namespace postvane
