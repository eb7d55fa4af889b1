// What the fuzz targets share: a scratch folder of their own and the
// splitting of an input into its parts.
#ifndef TAVO_FUZZ_SUPPORT_H
#define TAVO_FUZZ_SUPPORT_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace tavo_fuzz {

// A folder of this process on a memory file system, made once and kept
// for the run (its files are rewritten by every input).
const std::string &ScratchDir();

// Writes text as the file at path (replacing it); aborts when it cannot.
void WriteWhole(const std::string &path, std::string_view text);

// Reads the input piece by piece: a line (up to a newline, at most max
// bytes), a byte, the rest.
class Input {
public:
    Input(const uint8_t *data, size_t size) : rest_(reinterpret_cast<const char *>(data), size) {}
    std::string Line(size_t max = 64);
    uint8_t Byte();
    uint32_t Word();
    std::string_view Rest() const { return rest_; }

private:
    std::string_view rest_;
};

}  // namespace tavo_fuzz

#endif
