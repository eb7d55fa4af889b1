/*
 * Turns the raw parts of a CGI request into checked data: url-encoded query strings and form
 * bodies become an ordered list of name/value pairs, and a JSON body becomes an object tree. Every
 * step is bounded by RequestLimits and reports a RequestError instead of throwing.
 * RequestErrorText gives the reason words sent back to the client, and MediaType with EqualNoCase
 * compares a Content-Type header while ignoring its parameters and letter case.
 */
#include "tavo/cgi/request_parser.h"

#include <cctype>

#include <json/reader.h>

#include <memory>
#include <new>

namespace tavo::cgi {

// "application/json; charset=utf-8" gives "application/json"; a null header gives an empty view.
// The result points into the header's own storage.
std::string_view MediaType(const char *header)
{
    std::string_view v = header ? header : "";
    v = v.substr(0, v.find(';'));
    while (!v.empty() && (v.front() == ' ' || v.front() == '\t'))
        v.remove_prefix(1);
    while (!v.empty() && (v.back() == ' ' || v.back() == '\t'))
        v.remove_suffix(1);
    return v;
}

bool EqualNoCase(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    // Each byte is passed as unsigned char because std::tolower is undefined for negative values
    // other than EOF.
    for (std::size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

const char *RequestErrorText(RequestError error)
{
    switch (error) {
    case RequestError::None: return "none";
    case RequestError::Malformed: return "malformed";
    case RequestError::TooLarge: return "too_large";
    case RequestError::TooMany: return "too_many";
    case RequestError::TooLong: return "too_long";
    case RequestError::TooDeep: return "too_deep";
    }
    return "unknown";
}

namespace {

int HexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Decodes one name or value. A NUL would cut the text short wherever it
// later becomes a C string, so it is refused like a broken escape.
RequestError Decode(std::string_view in, std::size_t maxLen, std::string &out)
{
    out.clear();
    for (std::size_t i = 0; i < in.size(); ++i) {
        char c = in[i];
        if (c == '+') {
            c = ' ';
        } else if (c == '%') {
            if (i + 2 >= in.size())
                return RequestError::Malformed;
            int hi = HexDigit(in[i + 1]), lo = HexDigit(in[i + 2]);
            if (hi < 0 || lo < 0)
                return RequestError::Malformed;
            c = static_cast<char>(hi * 16 + lo);
            i += 2;
        }
        if (c == '\0')
            return RequestError::Malformed;
        if (out.size() >= maxLen)
            return RequestError::TooLong;
        out.push_back(c);
    }
    return RequestError::None;
}

}  // namespace

// A linear scan in arrival order, so the first of repeated names wins.
const std::string *FormParams::Find(std::string_view name) const
{
    for (const auto &[n, v] : items_)
        if (n == name)
            return &v;
    return nullptr;
}

RequestError FormParams::Append(std::string_view text, const RequestLimits &limits)
{
    // The size is checked on the whole text before any splitting, so an oversized body is refused
    // without being decoded.
    if (text.size() > limits.maxBody)
        return RequestError::TooLarge;
    try {
        // New pairs are gathered apart from items_ and moved in only once the whole text has
        // parsed, so a failing body leaves earlier parameters, such as those from the query
        // string, untouched.
        std::vector<std::pair<std::string, std::string>> added;
        while (!text.empty()) {
            std::size_t amp = text.find('&');
            std::string_view piece = text.substr(0, amp);
            text = amp == std::string_view::npos ? std::string_view{} : text.substr(amp + 1);
            // Empty pieces, as in "a=1&&b=2", are skipped and do not count toward maxParams.
            if (piece.empty())
                continue;
            // The count includes parameters already stored: with maxParams 2 and one query
            // parameter present, the second piece of the body is refused.
            if (items_.size() + added.size() >= limits.maxParams)
                return RequestError::TooMany;
            std::size_t eq = piece.find('=');
            std::string name, value;
            RequestError e = Decode(piece.substr(0, eq), limits.maxName, name);
            // A piece without '=' keeps an empty value, so "flag" gives the pair ("flag", "").
            if (e == RequestError::None && eq != std::string_view::npos)
                e = Decode(piece.substr(eq + 1), limits.maxValue, value);
            if (e != RequestError::None)
                return e;
            added.emplace_back(std::move(name), std::move(value));
        }
        for (auto &item : added)
            items_.push_back(std::move(item));
    } catch (const std::bad_alloc &) {
        return RequestError::TooLarge;
    }
    return RequestError::None;
}

namespace {

// The parser's own stack limit only guards against running out of stack;
// the exact limits are checked on the finished tree.
RequestError CheckTree(const Json::Value &v, const RequestLimits &limits, int depth)
{
    switch (v.type()) {
    case Json::stringValue: {
        const char *begin = nullptr, *end = nullptr;
        v.getString(&begin, &end);
        std::string_view s(begin, static_cast<std::size_t>(end - begin));
        if (s.size() > limits.maxJsonString)
            return RequestError::TooLong;
        if (s.find('\0') != std::string_view::npos)
            return RequestError::Malformed;
        return RequestError::None;
    }
    case Json::arrayValue:
    case Json::objectValue: {
        if (depth > limits.maxDepth)
            return RequestError::TooDeep;
        bool isObject = v.isObject();
        if (v.size() > (isObject ? limits.maxMembers : limits.maxArray))
            return RequestError::TooMany;
        for (auto it = v.begin(); it != v.end(); ++it) {
            if (isObject) {
                const char *end = nullptr;
                const char *name = it.memberName(&end);
                std::string_view n(name, static_cast<std::size_t>(end - name));
                if (n.size() > limits.maxName)
                    return RequestError::TooLong;
                if (n.find('\0') != std::string_view::npos)
                    return RequestError::Malformed;
            }
            RequestError e = CheckTree(*it, limits, depth + 1);
            if (e != RequestError::None)
                return e;
        }
        return RequestError::None;
    }
    default:
        return RequestError::None;
    }
}

}  // namespace

RequestError ParseJsonRequest(std::string_view body, const RequestLimits &limits, Json::Value &out)
{
    if (body.size() > limits.maxBody)
        return RequestError::TooLarge;
    try {
        Json::CharReaderBuilder builder;
        // Strict mode refuses jsoncpp's lenient extensions, such as comments.
        Json::CharReaderBuilder::strictMode(&builder.settings_);
        // One more than allowed so that a too deep request is told apart
        // from a broken one below.
        builder.settings_["stackLimit"] = limits.maxDepth + 2;
        std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
        Json::Value root;
        std::string errors;
        bool ok = false;
        try {
            ok = reader->parse(body.data(), body.data() + body.size(), &root, &errors);
        } catch (const std::bad_alloc &) {
            throw;
        } catch (const std::exception &) {
            // The stack limit is reported by an exception.
            return RequestError::TooDeep;
        }
        // A root that parses but is not an object, such as "[1]", is Malformed.
        if (!ok || !root.isObject())
            return RequestError::Malformed;
        RequestError e = CheckTree(root, limits, 1);
        if (e != RequestError::None)
            return e;
        // out is assigned only after every check passes, so it stays unchanged on any error.
        out = std::move(root);
        return RequestError::None;
    } catch (const std::bad_alloc &) {
        return RequestError::TooLarge;
    }
}

}  // namespace tavo::cgi
