/*
 * Tests LocalizedStringParser::ParseTexts, which reads a file named "strings" in the given
 * directory into a JSON object of sections, each mapping keys to text. TextTable gives each test a
 * fresh temporary directory and writes that file into it.
 */
#include "tavo/cgi/localized_string_parser.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "harness/host_util.h"

namespace {

namespace fs = std::filesystem;

class TextTable : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_FALSE(tmp_.Path().empty());
        dir_ = tmp_.Path();
    }
    void Write(const std::string &text) { tavo_test::WriteFile(dir_ / "strings", text); }

    tavo_test::TempDir tmp_;
    fs::path dir_;
};

TEST_F(TextTable, SectionsOfKeysWithTrimmedUnquotedValues)
{
    // Expected rules: lines before the first section, comment lines and lines without "=" are
    // dropped. Section names, keys and values are trimmed, then one pair of outer quotes is
    // removed, keeping inner spaces and quotes. Only the first "=" splits a line. A later key
    // overrides an earlier one, and a repeated section header merges into the same section.
    Write("# comment\n"
          "orphan = before any section\n"
          "[maillog]\n"
          "send = \"Sent\"\n"
          "receive=Received  \r\n"
          "  bounce  =  \"  Bounced \"  \n"
          "; another comment\n"
          "no separator here\n"
          "resend = \"say \"hi\"\"\n"
          "empty =\n"
          "send = Sent again\n"
          "[ common ]\n"
          "error_system = System error: a = b\n"
          "[maillog]\n"
          "unknow = \"Unknown\"");
    const Json::Value t = TAVO::QPX::LocalizedStringParser::ParseTexts(dir_.string());
    Json::Value expected(Json::objectValue);
    expected["maillog"]["send"] = "Sent again";
    expected["maillog"]["receive"] = "Received";
    expected["maillog"]["bounce"] = "  Bounced ";
    expected["maillog"]["resend"] = "say \"hi\"";
    expected["maillog"]["empty"] = "";
    expected["maillog"]["unknow"] = "Unknown";
    expected["common"]["error_system"] = "System error: a = b";
    EXPECT_EQ(t, expected) << t.toStyledString();
}

TEST_F(TextTable, MissingOrOversizedTableReadsAsEmpty)
{
    EXPECT_EQ(TAVO::QPX::LocalizedStringParser::ParseTexts((dir_ / "nowhere").string()),
              Json::Value(Json::objectValue));
    // A table padded past 1 MiB reads as empty although its first lines are valid. Rewriting the
    // same table small shows the refusal came from the size alone.
    Write("[s]\nk=v\n" + std::string(1 << 20, '#'));
    EXPECT_EQ(TAVO::QPX::LocalizedStringParser::ParseTexts(dir_.string()), Json::Value(Json::objectValue));
    Write("[s]\nk=v\n");
    EXPECT_EQ(TAVO::QPX::LocalizedStringParser::ParseTexts(dir_.string())["s"]["k"], "v");
}

}  // namespace
