// The clamped "start" and "limit" of paged answers.
#include "paging.h"

#include <algorithm>
#include <cstdlib>

namespace postvane {

std::int64_t PageValue(const std::string &text)
{
    // strtoll saturates on overflow; the clamp then holds either end.
    const long long value = std::strtoll(text.c_str(), nullptr, 10);
    return std::clamp<std::int64_t>(value, 0, kPageValueMax);
}

Page ParsePage(const std::string &start, const std::string &limit)
{
    return Page{PageValue(start), PageValue(limit)};
}

}  // namespace postvane
