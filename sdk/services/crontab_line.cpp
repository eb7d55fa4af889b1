// Schedule lines of the system crontab: splitting one into its fields,
// telling whose it is, and making one from a schedule.
#include <array>
#include <string>
#include <string_view>

#include "services/internal/crontab.h"

namespace tavo {

namespace {

// Fields are separated by spaces and tabs only.
constexpr std::string_view kBlanks = " \t";
constexpr std::string_view kLineEnd = " \t\r\n";

std::string_view DropTrailing(std::string_view s)
{
    size_t end = s.find_last_not_of(kLineEnd);
    // A line of nothing but blanks becomes empty.
    return end == std::string_view::npos ? std::string_view() : s.substr(0, end + 1);
}

}  // namespace

// Splits a system crontab line into five time fields, the user field and the command, which is the
// rest of the line with its inner blanks kept. For example, "0\t3\t*\t*\t*\troot\t/bin/job -x\n"
// gives "0", "3", "*", "*", "*", "root" and "/bin/job -x".
std::optional<CrontabFields> CrontabParseLine(std::string_view line)
{
    line = DropTrailing(line);
    std::array<std::string_view, 6> fields;
    size_t at = 0;
    for (auto &field : fields) {
        size_t begin = line.find_first_not_of(kBlanks, at);
        if (begin == std::string_view::npos)
            return std::nullopt;
        size_t end = line.find_first_of(kBlanks, begin);
        // A field that ends the line leaves no command, so the line is no schedule.
        if (end == std::string_view::npos)
            return std::nullopt;  // no command after this field
        field = line.substr(begin, end - begin);
        at = end;
    }
    // Comments, "@reboot"-style shortcuts and "NAME=value" settings are
    // not schedules.
    if (fields[0].front() == '#' || fields[0].front() == '@' || fields[0].find('=') != std::string_view::npos)
        return std::nullopt;
    size_t begin = line.find_first_not_of(kBlanks, at);
    if (begin == std::string_view::npos)
        return std::nullopt;
    return CrontabFields{fields[0], fields[1], fields[2], fields[3], fields[4], fields[5], line.substr(begin)};
}

bool CrontabLineIsFor(std::string_view line, std::string_view command)
{
    auto fields = CrontabParseLine(line);
    // Only the argument's trailing blanks are dropped, so any other difference means no match.
    return fields && fields->command == DropTrailing(command);
}

std::string CrontabFormatLine(const TAVOSCHEDULE &s)
{
    std::string hours = std::to_string(s.startHour);
    // For example, start 8, last 18 and step 2 give "8-18/2". A step of 0, or equal start and last
    // hours, gives just "8".
    if (s.hourStep != 0 && s.startHour != s.lastHour)
        hours += "-" + std::to_string(s.lastHour) + "/" + std::to_string(s.hourStep);
    std::string days;
    // When all seven day bits are set the field is "*". Otherwise the set days are listed in
    // order, so bits 1 and 5 give "1,5".
    if ((s.weekDayMask & TAVO_SCHEDULE_EVERY_DAY) == TAVO_SCHEDULE_EVERY_DAY) {
        days = "*";
    } else {
        for (int day = 0; day < 7; ++day) {
            if (s.weekDayMask & (1 << day))
                days += (days.empty() ? "" : ",") + std::to_string(day);
        }
    }
    // Day of month and month are always "*", and the job runs as root.
    return std::to_string(s.minute) + "\t" + hours + "\t*\t*\t" + days + "\troot\t" + s.szCommand;
}

}  // namespace tavo
