/*
 * Reads one language's text table into a JSON object of sections, each mapping keys to string
 * values. ParseTexts loads the file under a size cap and hands the text to ParseInto; a file that
 * cannot be opened, read or fitted yields an empty object, never a partial table.
 */
#include "tavo/cgi/localized_string_parser.h"

#include <cerrno>
#include <fstream>
#include <iterator>
#include <new>
#include <string_view>

#include "tavo/log.h"

namespace TAVO::QPX {

namespace {

constexpr std::size_t kMaxTable = 1u << 20;

std::string_view Trim(std::string_view s)
{
    const char *blanks = " \t\r\n";
    std::size_t b = s.find_first_not_of(blanks);
    if (b == std::string_view::npos)
        return {};
    return s.substr(b, s.find_last_not_of(blanks) - b + 1);
}

// Reads INI-style lines; a key line before any section or without '=' is skipped, a repeated
// section merges into the first, and a repeated key keeps its last value.
void ParseInto(std::string_view text, Json::Value &table)
{
    Json::Value *section = nullptr;
    while (!text.empty()) {
        std::size_t nl = text.find('\n');
        std::string_view line = Trim(text.substr(0, nl));
        text = nl == std::string_view::npos ? std::string_view{} : text.substr(nl + 1);
        if (line.empty() || line.front() == '#' || line.front() == ';')
            continue;
        if (line.front() == '[' && line.back() == ']') {
            std::string name(Trim(line.substr(1, line.size() - 2)));
            Json::Value &s = table[name];
            if (!s.isObject())
                s = Json::Value(Json::objectValue);
            section = &s;
            continue;
        }
        std::size_t eq = line.find('=');
        if (section == nullptr || eq == std::string_view::npos)
            continue;
        std::string_view key = Trim(line.substr(0, eq));
        std::string_view value = Trim(line.substr(eq + 1));
        // Only one enclosing pair of quotes is removed: "Save" in quotes gives Save, while a lone
        // quote character stays as it is.
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
            value = value.substr(1, value.size() - 2);
        if (!key.empty())
            (*section)[std::string(key)] = std::string(value);
    }
}

}  // namespace

Json::Value LocalizedStringParser::ParseTexts(const std::string &folder)
{
    Json::Value table(Json::objectValue);
    try {
        std::string path = folder + "/" + kTextTableFile;
        std::ifstream in(path, std::ios::binary);
        if (!in) {
            TAVO_LOGERR("cannot open text table %s. errno=%d/%m", path.c_str(), errno);
            return table;
        }
        std::string text;
        // One byte more than the cap is requested, so a file of exactly kMaxTable bytes reads
        // whole and a longer one shows up as a size above the cap.
        text.resize(kMaxTable + 1);
        in.read(text.data(), static_cast<std::streamsize>(text.size()));
        // A short file ends the read with eofbit and failbit set but not badbit, so only a real
        // read error stops here.
        if (in.bad()) {
            TAVO_LOGERR("cannot read text table %s", path.c_str());
            return table;
        }
        text.resize(static_cast<std::size_t>(in.gcount()));
        if (text.size() > kMaxTable) {
            TAVO_LOGERR("text table %s is too large", path.c_str());
            return table;
        }
        ParseInto(text, table);
    } catch (const std::exception &) {
        TAVO_LOGERR("out of memory reading a text table");
        table = Json::Value(Json::objectValue);
    }
    return table;
}

}  // namespace TAVO::QPX
