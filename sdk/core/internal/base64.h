// Standard Base64 (RFC 4648 alphabet, '=' padding, one line, no breaks).
#ifndef TAVO_CORE_INTERNAL_BASE64_H
#define TAVO_CORE_INTERNAL_BASE64_H

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace tavo {

// Encoded length of cb bytes, without a NUL.
constexpr size_t Base64EncodedSize(size_t cb) { return (cb + 2) / 3 * 4; }
// Most bytes that a text of cch characters decodes to.
constexpr size_t Base64DecodedMaxSize(size_t cch) { return (cch + 3) / 4 * 3; }

// Both may throw std::bad_alloc.
std::string Base64Encode(std::string_view bytes);
// Nothing when the text is not Base64: a character outside the alphabet, a
// length that is not a multiple of 4, or '=' anywhere but in the last two
// places of the last group.
std::optional<std::string> Base64Decode(std::string_view text);

}  // namespace tavo

#endif
