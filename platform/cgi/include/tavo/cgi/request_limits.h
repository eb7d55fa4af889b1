/* Size limits of one web request, in one place. A request beyond any of
 * them is refused by the framework before a handler sees it. */
#ifndef TAVO_CGI_REQUEST_LIMITS_H
#define TAVO_CGI_REQUEST_LIMITS_H

#include <cstddef>

namespace tavo::cgi {

struct RequestLimits {
    /* Bytes of a request body (form or JSON) and of a query string. */
    std::size_t maxBody = 1u << 20;
    /* Parameters of a form request (query string and body together). */
    std::size_t maxParams = 128;
    /* Bytes of a decoded parameter name and of a JSON member name. */
    std::size_t maxName = 256;
    /* Bytes of a decoded form value. */
    std::size_t maxValue = 8192;
    /* Bytes of a JSON string (an auto-reply message is the longest). */
    std::size_t maxJsonString = 65536;
    /* Elements of one JSON array (member lists of an alias). */
    std::size_t maxArray = 10000;
    /* Members of one JSON object. */
    std::size_t maxMembers = 256;
    /* Nesting of JSON objects and arrays; the root object is depth 1. */
    int maxDepth = 8;
};

}  // namespace tavo::cgi

#endif
