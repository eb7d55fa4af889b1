// Reading the timestamp, service and queue id of a Postfix log line.
#include "postfix_log_line.h"

#include <cstring>

namespace maillog {

namespace {

bool IsDigit(char c)
{
    return c >= '0' && c <= '9';
}

// ASCII ranges only, so the result does not depend on the locale as isalnum would.
bool IsAlnum(char c)
{
    return IsDigit(c) || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// The number of the digits s[at, at + n); -1 when one is no digit.
int Digits(std::string_view s, size_t at, size_t n)
{
    // The bound is checked before any byte is read, so a short line gives -1 instead of reading
    // past its end: Digits("12", 1, 2) is -1 because 1 + 2 > 2.
    if (at + n > s.size())
        return -1;
    int v = 0;
    for (size_t i = at; i < at + n; ++i) {
        if (!IsDigit(s[i]))
            return -1;
        // Four digits at most are read here, so the value cannot overflow; "0930" goes 0, 9, 93,
        // 930.
        v = v * 10 + (s[i] - '0');
    }
    return v;
}

int Month(std::string_view name)
{
    // The twelve names are packed three bytes apiece, so month m starts at m * 3; the index is
    // 0-based like tm_mon.
    static const char kMonths[] = "JanFebMarAprMayJunJulAugSepOctNovDec";
    for (int m = 0; m < 12; ++m) {
        if (name == std::string_view(kMonths + m * 3, 3))
            return m;
    }
    return -1;
}

// Days from 1970-01-01 of a date of the proleptic Gregorian calendar.
long long DaysFromCivil(long long y, unsigned m, unsigned d)
{
    // The year is counted from March so that a leap day is the last day of its year; 1970-01-01
    // becomes year 1969, doy 306, doe 135080, era 4, and 4 * 146097 + 135080 - 719468 gives 0.
    y -= m <= 2;
    // Subtracting 399 first makes the division round down for negative years.
    const long long era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<long long>(doe) - 719468;
}

// "2026-12-14T19:50:00[.ffffff](Z|+hh:mm|-hh:mm)": the time, or -1.
time_t Iso8601(std::string_view s, size_t &length)
{
    // Any Digits call that ran past the end gives -1, and the condition stops at the first failing
    // test, so the separator bytes are indexed only once all digits exist, which proves at least
    // 19 bytes.
    const int year = Digits(s, 0, 4), month = Digits(s, 5, 2), day = Digits(s, 8, 2);
    const int hour = Digits(s, 11, 2), minute = Digits(s, 14, 2), second = Digits(s, 17, 2);
    if (year < 0 || month < 1 || month > 12 || day < 1 || day > 31 || hour < 0 || hour > 23 || minute < 0 ||
        minute > 59 || second < 0 || second > 60 || s[4] != '-' || s[7] != '-' || s[10] != 'T' || s[13] != ':' ||
        s[16] != ':')
        return -1;
    size_t at = 19;
    // Fraction digits of any count are skipped; they do not change the result.
    if (at < s.size() && s[at] == '.') {
        ++at;
        while (at < s.size() && IsDigit(s[at]))
            ++at;
    }
    long long offset = 0;
    if (at < s.size() && s[at] == 'Z') {
        ++at;
    } else if (at < s.size() && (s[at] == '+' || s[at] == '-')) {
        // om is not negative only when s reaches at + 6, so s[at + 3] is read only after that is
        // known.
        const int oh = Digits(s, at + 1, 2), om = Digits(s, at + 4, 2);
        if (oh < 0 || om < 0 || s[at + 3] != ':')
            return -1;
        // The offset is subtracted at the end: 19:50:00+01:00 becomes 18:50:00 UTC.
        offset = (s[at] == '+' ? 1 : -1) * (oh * 3600LL + om * 60LL);
        at += 6;
    } else {
        return -1;
    }
    // length ends after the zone, so the caller can check that a space follows.
    length = at;
    const long long days = DaysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day));
    return static_cast<time_t>(days * 86400 + hour * 3600LL + minute * 60LL + second - offset);
}

}  // namespace

time_t LogClock::Traditional(std::string_view s)
{
    // "Mmm dd hh:mm:ss", the day padded with a space.
    const int month = Month(s.substr(0, 3));
    // "Dec  4" has a space before one digit at index 5, while "Dec 14" has two digits at 4 and 5;
    // Parse always hands over exactly 15 bytes.
    const int day = s[4] == ' ' ? Digits(s, 5, 1) : Digits(s, 4, 2);
    const int hour = Digits(s, 7, 2), minute = Digits(s, 10, 2), second = Digits(s, 13, 2);
    if (month < 0 || s[3] != ' ' || day < 1 || day > 31 || s[6] != ' ' || hour < 0 || hour > 23 || s[9] != ':' ||
        minute < 0 || minute > 59 || s[12] != ':' || second < 0 || second > 60)
        return -1;
    // Month, day and hour, such as "Dec 14 19", name the hour whose start is cached.
    const std::string_view key = s.substr(0, 9);
    if (key != hourKey_) {
        struct tm now {};
        localtime_r(&now_, &now);
        time_t start = -1;
        // The latest year that puts the stamp at most a day after now.
        for (int year = now.tm_year + 1; year >= now.tm_year - 1; --year) {
            struct tm t {};
            t.tm_year = year;
            t.tm_mon = month;
            t.tm_mday = day;
            t.tm_hour = hour;
            // A value of -1 lets mktime take the daylight saving state from the local rules.
            t.tm_isdst = -1;
            start = mktime(&t);
            if (start != -1 && start <= now_ + 86400)
                break;
        }
        // A failed lookup is cached too, so later lines of the same hour also give -1 without
        // calling mktime again.
        hourKey_.assign(key);
        hourStart_ = start;
    }
    if (hourStart_ == -1)
        return -1;
    return hourStart_ + minute * 60 + second;
}

time_t LogClock::Parse(std::string_view line, size_t &length)
{
    // A traditional stamp is 15 bytes followed by a space and starts with a month name; an ISO
    // stamp starts with a digit and is at least 20 bytes, as in "2026-12-14T19:50:00Z".
    if (line.size() >= 16 && line[15] == ' ' && !IsDigit(line[0])) {
        length = 15;
        return Traditional(line.substr(0, 15));
    }
    if (line.size() >= 20 && IsDigit(line[0]))
        return Iso8601(line, length);
    return -1;
}

bool ParsePostfixLine(std::string_view line, LogClock &clock, PostfixLine &out)
{
    size_t at = 0;
    const time_t when = clock.Parse(line, at);
    // at is valid only when a stamp was found, and a space must follow it.
    if (when == -1 || at >= line.size() || line[at] != ' ')
        return false;
    std::string_view rest = line.substr(at + 1);
    // The host name, unless the program follows the stamp directly.
    size_t space = rest.find(' ');
    if (space == std::string_view::npos)
        return false;
    std::string_view program = rest.substr(0, space);
    // A first word that does not end in ':' is taken as the host name, and the word after it must
    // be the program, as in "nas postfix/smtpd[812]:".
    if (program.empty() || program.back() != ':') {
        rest = rest.substr(space + 1);
        space = rest.find(' ');
        if (space == std::string_view::npos)
            return false;
        program = rest.substr(0, space);
        if (program.empty() || program.back() != ':')
            return false;
    }
    rest = rest.substr(space + 1);
    program.remove_suffix(1);
    // "name[pid]"
    const size_t open = program.find('[');
    if (open != std::string_view::npos) {
        if (program.back() != ']')
            return false;
        program = program.substr(0, open);
    }
    const size_t slash = program.rfind('/');
    // The prefix admits "postfix-INSTANCE/..." as well; the service is the part after the last
    // slash, so "postfix-out/smtp" gives "smtp".
    if (program.substr(0, 7) != "postfix" || slash == std::string_view::npos || slash + 1 == program.size())
        return false;
    // "4F2C31A2B3: ..." (or a long queue id); never "NOQUEUE: ...".
    const size_t colon = rest.find(": ");
    // The colon's position is the id's length, which must be 5 to 32 alphanumeric characters;
    // "NOQUEUE" passes those checks, so it is rejected by name.
    if (colon == std::string_view::npos || colon < 5 || colon > 32)
        return false;
    const std::string_view id = rest.substr(0, colon);
    for (char c : id) {
        if (!IsAlnum(c))
            return false;
    }
    if (id == "NOQUEUE")
        return false;
    // All views point into line and stay valid only while the caller keeps that buffer.
    out.time = when;
    out.service = program.substr(slash + 1);
    out.queueId = id;
    out.text = rest.substr(colon + 2);
    return true;
}

bool PostfixField(std::string_view text, std::string_view name, std::string_view &value)
{
    size_t at = 0;
    for (;;) {
        at = text.find(name, at);
        if (at == std::string_view::npos)
            return false;
        // A name counts only at the start of the text or after ", ", and only when '=' follows, so
        // "to" inside "orig_to=" is passed over.
        const bool starts = at == 0 || (at >= 2 && text.substr(at - 2, 2) == ", ");
        if (starts && at + name.size() < text.size() && text[at + name.size()] == '=')
            break;
        at += name.size();
    }
    std::string_view v = text.substr(at + name.size() + 1);
    if (!v.empty() && v.front() == '<') {
        // Up to the ">" that ends the field.
        for (size_t end = v.find('>'); end != std::string_view::npos; end = v.find('>', end + 1)) {
            if (end + 1 == v.size() || v[end + 1] == ',' || v[end + 1] == ' ') {
                value = v.substr(1, end - 1);
                return true;
            }
        }
        // Without a closing '>', the rest after '<' is the value.
        value = v.substr(1);
        return true;
    }
    // The value stops at the first comma or space: "status=sent (250 ok)" gives "sent", and a
    // value at the end of the text runs to that end.
    const size_t end = v.find_first_of(", ");
    value = v.substr(0, end);
    return true;
}

}  // namespace maillog
