// The Postfix log-line reader of the mail log: time stamps, service,
// queue entry and the fields of its text. What it reads lies inside the
// line.
#include <cstdlib>
#include <string>

#include "fuzz_support.h"
#include "postfix_log_line.h"

namespace {

bool Inside(std::string_view part, std::string_view whole)
{
    return part.empty() || (part.data() >= whole.data() && part.data() + part.size() <= whole.data() + whole.size());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    tavo_fuzz::Input in(data, size);
    const uint32_t now = in.Word();
    const std::string line(in.Rest());
    maillog::LogClock clock(static_cast<time_t>(now));
    size_t length = 0;
    clock.Parse(line, length);
    maillog::PostfixLine out;
    if (maillog::ParsePostfixLine(line, clock, out)) {
        if (!Inside(out.service, line) || !Inside(out.queueId, line) || !Inside(out.text, line))
            std::abort();
        std::string_view value;
        for (const char *name : {"to", "from", "relay", "status", "size", "nrcpt", "client"}) {
            if (maillog::PostfixField(out.text, name, value) && !Inside(value, line))
                std::abort();
        }
    }
    return 0;
}
