// flashchip: makes, prints and dumps the chip folders of the flash
// simulator.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "chip.h"

namespace {

using namespace flashsim;

// One partition of a fixed board layout; Create turns a size of 0 into an empty size, so that
// partition takes whatever the others leave of the chip.
struct BoardPart {
    const char *name;
    uint32_t size; // 0: what the other partitions leave of the chip
};

// The two boards' partitions in device order, which is also their order
// in flash; the FIS directory comes last so the kernel starts the usable
// range and the directory ends it.
constexpr BoardPart kOtherBoard[] = {
    {"RedBoot", 0x40000},    {"zImage", 0x200000},   {"rd.gz", 0x400000},
    {"AllLib.tgz", 0},       {"vendor", 0x10000},    {"tavocfg", 0x10000},
    {"RedBoot Config", 0x10000}, {"FIS Directory", 0x10000},
};
// With the default 16M chip, the fixed sizes add up to 0x270000, so rd.gz gets 0xD90000 and starts
// at 0x240000, right after zImage.
constexpr BoardPart kJuniorBoard[] = {
    {"RedBoot", 0x40000}, {"zImage", 0x200000},        {"rd.gz", 0},
    {"vendor", 0x10000},  {"RedBoot Config", 0x10000}, {"FIS Directory", 0x10000},
};

// A partition as the command line leaves it before layout: an empty base means it follows the
// previous partition, and an empty image means its bytes stay erased.
struct PartSpec {
    std::string name;
    std::optional<uint64_t> size; // empty: "rest"
    std::optional<uint64_t> base;
    std::string image;
};

// Every error in this tool is thrown as ChipError, so main's catch prints it after the subcommand
// name and exits with 1.
[[noreturn]] void Fail(const std::string &msg)
{
    throw ChipError(msg);
}

// Reads the whole file as raw bytes; the message uses the errno left by the failed open.
std::string ReadFile(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        Fail(path + ": " + strerror(errno));
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void WriteFile(const std::string &path, const void *data, size_t len)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(static_cast<const char *>(data), static_cast<std::streamsize>(len));
    // Closing before the check makes a failure while flushing the buffer count as a write error
    // too.
    out.close();
    if (!out)
        Fail(path + ": cannot write");
}

// With its missing parents, like mkdir -p.
void MakeFolder(const std::string &dir)
{
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    if (ec)
        Fail(dir + ": " + ec.message());
}

// NAME=VALUE
std::pair<std::string, std::string> SplitAssign(const char *arg, const char *option)
{
    std::string_view a(arg);
    // Splits at the first '=', so a value may itself contain '='; an empty name is refused, but an
    // empty value is kept.
    size_t eq = a.find('=');
    if (eq == std::string_view::npos || eq == 0)
        Fail(std::string(option) + " wants NAME=VALUE, not '" + arg + "'");
    return {std::string(a.substr(0, eq)), std::string(a.substr(eq + 1))};
}

int Usage(FILE *out)
{
    fprintf(out,
            "usage: flashchip create [OPTIONS] CHIPDIR\n"
            "       flashchip fis CHIPDIR\n"
            "       flashchip dump [--data-length] CHIPDIR OUTDIR\n"
            "\n"
            "create makes the chip folder CHIPDIR (chip image and partition table) for\n"
            "the flash simulator, with a FIS directory describing the partitions\n"
            "(data length = image size). Sizes: 123, 0x1F000, 64K, 16M.\n"
            "  --board other|junior|none  partitions of that board (default other);\n"
            "                           none: only the --part ones\n"
            "  --chip-size SIZE         chip size (default 16M)\n"
            "  --erase-size SIZE        erase block size (default 64K)\n"
            "  --part NAME=SIZE         size of a partition, \"rest\" for what the others\n"
            "                           leave; a name not on the board is added after them\n"
            "  --base NAME=ADDR         flash base of a partition (the next ones follow it;\n"
            "                           otherwise partitions follow each other from 0)\n"
            "  --image NAME=FILE        image written at the start of the partition; an\n"
            "                           image for \"FIS Directory\" replaces the directory\n"
            "  --no-fis                 leave the FIS directory erased\n"
            "fis prints the FIS directory: name, flash base, size, data length (tabs).\n"
            "dump writes OUTDIR/fis.txt (as fis prints it), OUTDIR/partitions (the table)\n"
            "and OUTDIR/mtdN.bin (each device's bytes; with --data-length only up to the\n"
            "data length of its FIS entry).\n");
    // The return value becomes the exit status: 0 for help asked on stdout, 2 for misuse reported
    // on stderr.
    return out == stdout ? 0 : 2;
}

int Create(int argc, char **argv)
{
    std::string board = "other";
    uint64_t chipSize = 16 << 20, eraseSize = 64 << 10;
    bool noFis = false;
    std::vector<PartSpec> extra;
    std::map<std::string, std::string> sizes, bases, images;
    int i = 0;
    // Options end at the first argument that does not start with '-'; every option except --no-fis
    // consumes the next argument as its value.
    for (; i < argc && argv[i][0] == '-'; i++) {
        std::string_view a = argv[i];
        if (a == "--no-fis") {
            noFis = true;
            continue;
        }
        if (i + 1 >= argc)
            return Usage(stderr);
        const char *v = argv[++i];
        if (a == "--board")
            board = v;
        else if (a == "--chip-size")
            chipSize = ParseSize(v);
        else if (a == "--erase-size")
            eraseSize = ParseSize(v);
        else if (a == "--part" || a == "--base" || a == "--image") {
            // argv[i - 1] is the option itself, so the error names the option that was misused.
            auto [name, value] = SplitAssign(v, argv[i - 1]);
            auto &map = a == "--part" ? sizes : a == "--base" ? bases : images;
            // A repeated NAME keeps its last value, while extra gets one entry per --part; the
            // check at the append below drops the duplicates.
            map[name] = value;
            if (a == "--part")
                extra.push_back({name, {}, {}, {}});
        } else
            return Usage(stderr);
    }
    // Exactly one argument, CHIPDIR, must remain after the options.
    if (argc - i != 1)
        return Usage(stderr);
    std::string dir = argv[i];
    // The table stores sizes as uint32_t, so both sizes must fit in it, and the chip must be whole
    // erase blocks: 16M / 64K gives 256 blocks.
    if (eraseSize == 0 || eraseSize > UINT32_MAX || chipSize == 0 || chipSize > UINT32_MAX ||
        chipSize % eraseSize)
        Fail("the chip size must be a whole number of erase blocks, at most 4 GiB");

    // The partitions in device order: the board's, then any others.
    std::vector<PartSpec> parts;
    if (board == "other")
        for (const auto &p : kOtherBoard)
            parts.push_back({p.name, p.size ? std::optional<uint64_t>(p.size) : std::nullopt, {}, {}});
    else if (board == "junior")
        for (const auto &p : kJuniorBoard)
            parts.push_back({p.name, p.size ? std::optional<uint64_t>(p.size) : std::nullopt, {}, {}});
    else if (board != "none")
        Fail("unknown board '" + board + "'");
    // Board partitions keep their places; a --part name that is not on the board is appended once,
    // in the order it was first given.
    for (const auto &e : extra)
        if (std::none_of(parts.begin(), parts.end(), [&](auto &p) { return p.name == e.name; }))
            parts.push_back(e);
    for (auto &p : parts) {
        if (p.name.size() > 15)
            Fail("partition name '" + p.name + "' is longer than 15 characters");
        if (auto it = sizes.find(p.name); it != sizes.end())
            p.size = it->second == "rest" ? std::nullopt : std::optional(ParseSize(it->second));
        if (auto it = bases.find(p.name); it != bases.end())
            p.base = ParseSize(it->second);
        if (auto it = images.find(p.name); it != images.end())
            p.image = it->second;
    }
    // Only --base and --image names can fail here, because every --part name was already added to
    // parts.
    for (auto *m : {&sizes, &bases, &images})
        for (auto &[name, v] : *m)
            if (std::none_of(parts.begin(), parts.end(), [&](auto &p) { return p.name == name; }))
                Fail("no partition '" + name + "'");
    if (parts.empty())
        Fail("no partitions");
    // The rest of the chip goes wholly to one partition, so at most one size may be left empty.
    if (std::count_if(parts.begin(), parts.end(), [](auto &p) { return !p.size; }) > 1)
        Fail("only one partition can take the rest of the chip");

    uint64_t fixed = 0;
    for (auto &p : parts)
        fixed += p.size.value_or(0);
    ChipTable table;
    table.eraseSize = static_cast<uint32_t>(eraseSize);
    uint64_t next = 0;
    for (auto &p : parts) {
        // The rest-taking partition gets chipSize - fixed, or 0 when the fixed sizes already fill
        // the chip. With the other board on 16M, fixed is 0x680000, so AllLib.tgz gets 0x980000.
        uint64_t size = p.size ? *p.size : (chipSize > fixed ? chipSize - fixed : 0);
        // Without --base a partition starts where the previous one ended, so a --base also moves
        // every partition after it.
        uint64_t base = p.base.value_or(next);
        // Sizes and bases are summed in 64 bits so that overflow is caught before they are
        // narrowed into the table.
        if (size > UINT32_MAX || base > UINT32_MAX)
            Fail("partition '" + p.name + "' does not fit the chip");
        table.parts.push_back({p.name, static_cast<uint32_t>(base), static_cast<uint32_t>(size)});
        next = base + size;
    }
    // The finished layout is checked against the chip size before any chip byte is built.
    CheckTable(table, chipSize);

    // The chip starts at 0xFF throughout, so a partition without an image reads as erased NOR
    // flash.
    std::vector<uint8_t> chip(chipSize, 0xFF);
    std::vector<FisRecord> fis;
    // One FIS record per partition, in device order; its data length is the image size, or 0 when
    // there is no image.
    for (size_t n = 0; n < parts.size(); n++) {
        const Partition &p = table.parts[n];
        uint32_t dataLength = 0;
        if (!parts[n].image.empty()) {
            std::string data = ReadFile(parts[n].image);
            if (data.size() > p.size)
                Fail(parts[n].image + " does not fit partition '" + p.name + "'");
            std::copy(data.begin(), data.end(), chip.begin() + p.base);
            dataLength = static_cast<uint32_t>(data.size());
        }
        fis.push_back({p.name, p.base, p.size, dataLength});
    }
    int fisDev = FindFisDevice(table);
    // The directory is encoded only when a FIS partition exists, --no-fis is absent and no --image
    // was given for that partition; an image there replaces the directory wholesale.
    if (fisDev >= 0 && !noFis && parts[fisDev].image.empty()) {
        const Partition &p = table.parts[fisDev];
        // Record n occupies kFisEntrySize bytes at offset n * kFisEntrySize from the partition
        // base, so all records together must fit in its size.
        if (fis.size() * kFisEntrySize > p.size)
            Fail("the FIS directory partition is too small for the directory");
        for (size_t n = 0; n < fis.size(); n++)
            EncodeFisEntry(chip.data() + p.base + n * kFisEntrySize, fis[n]);
    }

    // The folder and files are written only after every check and encoding step has passed.
    MakeFolder(dir);
    WriteFile(dir + "/" + kImageFile, chip.data(), chip.size());
    SaveTable(dir, table);
    return 0;
}

std::vector<uint8_t> ReadImage(const std::string &dir)
{
    std::string data = ReadFile(dir + "/" + kImageFile);
    return {data.begin(), data.end()};
}

// Parses the directory from the bytes of whichever partition FindFisDevice picks; a table without
// one is an error.
std::vector<FisRecord> FisOf(const ChipTable &table, const std::vector<uint8_t> &chip)
{
    int dev = FindFisDevice(table);
    if (dev < 0)
        Fail("no \"FIS Directory\" partition");
    const Partition &p = table.parts[dev];
    return ParseFis(chip.data() + p.base, p.size);
}

// One tab-separated line per record, the same text for fis on stdout and for dump's fis.txt.
std::string FisText(const std::vector<FisRecord> &fis)
{
    std::ostringstream out;
    for (const auto &e : fis)
        out << e.name << "\t" << Hex32(e.base) << "\t" << Hex32(e.size) << "\t"
            << Hex32(e.dataLength) << "\n";
    return out.str();
}

int Fis(int argc, char **argv)
{
    if (argc != 1)
        return Usage(stderr);
    ChipTable table = LoadTable(argv[0]);
    std::string text = FisText(FisOf(table, ReadImage(argv[0])));
    fputs(text.c_str(), stdout);
    return 0;
}

int Dump(int argc, char **argv)
{
    // --data-length is recognised only as the first argument.
    bool dataLength = argc > 0 && std::string_view(argv[0]) == "--data-length";
    if (dataLength) {
        argc--;
        argv++;
    }
    if (argc != 2)
        return Usage(stderr);
    std::string dir = argv[0], out = argv[1];
    ChipTable table = LoadTable(dir);
    std::vector<uint8_t> chip = ReadImage(dir);
    // The table may have changed since LoadTable checked it with the image.
    CheckTable(table, chip.size());
    std::vector<FisRecord> fis = FisOf(table, chip);
    MakeFolder(out);
    std::string text = FisText(fis);
    WriteFile(out + "/fis.txt", text.data(), text.size());
    // The table file is copied byte for byte rather than saved again from the parsed table.
    std::string tableText = ReadFile(dir + "/" + kTableFile);
    WriteFile(out + "/" + kTableFile, tableText.data(), tableText.size());
    for (size_t n = 0; n < table.parts.size(); n++) {
        const Partition &p = table.parts[n];
        uint32_t len = p.size;
        // The FIS entry is matched by name, ignoring case. A partition with no entry, or a dump
        // without --data-length, is written whole; for example, a size of 0x200000 with a data
        // length of 0x1234 writes 0x1234 bytes.
        if (dataLength) {
            auto it = std::find_if(fis.begin(), fis.end(), [&](auto &e) {
                return strcasecmp(e.name.c_str(), p.name.c_str()) == 0;
            });
            if (it != fis.end())
                len = std::min(len, it->dataLength);
        }
        // mtdN follows the table's order, the same index the simulator uses for its device files.
        WriteFile(out + "/mtd" + std::to_string(n) + ".bin", chip.data() + p.base, len);
    }
    return 0;
}

}  // namespace

int main(int argc, char **argv)
{
    // With no subcommand given, usage goes to stderr with status 2.
    if (argc < 2)
        return Usage(stderr);
    std::string_view cmd = argv[1];
    // Any exception from a subcommand, ChipError included, becomes one message prefixed with the
    // subcommand, and the exit status is 1.
    try {
        if (cmd == "-h" || cmd == "--help")
            return Usage(stdout);
        if (cmd == "create")
            return Create(argc - 2, argv + 2);
        if (cmd == "fis")
            return Fis(argc - 2, argv + 2);
        if (cmd == "dump")
            return Dump(argc - 2, argv + 2);
    } catch (const std::exception &e) {
        fprintf(stderr, "flashchip %s: %s\n", argv[1], e.what());
        return 1;
    }
    // An unknown subcommand falls through to here and is treated as misuse.
    return Usage(stderr);
}
