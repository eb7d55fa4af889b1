/* Paging of list answers: the "start" and "limit" parameters of every
 * paged action. Both are read as decimal text (text that is no number
 * reads as 0) in 64-bit arithmetic and clamped to 0 .. kPageValueMax, so
 * that neither a negative nor a huge value can wrap a bound, and either
 * fits the int parameters of the mail library. */
#ifndef POSTVANE_PAGING_H
#define POSTVANE_PAGING_H

#include <cstdint>
#include <string>

namespace postvane {

inline constexpr std::int64_t kPageValueMax = INT32_MAX;

struct Page {
    std::int64_t start = 0;  // index of the first match answered
    std::int64_t limit = 0;  // number of matches answered at most

    /* Whether the match with this index (from 0) is on the page. */
    bool Holds(std::int64_t index) const { return index >= start && index - start < limit; }
};

/* A decimal parameter as strtoll reads it, clamped to 0 .. kPageValueMax. */
std::int64_t PageValue(const std::string &text);

/* The page of the texts of "start" and "limit". */
Page ParsePage(const std::string &start, const std::string &limit);

}  // namespace postvane

#endif
