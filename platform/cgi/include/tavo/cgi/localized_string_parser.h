/* The UI text tables of a web page. A language folder holds the file
 * "strings" (kTextTableFile):
 *
 *   # comment            ; comment
 *   [maillog]
 *   send = "Sent"
 *   receive = Received
 *
 * Section headers are "[name]"; a key line is "key = value", both
 * trimmed, the value stripped of one pair of enclosing double quotes
 * (nothing else is unescaped); lines before the first section and lines
 * without "=" are skipped; a later line of the same key wins. */
#ifndef TAVO_CGI_LOCALIZED_STRING_PARSER_H
#define TAVO_CGI_LOCALIZED_STRING_PARSER_H

#include <json/value.h>

#include <string>

namespace TAVO::QPX {

inline constexpr const char *kTextTableFile = "strings";

class LocalizedStringParser {
public:
    /* The text table of the language folder as a JSON object of sections,
     * each an object of string values. A missing or unreadable table, or
     * one over 1 MiB, gives an empty object (logged): every text then
     * reads as empty. */
    static Json::Value ParseTexts(const std::string &folder);
};

}  // namespace TAVO::QPX

#endif
