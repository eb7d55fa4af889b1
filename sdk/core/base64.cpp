// Standard Base64 for the stored forms of secrets.
#include "core/internal/base64.h"

#include <array>
#include <cstdint>

namespace tavo {

namespace {

// The 64 characters in value order: the character at index v encodes the 6-bit value v.
constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Builds at compile time the reverse of kAlphabet: each of the 64 characters maps to its 6-bit
// value, and every other byte, '=' included, maps to -1.
constexpr std::array<int8_t, 256> MakeDecodeTable()
{
    std::array<int8_t, 256> table{};
    for (auto &v : table)
        v = -1;
    for (int i = 0; i < 64; i++)
        table[static_cast<unsigned char>(kAlphabet[i])] = static_cast<int8_t>(i);
    return table;
}
constexpr auto kDecode = MakeDecodeTable();

}  // namespace

std::string Base64Encode(std::string_view bytes)
{
    std::string out;
    out.reserve(Base64EncodedSize(bytes.size()));
    size_t i = 0;
    // Each full group of three bytes forms a 24-bit value v, written as four characters of 6 bits
    // each, from the high end down.
    for (; i + 3 <= bytes.size(); i += 3) {
        uint32_t v = static_cast<unsigned char>(bytes[i]) << 16 |
                     static_cast<unsigned char>(bytes[i + 1]) << 8 |
                     static_cast<unsigned char>(bytes[i + 2]);
        out += kAlphabet[v >> 18];
        out += kAlphabet[(v >> 12) & 0x3F];
        out += kAlphabet[(v >> 6) & 0x3F];
        out += kAlphabet[v & 0x3F];
    }
    // One or two leftover bytes give two or three characters, padded with '=' to four. Example: 4
    // input bytes leave rest 1, giving "xx==". An empty input gives an empty string.
    size_t rest = bytes.size() - i;
    if (rest > 0) {
        uint32_t v = static_cast<unsigned char>(bytes[i]) << 16;
        if (rest == 2)
            v |= static_cast<unsigned char>(bytes[i + 1]) << 8;
        out += kAlphabet[v >> 18];
        out += kAlphabet[(v >> 12) & 0x3F];
        out += rest == 2 ? kAlphabet[(v >> 6) & 0x3F] : '=';
        out += '=';
    }
    return out;
}

std::optional<std::string> Base64Decode(std::string_view text)
{
    // Only padded text is accepted, so every group is four characters long; "" decodes to an empty
    // string.
    if (text.size() % 4 != 0)
        return std::nullopt;
    std::string out;
    out.reserve(Base64DecodedMaxSize(text.size()));
    for (size_t i = 0; i < text.size(); i += 4) {
        bool last = i + 4 == text.size();
        int cPad = 0;
        // Padding is recognised only in the last group. An '=' anywhere else goes through kDecode
        // as -1 and fails.
        if (last && text[i + 3] == '=')
            cPad = text[i + 2] == '=' ? 2 : 1;
        uint32_t v = 0;
        for (int j = 0; j < 4; j++) {
            int8_t d = j < 4 - cPad ? kDecode[static_cast<unsigned char>(text[i + j])] : 0;
            if (d < 0)
                return std::nullopt;
            v = v << 6 | static_cast<uint32_t>(d);
        }
        // Padded positions counted as zero bits, so v stays aligned. Example: "QQ==" gives cPad 2
        // and v>>16 = 65, which yields one byte 0x41.
        out += static_cast<char>(v >> 16);
        if (cPad < 2)
            out += static_cast<char>((v >> 8) & 0xFF);
        if (cPad < 1)
            out += static_cast<char>(v & 0xFF);
    }
    return out;
}

}  // namespace tavo
