// The crontab reader: the fields of a schedule line, and whether a line
// schedules a command. A line always schedules the command it was read
// with.
#include <cstdlib>
#include <string>

#include "fuzz_support.h"
#include "services/internal/crontab.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    tavo_fuzz::Input in(data, size);
    const std::string command = in.Line(256);
    const std::string_view line = in.Rest();
    tavo::CrontabLineIsFor(line, command);
    if (std::optional<tavo::CrontabFields> f = tavo::CrontabParseLine(line)) {
        if (f->command.empty() || f->user.empty())
            std::abort();
        if (!tavo::CrontabLineIsFor(line, f->command))
            std::abort();
    }
    return 0;
}
