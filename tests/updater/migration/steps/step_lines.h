// The lines migration steps log, as the step tests compare them: the text
// after the level, the unit and the source line.
#pragma once

#include <initializer_list>
#include <regex>
#include <string>
#include <vector>

namespace tavo::test {

// A step's error line: "err <unit>: updater_lib:NN text".
inline const std::regex kStepErrorLine("^err [^:]*: updater_lib:[0-9]+ (.*)$");

// The first group of each line that one of the patterns matches, in order.
inline std::vector<std::string> MatchedLines(const std::vector<std::string> &syslog,
                                             std::initializer_list<const std::regex *> patterns)
{
    std::vector<std::string> lines;
    std::smatch m;
    for (const std::string &line : syslog)
        for (const std::regex *re : patterns)
            if (std::regex_match(line, m, *re)) {
                lines.push_back(m[1]);
                break;
            }
    return lines;
}

}  // namespace tavo::test
