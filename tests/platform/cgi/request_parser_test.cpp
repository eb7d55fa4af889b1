/*
 * Tests the request decoders. FormParams::Append decodes URL-encoded text into ordered name/value
 * pairs under RequestLimits. ParseJsonRequest accepts only a strict JSON object within depth, size
 * and count limits. A failing call returns a RequestError and leaves its target as it was, so a
 * caller can refuse the request without cleaning up partial results.
 */
#include "tavo/cgi/request_parser.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace tavo::cgi {
namespace {

using Pairs = std::vector<std::pair<std::string, std::string>>;

TEST(FormParams, DecodesPairsInOrder)
{
    struct Case {
        const char *text;
        Pairs expected;
    };
    // Empty pieces between "&" are skipped, and a name without "=" gets an empty value. "+" and
    // percent escapes decode in names and values in either hex case. Only the first "=" splits a
    // pair, and duplicate names keep their order.
    const Case cases[] = {
        {"", {}},
        {"a=1&b=2", {{"a", "1"}, {"b", "2"}}},
        {"a=1&&b=2&", {{"a", "1"}, {"b", "2"}}},
        {"flag&x=", {{"flag", ""}, {"x", ""}}},
        {"q=a+b%20c%2B%26%3d", {{"q", "a b c+&="}}},
        {"k%41y=%e2%97%8F", {{"kAy", "\xE2\x97\x8F"}}},
        {"a=1=2", {{"a", "1=2"}}},
        {"=v", {{"", "v"}}},
        {"a=1&a=2", {{"a", "1"}, {"a", "2"}}},
    };
    for (const Case &c : cases) {
        FormParams p;
        // Default limits, passed as {}, admit every case in this table.
        EXPECT_EQ(p.Append(c.text, {}), RequestError::None) << c.text;
        EXPECT_EQ(p.Items(), c.expected) << c.text;
    }
}

TEST(FormParams, RefusesBrokenTextAndKeepsNothingOfIt)
{
    RequestLimits small;
    small.maxParams = 3;
    small.maxName = 4;
    small.maxValue = 5;
    small.maxBody = 40;
    struct Case {
        const char *text;
        RequestError error;
    };
    // Incomplete or non-hex escapes, and escapes that decode to a NUL byte, are Malformed. Four
    // names exceed maxParams 3. A five-letter name exceeds maxName 4, and six value bytes exceed
    // maxValue 5. The last text is longer than maxBody 40 and also has too many names, so the size
    // check wins over the count.
    const Case cases[] = {
        {"a=%zz", RequestError::Malformed},
        {"a=%4", RequestError::Malformed},
        {"a=%", RequestError::Malformed},
        {"a=x%00y", RequestError::Malformed},
        {"%00=1", RequestError::Malformed},
        {"a=1&b=2&c=3", RequestError::None},
        {"a=1&b=2&c=3&d=4", RequestError::TooMany},
        {"abcd=1", RequestError::None},
        {"abcde=1", RequestError::TooLong},
        {"a=12345", RequestError::None},
        {"a=123456", RequestError::TooLong},
        // The limit holds for the decoded text.
        {"a=%31%32%33%34%35", RequestError::None},
        {"a=1&b=2&c=3&d=4&eeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeee", RequestError::TooLarge},
    };
    for (const Case &c : cases) {
        FormParams p;
        // Each case starts from one accepted pair, so a refused append can be seen to keep nothing
        // it parsed.
        ASSERT_EQ(p.Append("z=0", {}), RequestError::None);
        RequestLimits limits = small;
        limits.maxParams = small.maxParams + 1;  // room for "z"
        EXPECT_EQ(p.Append(c.text, limits), c.error) << c.text;
        if (c.error != RequestError::None) {
            EXPECT_EQ(p.Size(), 1u) << c.text;
        }
    }
}

TEST(FormParams, CountsQueryAndBodyTogetherAndFindsTheFirst)
{
    RequestLimits limits;
    limits.maxParams = 3;
    FormParams p;
    ASSERT_EQ(p.Append("action=a&user=x", limits), RequestError::None);
    // The count spans calls: two pairs are held, and two more would make four, above 3. The
    // refused call adds nothing, so "user=y" alone then fits as the third pair.
    EXPECT_EQ(p.Append("user=y&more=1", limits), RequestError::TooMany);
    ASSERT_EQ(p.Append("user=y", limits), RequestError::None);
    ASSERT_NE(p.Find("user"), nullptr);
    // Find returns the value of the first pair with that name, matches case-sensitively, and
    // returns null when the name is absent.
    EXPECT_EQ(*p.Find("user"), "x");
    EXPECT_EQ(p.Find("USER"), nullptr);
    EXPECT_EQ(p.Find("missing"), nullptr);
}

TEST(ParseJsonRequest, AcceptsOnlyStrictObjectsWithinTheLimits)
{
    RequestLimits limits;
    limits.maxDepth = 3;
    limits.maxArray = 3;
    limits.maxMembers = 3;
    limits.maxJsonString = 5;
    limits.maxName = 6;
    limits.maxBody = 200;
    struct Case {
        std::string body;
        RequestError error;
    };
    // With maxDepth 3, the outer object, the inner object and the array make three levels, so a
    // nested array is too deep. maxArray and maxMembers cap elements and members at 3.
    // maxJsonString 5 limits string values and maxName 6 limits member names. Comments, trailing
    // commas, single quotes, duplicate names, NaN, trailing text and non-object roots are
    // Malformed. 201 spaces exceed maxBody 200.
    const Case cases[] = {
        {R"({"action": "x"})", RequestError::None},
        {R"({"a": {"b": [1, 2, 3]}})", RequestError::None},
        {R"({"a": {"b": [[1]]}})", RequestError::TooDeep},
        {R"({"a": [1, 2, 3, 4]})", RequestError::TooMany},
        {R"({"a": 1, "b": 2, "c": 3, "d": 4})", RequestError::TooMany},
        {R"({"a": "12345"})", RequestError::None},
        {R"({"a": "123456"})", RequestError::TooLong},
        {R"({"abcdef": 1})", RequestError::None},
        {R"({"abcdefg": 1})", RequestError::TooLong},
        {R"({"a": "x\u0000"})", RequestError::Malformed},
        {R"({"a\u0000": 1})", RequestError::Malformed},
        {R"({"a": 1,})", RequestError::Malformed},
        {R"({"a": 1} /* c */)", RequestError::Malformed},
        {R"({'a': 1})", RequestError::Malformed},
        {R"({"a": 1, "a": 2})", RequestError::Malformed},
        {R"({"a": NaN})", RequestError::Malformed},
        {R"({"a": 1} x)", RequestError::Malformed},
        {R"([1])", RequestError::Malformed},
        {R"("text")", RequestError::Malformed},
        {"", RequestError::Malformed},
        {"{", RequestError::Malformed},
        {std::string(201, ' '), RequestError::TooLarge},
        // Far deeper than the parser's own stack limit.
        {std::string(90, '[') + std::string(90, ']'), RequestError::TooDeep},
    };
    for (const Case &c : cases) {
        // A non-object marker value shows that a refused body leaves the output untouched.
        Json::Value out = "untouched";
        EXPECT_EQ(ParseJsonRequest(c.body, limits, out), c.error) << c.body;
        if (c.error == RequestError::None) {
            EXPECT_TRUE(out.isObject()) << c.body;
        } else {
            EXPECT_EQ(out, Json::Value("untouched")) << c.body;
        }
    }
}

TEST(ParseJsonRequest, DeepNestingCannotExhaustTheStack)
{
    // 100000 nested brackets under default limits must give TooDeep. Because TooLarge is not
    // returned, the default maxBody admits a body of this length.
    std::string deep = "{\"a\":" + std::string(100000, '[') + std::string(100000, ']') + "}";
    Json::Value out;
    EXPECT_EQ(ParseJsonRequest(deep, {}, out), RequestError::TooDeep);
}

}  // namespace
}  // namespace tavo::cgi
