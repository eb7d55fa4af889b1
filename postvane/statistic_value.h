/* How the traffic charts show a bucket of the mail statistics. */
#ifndef POSTVANE_STATISTIC_VALUE_H
#define POSTVANE_STATISTIC_VALUE_H

#include <cstdint>
#include <string>

namespace postvane {

/* A message count as the pages read it: its low 32 bits as a signed
 * 32-bit integer. */
std::int32_t CountValue(std::uint64_t count);

/* A byte total as kilobytes with exactly one decimal ("1.5" for 1536). */
std::string KilobytesText(std::uint64_t bytes);

}  // namespace postvane

#endif
