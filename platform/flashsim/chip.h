// The chip folder shared by the flash simulator and its tool: the chip
// image "flash.img" and the partition table "partitions", which tells
// which flash window each device "mtdN" shows.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace flashsim {

inline constexpr const char *kImageFile = "flash.img";
inline constexpr const char *kTableFile = "partitions";
inline constexpr uint32_t kFisEntrySize = 256;
inline constexpr const char *kFisPartition = "FIS Directory";

struct ChipError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

struct Partition {
    std::string name;
    uint32_t base = 0;
    uint32_t size = 0;
};

struct ChipTable {
    uint32_t eraseSize = 0;
    std::vector<Partition> parts; // in device order: parts[N] is mtdN
};

// One entry of the boot loader's FIS directory (big-endian in flash).
struct FisRecord {
    std::string name;
    uint32_t base = 0;
    uint32_t size = 0;
    uint32_t dataLength = 0;
};

// "123", "0x1F000", "64K", "16M" -> value. Throws ChipError.
uint64_t ParseSize(std::string_view text);

// "mtd3" or "/dev/mtd3" -> 3; -1 otherwise.
int ParseDevice(std::string_view text);

std::string Hex32(uint32_t v);

// Reads and checks CHIPDIR/partitions against the image's size.
ChipTable LoadTable(const std::string &dir);
// Replaces CHIPDIR/partitions as a whole (temporary file and rename).
void SaveTable(const std::string &dir, const ChipTable &table);
// Throws when a window is not whole erase blocks inside the chip.
void CheckTable(const ChipTable &table, uint64_t chipSize);
// Size of CHIPDIR/flash.img; throws when missing or not whole blocks.
uint64_t ImageSize(const std::string &dir);

// Device showing the FIS directory (by partition name, any letter case), or -1.
int FindFisDevice(const ChipTable &table);

// Entries up to the first one whose first byte is 0xFF (erased).
std::vector<FisRecord> ParseFis(const uint8_t *window, size_t length);
// Lays out one used entry: name, base @16, size @24, data length @32;
// the boot loader's other fields are zero.
void EncodeFisEntry(uint8_t *entry, const FisRecord &rec);

uint32_t GetBe32(const uint8_t *p);
void PutBe32(uint8_t *p, uint32_t v);

}  // namespace flashsim
