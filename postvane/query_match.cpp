// Matching of search queries and mail names.
#include "query_match.h"

#include <strings.h>

#include "postvane_handler.h"
#include "tavo/unicode.h"

namespace postvane {

std::optional<std::string> UpperCase(const std::string &text)
{
    // Upper-casing may lengthen a text (one letter can become three):
    // the buffer grows to the length the SDK asks for.
    std::string buf(2 * text.size() + 1, '\0');
    for (int attempt = 0; attempt < 2; ++attempt) {
        int len = TLIBCUnicodeUTF8StrUpper(text.c_str(), buf.data(), static_cast<int>(buf.size()));
        if (len < 0)
            return std::nullopt;
        if (static_cast<size_t>(len) < buf.size()) {
            buf.resize(static_cast<size_t>(len));
            return buf;
        }
        buf.assign(static_cast<size_t>(len) + 1, '\0');
    }
    return std::nullopt;
}

bool QueryMatch(const std::string &text, const std::string &query)
{
    if (text.empty())
        return false;
    if (query.empty())
        return true;
    std::optional<std::string> upperText = UpperCase(text);
    if (!upperText) {
        TAVO_LOGERR("TLIBCUnicodeUTF8StrUpper failed, szStr=%s.", text.c_str());
        return false;
    }
    std::optional<std::string> upperQuery = UpperCase(query);
    if (!upperQuery) {
        TAVO_LOGERR("TLIBCUnicodeUTF8StrUpper failed, szQuery=%s.", query.c_str());
        return false;
    }
    return upperText->find(*upperQuery) != std::string::npos;
}

bool SameMailName(const std::string &a, const std::string &b)
{
    return a.size() == b.size() && strcasecmp(a.c_str(), b.c_str()) == 0;
}

}  // namespace postvane
