/*
 * Reads, checks and writes the partition table of a chip folder and encodes the boot loader's FIS
 * directory entries. LoadTable takes the image size from ImageSize, parses each line with
 * ParseSize and ParseDevice, and hands the result to CheckTable, so a loaded table has windows of
 * whole erase blocks inside the chip. SaveTable writes the same text format back through a
 * temporary file. ParseFis and EncodeFisEntry read and lay out 256-byte directory entries with
 * big-endian fields through GetBe32 and PutBe32.
 */
#include "chip.h"

#include <endian.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

namespace flashsim {

namespace {

std::string_view Trim(std::string_view s)
{
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
    // Also drops a trailing CR, so lines of a file saved with CRLF endings parse.
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
        s.remove_suffix(1);
    return s;
}

// Splits off the next blank-separated word.
std::string_view NextWord(std::string_view &s)
{
    s = Trim(s);
    size_t end = s.find_first_of(" \t");
    std::string_view word = s.substr(0, end);
    s = end == std::string_view::npos ? std::string_view{} : s.substr(end);
    return word;
}

}  // namespace

uint64_t ParseSize(std::string_view text)
{
    // strtoull with base 0 also takes "0x" hex and a leading-zero octal form. For "64K", the K is
    // cut off and 64 * 1024 = 65536 is returned.
    std::string s(Trim(text));
    // A leading '-' is refused here because strtoull would otherwise wrap a negative text to a
    // huge value.
    if (s.empty() || s[0] == '-')
        throw ChipError("bad number '" + s + "'");
    uint64_t mult = 1;
    char last = s.back();
    if (last == 'K' || last == 'k' || last == 'M' || last == 'm') {
        mult = (last == 'K' || last == 'k') ? 1024 : 1024 * 1024;
        s.pop_back();
    }
    errno = 0;
    char *end = nullptr;
    unsigned long long v = strtoull(s.c_str(), &end, 0);
    // s is empty for a bare suffix such as "K"; the product check keeps v * mult inside 64 bits.
    if (s.empty() || errno != 0 || *end != '\0' || v > UINT64_MAX / mult)
        throw ChipError("bad number '" + std::string(text) + "'");
    return v * mult;
}

int ParseDevice(std::string_view text)
{
    if (text.starts_with("/dev/"))
        text.remove_prefix(5);
    // Takes "mtd" followed by one or two digits: "/dev/mtd12" gives 12, while "mtd" and "mtd123"
    // give -1.
    if (!text.starts_with("mtd") || text.size() == 3 || text.size() > 5)
        return -1;
    int n = 0;
    for (char c : text.substr(3)) {
        if (c < '0' || c > '9')
            return -1;
        n = n * 10 + (c - '0');
    }
    return n;
}

std::string Hex32(uint32_t v)
{
    char buf[16];
    // "0x" plus eight digits and the terminator take 11 bytes, well inside buf.
    snprintf(buf, sizeof(buf), "0x%08X", v);
    return buf;
}

uint64_t ImageSize(const std::string &dir)
{
    std::string path = dir + "/" + kImageFile;
    struct stat st {};
    if (stat(path.c_str(), &st) != 0)
        throw ChipError(path + ": " + strerror(errno) + " (not a chip folder?)");
    if (!S_ISREG(st.st_mode) || st.st_size == 0)
        throw ChipError(path + ": not a chip image");
    // Window bases and sizes are 32-bit, so the image must fit in 32 bits too.
    if (static_cast<uint64_t>(st.st_size) > UINT32_MAX)
        throw ChipError(path + ": a chip is at most 4 GiB");
    return static_cast<uint64_t>(st.st_size);
}

void CheckTable(const ChipTable &table, uint64_t chipSize)
{
    if (table.eraseSize == 0)
        throw ChipError("no erase block size");
    // For example, an 8 MiB chip with 64 KiB blocks holds exactly 128 blocks and passes.
    if (chipSize % table.eraseSize != 0)
        throw ChipError("chip size " + std::to_string(chipSize) +
                        " is not a whole number of erase blocks");
    if (table.parts.empty())
        throw ChipError("no partitions");
    for (size_t i = 0; i < table.parts.size(); i++) {
        const Partition &p = table.parts[i];
        std::string what = "mtd" + std::to_string(i) + " (" + p.name + ")";
        if (p.size == 0 || p.base % table.eraseSize || p.size % table.eraseSize)
            throw ChipError(what + " is not a whole number of erase blocks");
        // The sum is taken in 64 bits so that base + size cannot wrap.
        if (uint64_t{p.base} + p.size > chipSize)
            throw ChipError(what + " lies beyond the end of the chip");
    }
}

ChipTable LoadTable(const std::string &dir)
{
    uint64_t chipSize = ImageSize(dir);
    std::string path = dir + "/" + kTableFile;
    std::ifstream in(path);
    if (!in)
        throw ChipError(path + ": " + strerror(errno) + " (not a chip folder?)");
    ChipTable table;
    std::string line;
    int lineNo = 0;
    try {
        while (std::getline(in, line)) {
            lineNo++;
            std::string_view rest = Trim(line);
            if (rest.empty() || rest[0] == '#')
                continue;
            std::string_view key = NextWord(rest);
            // The erasesize line may appear anywhere among the device lines; CheckTable refuses a
            // table that never sets it.
            if (key == "erasesize") {
                uint64_t v = ParseSize(NextWord(rest));
                if (v == 0 || v > UINT32_MAX)
                    throw ChipError("bad erase block size");
                table.eraseSize = static_cast<uint32_t>(v);
                continue;
            }
            // Device lines must come in order mtd0, mtd1, and so on, so parts[N] always is mtdN.
            if (ParseDevice(key) != static_cast<int>(table.parts.size()))
                throw ChipError("expected device mtd" + std::to_string(table.parts.size()));
            uint64_t base = ParseSize(NextWord(rest));
            uint64_t size = ParseSize(NextWord(rest));
            // The name is the rest of the line, so it may hold blanks, as "FIS Directory" does; 15
            // characters at most.
            std::string_view name = Trim(rest);
            if (base > UINT32_MAX || size > UINT32_MAX || name.empty() || name.size() > 15)
                throw ChipError("bad partition line");
            table.parts.push_back({std::string(name), static_cast<uint32_t>(base),
                                   static_cast<uint32_t>(size)});
        }
        CheckTable(table, chipSize);
    } catch (const ChipError &e) {
        // Adds the file path and the number of the last line read to every error.
        throw ChipError(path + (lineNo ? ":" + std::to_string(lineNo) : "") + ": " + e.what());
    }
    return table;
}

void SaveTable(const std::string &dir, const ChipTable &table)
{
    std::ostringstream out;
    out << "# erase block size, then one device a line in device order:\n"
           "# device, flash base, size, partition name\n"
        << "erasesize " << Hex32(table.eraseSize) << "\n";
    for (size_t i = 0; i < table.parts.size(); i++) {
        const Partition &p = table.parts[i];
        out << "mtd" << i << " " << Hex32(p.base) << " " << Hex32(p.size) << " " << p.name << "\n";
    }
    std::string path = dir + "/" + kTableFile;
    std::string tmp = path + ".tmp";
    std::string text = out.str();
    FILE *fp = fopen(tmp.c_str(), "w");
    bool ok = fp && fwrite(text.data(), 1, text.size(), fp) == text.size();
    // fflush and fsync run even after a failed fwrite so that the file is always closed; the
    // rename then puts the whole new file in place.
    ok = fp && fflush(fp) == 0 && fsync(fileno(fp)) == 0 && ok;
    if (fp && fclose(fp) != 0)
        ok = false;
    if (!ok || rename(tmp.c_str(), path.c_str()) != 0) {
        int err = errno;
        // The temporary file is removed on any failure; the old table stays untouched.
        unlink(tmp.c_str());
        throw ChipError(path + ": " + strerror(err));
    }
}

int FindFisDevice(const ChipTable &table)
{
    for (size_t i = 0; i < table.parts.size(); i++)
        if (strcasecmp(table.parts[i].name.c_str(), kFisPartition) == 0)
            return static_cast<int>(i);
    return -1;
}

uint32_t GetBe32(const uint8_t *p)
{
    uint32_t v;
    // memcpy allows reads at any alignment inside the flash bytes.
    memcpy(&v, p, 4);
    return be32toh(v);
}

void PutBe32(uint8_t *p, uint32_t v)
{
    v = htobe32(v);
    memcpy(p, &v, 4);
}

std::vector<FisRecord> ParseFis(const uint8_t *window, size_t length)
{
    std::vector<FisRecord> out;
    // A trailing piece shorter than one entry is ignored.
    for (size_t off = 0; off + kFisEntrySize <= length; off += kFisEntrySize) {
        const uint8_t *e = window + off;
        if (e[0] == 0xFF)
            break;
        const char *name = reinterpret_cast<const char *>(e);
        // strnlen stops a name that fills all 16 bytes without a terminator.
        out.push_back({std::string(name, strnlen(name, 16)), GetBe32(e + 16), GetBe32(e + 24),
                       GetBe32(e + 32)});
    }
    return out;
}

void EncodeFisEntry(uint8_t *entry, const FisRecord &rec)
{
    memset(entry, 0, kFisEntrySize);
    // At most 15 name bytes are copied, so the zeroed byte 15 always ends the name.
    memcpy(entry, rec.name.data(), std::min<size_t>(rec.name.size(), 15));
    PutBe32(entry + 16, rec.base);
    PutBe32(entry + 24, rec.size);
    PutBe32(entry + 32, rec.dataLength);
}

}  // namespace flashsim
