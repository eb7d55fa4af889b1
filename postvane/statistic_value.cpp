// Values of the traffic charts.
#include "statistic_value.h"

#include <cstdio>

namespace postvane {

std::int32_t CountValue(std::uint64_t count)
{
    // Only the low 32 bits count: 4294967295 gives -1, and 4294967296 gives 0.
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(count));
}

std::string KilobytesText(std::uint64_t bytes)
{
    char buf[512];
    // For example, 1000 bytes give 0.977 kB, printed as "1.0".
    const double kb = static_cast<double>(bytes) * (1.0 / 1024);
    std::snprintf(buf, sizeof(buf), "%.1Lf", static_cast<long double>(kb));
    return buf;
}

}  // namespace postvane
