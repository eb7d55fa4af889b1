#include "tavo/cgi/json_member.h"

#include <limits>

namespace tavo::cgi {

namespace {

// Null when obj is not an object or lacks the member; find() neither
// inserts nor throws, unlike operator[].
const Json::Value *Member(const Json::Value &obj, const char *name)
{
    if (!obj.isObject() || name == nullptr)
        return nullptr;
    const char *end = name + std::char_traits<char>::length(name);
    return obj.find(name, end);
}

}  // namespace

std::string JsonString(const Json::Value &obj, const char *name, const std::string &def)
{
    const Json::Value *v = Member(obj, name);
    return v && v->isString() ? v->asString() : def;
}

bool JsonBool(const Json::Value &obj, const char *name, bool def)
{
    const Json::Value *v = Member(obj, name);
    return v && v->isBool() ? v->asBool() : def;
}

int JsonInt(const Json::Value &obj, const char *name, int def)
{
    const Json::Value *v = Member(obj, name);
    // isInt() also accepts a double with a whole value in range: keep
    // to numbers written as integers.
    if (!v || !(v->type() == Json::intValue || v->type() == Json::uintValue) || !v->isInt())
        return def;
    return v->asInt();
}

std::int64_t JsonInt64(const Json::Value &obj, const char *name, std::int64_t def)
{
    const Json::Value *v = Member(obj, name);
    if (!v || !(v->type() == Json::intValue || v->type() == Json::uintValue) || !v->isInt64())
        return def;
    return v->asInt64();
}

const Json::Value &JsonArray(const Json::Value &obj, const char *name)
{
    static const Json::Value empty(Json::arrayValue);
    const Json::Value *v = Member(obj, name);
    return v && v->isArray() ? *v : empty;
}

const Json::Value &JsonObject(const Json::Value &obj, const char *name)
{
    static const Json::Value empty(Json::objectValue);
    const Json::Value *v = Member(obj, name);
    return v && v->isObject() ? *v : empty;
}

}  // namespace tavo::cgi
