/* Parsers of the two request forms: url-encoded parameters (query string
 * and form body) and a JSON request object. Both enforce RequestLimits
 * and never throw. */
#ifndef TAVO_CGI_REQUEST_PARSER_H
#define TAVO_CGI_REQUEST_PARSER_H

#include <json/value.h>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tavo/cgi/request_limits.h"

namespace tavo::cgi {

enum class RequestError {
    None,
    Malformed,   // bad escape, bad JSON, not an object, NUL byte
    TooLarge,    // body or query string beyond maxBody
    TooMany,     // parameters, array elements or object members
    TooLong,     // a name or value beyond its limit
    TooDeep,     // JSON nesting beyond maxDepth
};

/* The media type of a Content-Type header, without its parameters and
 * blanks ("" for null). */
std::string_view MediaType(const char *header);
/* ASCII letters compared without regard to case (media types, "on"). */
bool EqualNoCase(std::string_view a, std::string_view b);

/* Short text for logs and refusal answers ("malformed", "too_large" ...). */
const char *RequestErrorText(RequestError error);

/* Parameters in request order; a name given twice keeps both, and Find
 * answers the first. */
class FormParams {
public:
    const std::string *Find(std::string_view name) const;
    std::size_t Size() const { return items_.size(); }
    const std::vector<std::pair<std::string, std::string>> &Items() const { return items_; }

    /* Appends the "name=value" pairs of text ("&"-separated,
     * percent-escapes and "+" for a space decoded). A pair without "="
     * has the empty value; empty pieces ("a=1&&b=2") are skipped. On
     * error nothing of text is kept. */
    RequestError Append(std::string_view text, const RequestLimits &limits);

private:
    std::vector<std::pair<std::string, std::string>> items_;
};

/* Parses body as one JSON object in strict mode (no comments, no
 * trailing data, no duplicate member names, no single quotes) within the
 * limits; a string holding NUL is refused. out is set only on success. */
RequestError ParseJsonRequest(std::string_view body, const RequestLimits &limits, Json::Value &out);

}  // namespace tavo::cgi

#endif
