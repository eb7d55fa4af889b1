/* The search of the alias pages: a query matches a text that holds it,
 * letter case ignored (Unicode upper-casing of both). */
#ifndef POSTVANE_QUERY_MATCH_H
#define POSTVANE_QUERY_MATCH_H

#include <optional>
#include <string>

namespace postvane {

/* The text upper-cased by the SDK, or nothing (the SDK logged why) for
 * text that is not UTF-8. */
std::optional<std::string> UpperCase(const std::string &text);

/* An empty text never matches; an empty query matches any other text;
 * otherwise the upper-cased query must occur in the upper-cased text.
 * Text that cannot be upper-cased is logged and never matches. */
bool QueryMatch(const std::string &text, const std::string &query);

/* Alias and account names compare without ASCII letter case, as the mail
 * server folds them. */
bool SameMailName(const std::string &a, const std::string &b);

}  // namespace postvane

#endif
