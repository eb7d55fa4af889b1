// Cutting UTF-8 text to a byte budget without splitting a character.
#ifndef TAVO_CORE_INTERNAL_UTF8_PREFIX_H
#define TAVO_CORE_INTERNAL_UTF8_PREFIX_H

#include <cstddef>
#include <string_view>

namespace tavo {

// The longest prefix of text that has at most maxBytes bytes and does not
// end inside a multi-byte character. Bytes that are not UTF-8 are kept as
// they are, one byte each.
inline std::string_view Utf8Prefix(std::string_view text, size_t maxBytes)
{
    if (text.size() <= maxBytes)
        return text;
    auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
    auto continues = [&](size_t i) { return (byte(i) & 0xC0) == 0x80; };
    // Walk back from the first byte left out to the lead byte of its
    // character (a character has at most four bytes).
    size_t lead = maxBytes;
    while (lead > 0 && maxBytes - lead < 3 && continues(lead))
        --lead;
    if (lead < maxBytes) {
        unsigned char b = byte(lead);
        size_t len = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 1;
        if (len > 1 && lead + len > maxBytes)
            return text.substr(0, lead);
    }
    return text.substr(0, maxBytes);
}

}  // namespace tavo

#endif
