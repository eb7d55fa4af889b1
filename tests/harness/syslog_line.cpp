/* Turns a datagram sent to /dev/log ("<PRI>Mmm dd hh:mm:ss ident[pid]: msg",
 * as the C library and logger send it) into the line the syslog file keeps. */
#include <algorithm>
#include <cctype>

#include "harness/sandbox_internal.h"

namespace tavo::harness::internal {

namespace {

constexpr const char *kSeverities[8] = {"emerg", "alert",  "crit", "err",
                                        "warning", "notice", "info", "debug"};

bool IsDigit(char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; }

// "Mmm dd hh:mm:ss " (the day space-padded)
bool StartsWithTimestamp(std::string_view s)
{
    if (s.size() < 16)
        return false;
    for (int i = 0; i < 3; i++)
        if (!std::isalpha(static_cast<unsigned char>(s[i])))
            return false;
    return s[3] == ' ' && (s[4] == ' ' || IsDigit(s[4])) && IsDigit(s[5]) && s[6] == ' ' &&
           IsDigit(s[7]) && IsDigit(s[8]) && s[9] == ':' && IsDigit(s[10]) && IsDigit(s[11]) &&
           s[12] == ':' && IsDigit(s[13]) && IsDigit(s[14]) && s[15] == ' ';
}

}  // namespace

std::string FormatSyslogLine(std::string_view d)
{
    while (!d.empty() && (d.back() == '\n' || d.back() == '\0'))
        d.remove_suffix(1);

    // Without a priority the message counts as user.notice.
    int severity = 5;
    if (d.size() > 2 && d.front() == '<') {
        size_t close = d.find('>');
        if (close != std::string_view::npos && close > 1 && close <= 4) {
            int pri = 0;
            bool ok = true;
            for (size_t i = 1; i < close; i++) {
                ok = ok && IsDigit(d[i]);
                pri = pri * 10 + (d[i] - '0');
            }
            if (ok) {
                severity = pri & 7;
                d.remove_prefix(close + 1);
            }
        }
    }
    if (StartsWithTimestamp(d))
        d.remove_prefix(16);

    std::string_view ident, message = d;
    bool tagged = false;
    size_t colon = d.find(": ");
    if (colon == std::string_view::npos && d.size() > 0 && d.back() == ':')
        colon = d.size() - 1;
    if (colon != std::string_view::npos && d.substr(0, colon).find(' ') == std::string_view::npos) {
        tagged = true;
        ident = d.substr(0, colon);
        message = d.substr(std::min(colon + 2, d.size()));
        // "ident[pid]" -> "ident"
        if (!ident.empty() && ident.back() == ']') {
            size_t open = ident.rfind('[');
            if (open != std::string_view::npos)
                ident = ident.substr(0, open);
        }
    }

    std::string line = kSeverities[severity];
    line += ' ';
    if (tagged) {
        line += ident;
        line += ": ";
    }
    // One line per message: an inner newline shows as "\n".
    for (char c : message) {
        if (c == '\n')
            line += "\\n";
        else
            line += c;
    }
    return line;
}

}  // namespace tavo::harness::internal
