// The web request parsers: form parameters (query string and body) and
// JSON requests, within the request limits. A parsed JSON request is
// within the limits it was parsed under.
#include <json/json.h>

#include <cstdlib>
#include <string>

#include "fuzz_support.h"
#include "tavo/cgi/request_parser.h"

namespace {

using tavo::cgi::RequestError;
using tavo::cgi::RequestLimits;

// Walks the value recursively; depth counts nested containers from 1 at the top, so with maxDepth
// 3 an array at the fourth level fails, and strings must fit maxJsonString.
bool Within(const Json::Value &v, const RequestLimits &limits, int depth)
{
    if ((v.isArray() || v.isObject()) && depth > limits.maxDepth)
        return false;
    if (v.isString())
        return v.asString().size() <= limits.maxJsonString;
    if (v.isArray()) {
        if (v.size() > limits.maxArray)
            return false;
        for (const Json::Value &e : v)
            if (!Within(e, limits, depth + 1))
                return false;
    }
    if (v.isObject()) {
        if (v.size() > limits.maxMembers)
            return false;
        // Member names are held to maxName as well as their values.
        for (const std::string &name : v.getMemberNames())
            if (name.size() > limits.maxName || !Within(v[name], limits, depth + 1))
                return false;
    }
    return true;
}

}  // namespace

// The first byte chooses: bit 0 the small limits, bit 1 form parsing rather than JSON; the rest is
// the request text.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    tavo_fuzz::Input in(data, size);
    const uint8_t choice = in.Byte();
    const std::string_view text = in.Rest();
    RequestLimits limits;
    // Small limits now and then, so that every one of them is met.
    if (choice & 1) {
        limits.maxBody = 512;
        limits.maxParams = 4;
        limits.maxName = 8;
        limits.maxValue = 16;
        limits.maxJsonString = 16;
        limits.maxArray = 4;
        limits.maxMembers = 4;
        limits.maxDepth = 3;
    }
    if (choice & 2) {
        tavo::cgi::FormParams params;
        RequestError r = params.Append(text, limits);
        // A failed append must leave no parameters behind.
        if (r != RequestError::None && params.Size() != 0)
            std::abort();
        if (params.Size() > limits.maxParams)
            std::abort();
        for (const auto &[name, value] : params.Items()) {
            if (name.size() > limits.maxName || value.size() > limits.maxValue)
                std::abort();
            // Each parsed name is looked up again to exercise Find.
            params.Find(name);
        }
        // Every error code, None included, must have a text.
        tavo::cgi::RequestErrorText(r);
    } else {
        Json::Value out;
        // A JSON request that parsed must be an object that keeps the limits.
        if (tavo::cgi::ParseJsonRequest(text, limits, out) == RequestError::None &&
            (!out.isObject() || !Within(out, limits, 1)))
            std::abort();
    }
    return 0;
}
