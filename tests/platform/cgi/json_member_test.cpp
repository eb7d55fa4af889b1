/*
 * Checks the typed member readers JsonString, JsonBool, JsonInt, JsonInt64, JsonArray and
 * JsonObject against one parsed object. A member of the wrong type, a null member or a missing
 * name reads as the caller's default. JsonArray and JsonObject return an empty container of their
 * own kind in those cases. A second test passes values that are not objects, and a null name, and
 * expects defaults throughout.
 */
#include "tavo/cgi/json_member.h"

#include <gtest/gtest.h>

#include <json/reader.h>

#include <memory>

namespace tavo::cgi {
namespace {

// Parses text with a default jsoncpp reader. A parse failure is recorded as a non-fatal test
// failure carrying the reader's message, and the value is still returned.
Json::Value Parse(const char *text)
{
    Json::CharReaderBuilder b;
    std::unique_ptr<Json::CharReader> r(b.newCharReader());
    Json::Value v;
    std::string err;
    EXPECT_TRUE(r->parse(text, text + std::char_traits<char>::length(text), &v, &err)) << err;
    return v;
}

// Each member read with every reader: only its own type gives its value,
// anything else the default.
TEST(JsonMember, WrongTypesReadAsMissing)
{
    // "t" and "n" look like a boolean and a number but are strings, so only JsonString may read
    // them. "u" is beyond the int range and "big" is the int64 maximum, so only JsonInt64 gives
    // their values.
    const Json::Value obj = Parse(R"({
        "s": "text", "t": "true", "n": "3", "b": true, "i": -7, "u": 4000000000,
        "big": 9223372036854775807, "d": 3.0, "f": 3.5, "nul": null,
        "arr": [1, 2], "obj": {"k": "v"}
    })");
    struct Case {
        const char *name;
        std::string str;
        bool boolean;
        int i32;
        std::int64_t i64;
        bool isArray, isObject;
    };
    // Columns follow Case: string, bool, int, int64, then whether the array or object reader
    // returns a non-empty container. -1, false and "dflt" are the defaults passed below, so they
    // mark a member that reads as missing. For example, "d" holds 3.0 and still reads as missing
    // for both integer readers.
    const Case cases[] = {
        {"s", "text", false, -1, -1, false, false},
        {"t", "true", false, -1, -1, false, false},
        {"n", "3", false, -1, -1, false, false},
        {"b", "dflt", true, -1, -1, false, false},
        {"i", "dflt", false, -7, -7, false, false},
        {"u", "dflt", false, -1, 4000000000LL, false, false},
        {"big", "dflt", false, -1, 9223372036854775807LL, false, false},
        {"d", "dflt", false, -1, -1, false, false},
        {"f", "dflt", false, -1, -1, false, false},
        {"nul", "dflt", false, -1, -1, false, false},
        {"arr", "dflt", false, -1, -1, true, false},
        {"obj", "dflt", false, -1, -1, false, true},
        {"missing", "dflt", false, -1, -1, false, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(JsonString(obj, c.name, "dflt"), c.str);
        EXPECT_EQ(JsonBool(obj, c.name, false), c.boolean);
        EXPECT_EQ(JsonInt(obj, c.name, -1), c.i32);
        EXPECT_EQ(JsonInt64(obj, c.name, -1), c.i64);
        // A wrong-type member yields an empty container, so non-emptiness tells a real array or
        // object apart from the default.
        EXPECT_EQ(JsonArray(obj, c.name).isArray() && !JsonArray(obj, c.name).empty(), c.isArray);
        EXPECT_EQ(JsonObject(obj, c.name).isObject() && !JsonObject(obj, c.name).empty(), c.isObject);
        // The array and object readers return their container type even for scalars and missing
        // names, so a caller can iterate the result without a type check.
        EXPECT_TRUE(JsonArray(obj, c.name).isArray());
        EXPECT_TRUE(JsonObject(obj, c.name).isObject());
    }
    EXPECT_EQ(JsonString(obj, "s"), "text");
    // With no default given, JsonString falls back to the empty string for a non-string member.
    EXPECT_EQ(JsonString(obj, "i"), "");
    // After every read, including those of "missing", the object still holds exactly its twelve
    // parsed members.
    EXPECT_EQ(obj.size(), 12u) << "reading must not add members";
}

TEST(JsonMember, NonObjectsHaveNoMembers)
{
    // Null, integer, string and empty-array values have no members, so every reader returns its
    // default. The null name in the last check must also fall back to the default.
    for (const Json::Value &v : {Json::Value(), Json::Value(5), Json::Value("s"), Json::Value(Json::arrayValue)}) {
        EXPECT_EQ(JsonString(v, "a", "d"), "d");
        EXPECT_TRUE(JsonBool(v, "a", true));
        EXPECT_EQ(JsonInt(v, "a", 9), 9);
        EXPECT_TRUE(JsonArray(v, "a").empty());
        EXPECT_EQ(JsonString(v, nullptr, "d"), "d");
    }
}

}  // namespace
}  // namespace tavo::cgi
