/*
 * Simulates a NOR flash chip, with the partitions of a chip folder as devices mtdN, and lets tests
 * inject failures. Flash maps flash.img shared, serves Read, Write and Ioctl inside each device's
 * window with NOR rules (programming only clears bits, erase sets whole blocks to 0xFF, locked
 * blocks refuse both), and keeps per-device request counts. Command takes text lines that arm
 * failures, bit flips and power cuts; once the power is cut every request fails with -EIO. A
 * DeviceHandle remembers whether its first read and first write have drawn a fault, so a failure
 * covers all reads or all writes of that handle.
 */
#include "flash.h"

#include <fcntl.h>
#include <mtd/mtd-user.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <sstream>

#include "tavo/mtd_kernel_ext.h"

namespace flashsim {

namespace {

// A name's position in this array is its Op number, as Command and Status index by it.
constexpr const char *kOpNames[kOpCount] = {"erase", "write", "read", "lock",
                                            "unlock", "info", "range", "fis"};

// Splits on spaces, tabs and CRs and never yields empty words: "fail  write mtd1\r" gives fail,
// write and mtd1.
std::vector<std::string_view> Words(std::string_view s)
{
    std::vector<std::string_view> out;
    size_t i = 0;
    while (i < s.size()) {
        while (i < s.size() && (s[i] == ' ' || s[i] == '\t' || s[i] == '\r'))
            i++;
        size_t j = i;
        while (j < s.size() && s[j] != ' ' && s[j] != '\t' && s[j] != '\r')
            j++;
        if (j > i)
            out.push_back(s.substr(i, j - i));
        i = j;
    }
    return out;
}

}  // namespace

Flash::Flash(std::string dir) : dir_(std::move(dir)), table_(LoadTable(dir_))
{
    chipSize_ = ImageSize(dir_);
    std::string path = dir_ + "/" + kImageFile;
    int fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0)
        throw ChipError(path + ": " + strerror(errno));
    // A shared mapping writes every change through to the image file, so
    // other processes see the bytes even after the simulator is gone.
    void *p = mmap(nullptr, chipSize_, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    // errno is saved before close can change it.
    int err = errno;
    close(fd);
    if (p == MAP_FAILED)
        throw ChipError(path + ": " + strerror(err));
    chip_ = static_cast<uint8_t *>(p);
    // One lock flag per erase block of the whole chip, indexed by chip address divided by the
    // erase size; LoadTable has already checked that the image is a whole number of blocks. All
    // blocks start unlocked.
    locked_.assign(chipSize_ / table_.eraseSize, false);
    counts_.assign(table_.parts.size(), {});
    bytesWritten_.assign(table_.parts.size(), 0);
    faults_.assign(table_.parts.size(), {});
}

Flash::~Flash()
{
    if (chip_) {
        msync(chip_, chipSize_, MS_SYNC);
        munmap(chip_, chipSize_);
    }
}

// Every request is counted, failed or not; a fail count of n makes the next n requests of that
// kind fail.
bool Flash::TakeFault(int dev, Op op)
{
    counts_[dev][op]++;
    uint32_t &left = faults_[dev].fail[op];
    if (left == 0)
        return false;
    left--;
    return true;
}

// Counted with the request by TakeFault.
bool Flash::TakeCut(int dev, Op op)
{
    // A cut count of n fires on the nth request: with 3 the answers are false, false, true, and
    // the count then stays at zero.
    uint32_t &left = faults_[dev].cut[op];
    if (left == 0)
        return false;
    return --left == 0;
}

void Flash::CutPower()
{
    // The budget is cleared so no later write can cut again; powerOff_ stays set until the object
    // is gone.
    powerOff_ = true;
    powerBudget_ = -1;
}

// Whole erase blocks inside the device's window.
bool Flash::RangeOk(int dev, uint64_t start, uint64_t len) const
{
    // start is relative to the window: with 64 KiB blocks and a 256 KiB window, start 64K and
    // length 128K pass, a zero length does not.
    uint32_t es = table_.eraseSize;
    return len != 0 && start % es == 0 && len % es == 0 && start + len <= table_.parts[dev].size;
}

bool Flash::Locked(uint64_t addr, uint64_t len) const
{
    if (len == 0)
        return false;
    // Every block touched counts: addr 0x1FFFF, length 2 and block size 0x10000 check blocks 1 and
    // 2.
    uint64_t first = addr / table_.eraseSize, last = (addr + len - 1) / table_.eraseSize;
    for (uint64_t b = first; b <= last; b++)
        if (locked_[b])
            return true;
    return false;
}

int Flash::Open(int) const
{
    // Opening fails only while the power is off.
    return powerOff_ ? -EIO : 0;
}

ssize_t Flash::Read(DeviceHandle &h, uint8_t *buf, size_t len, uint64_t off)
{
    if (powerOff_)
        return -EIO;
    // The fault is drawn once, on the handle's first read, and that answer holds for all its later
    // reads; a cut armed for the read turns the power off at once.
    if (!h.read) {
        h.read = true;
        h.failReads = TakeFault(h.dev, kRead);
        if (TakeCut(h.dev, kRead)) {
            CutPower();
            return -EIO;
        }
    }
    if (h.failReads)
        return -EIO;
    const Partition &p = table_.parts[h.dev];
    // Reading at or past the window's end returns 0, and a read crossing the end is cut short.
    if (off >= p.size)
        return 0;
    size_t n = static_cast<size_t>(std::min<uint64_t>(len, p.size - off));
    memcpy(buf, chip_ + p.base + off, n);
    return static_cast<ssize_t>(n);
}

ssize_t Flash::Write(DeviceHandle &h, const uint8_t *buf, size_t len, uint64_t off)
{
    if (powerOff_)
        return -EIO;
    bool cutHere = false;
    if (!h.wrote) {
        h.wrote = true;
        h.failWrites = TakeFault(h.dev, kWrite);
        // A write cut is not immediate: it sets a byte budget below, after the range checks.
        cutHere = TakeCut(h.dev, kWrite);
    }
    if (h.failWrites)
        return -EIO;
    const Partition &p = table_.parts[h.dev];
    if (len == 0)
        return 0;
    if (off >= p.size)
        return -ENOSPC; // like the MTD character device at its end
    size_t n = static_cast<size_t>(std::min<uint64_t>(len, p.size - off));
    // A range that touches any locked block is refused as a whole.
    if (Locked(p.base + off, n))
        return -EROFS;
    if (cutHere)
        powerBudget_ = static_cast<int64_t>(n / 2); // half of the first request is stored
    size_t stored = n;
    // A budget set by the powercut command spans writes: with 100 bytes left, two 60-byte writes
    // store 60 and then 40, and the second cuts the power and fails. A write exactly equal to the
    // budget stores all of it, cuts the power and still succeeds.
    if (powerBudget_ >= 0 && static_cast<uint64_t>(powerBudget_) <= n)
        stored = static_cast<size_t>(powerBudget_);
    uint8_t *dst = chip_ + p.base + off;
    // NOR programming can only clear bits; setting them takes an erase.
    for (size_t i = 0; i < stored; i++)
        dst[i] &= buf[i];
    // Each flip is applied once, after programming, to the first write that covers its window
    // offset, and is then dropped.
    for (auto it = flips_.begin(); it != flips_.end();) {
        if (it->dev == h.dev && it->offset >= off && it->offset < off + stored) {
            dst[it->offset - off] ^= it->mask;
            it = flips_.erase(it);
        } else {
            ++it;
        }
    }
    // Counts only the bytes actually stored, not the length requested.
    bytesWritten_[h.dev] += stored;
    if (powerBudget_ >= 0) {
        powerBudget_ -= static_cast<int64_t>(stored);
        if (powerBudget_ == 0)
            CutPower();
    }
    return stored < n ? -EIO : static_cast<ssize_t>(n);
}

int Flash::Erase(int dev, const void *data)
{
    erase_info_user req;
    // The ioctl argument is copied out, so its alignment does not matter.
    memcpy(&req, data, sizeof(req));
    if (!RangeOk(dev, req.start, req.length))
        return -EINVAL;
    // Window offsets become chip addresses here; locks and the image are both addressed by chip.
    uint64_t addr = uint64_t{table_.parts[dev].base} + req.start;
    if (Locked(addr, req.length))
        return -EROFS;
    // Erased bytes are not counted in bytesWritten_.
    memset(chip_ + addr, 0xFF, req.length);
    return 0;
}

int Flash::SetLock(int dev, const void *data, bool lock)
{
    erase_info_user req;
    memcpy(&req, data, sizeof(req));
    if (!RangeOk(dev, req.start, req.length))
        return -EINVAL;
    // Locking does not check the current state, so locking twice or unlocking an unlocked block is
    // harmless.
    uint64_t first = (uint64_t{table_.parts[dev].base} + req.start) / table_.eraseSize;
    for (uint64_t b = first; b < first + req.length / table_.eraseSize; b++)
        locked_[b] = lock;
    return 0;
}

int Flash::SetRange(int dev, const void *data)
{
    mtd_part_range_user req;
    memcpy(&req, data, sizeof(req));
    uint32_t es = table_.eraseSize;
    // The new window is given in chip addresses and must be whole blocks inside the chip.
    if (req.size == 0 || req.start % es || req.size % es ||
        uint64_t{req.start} + req.size > chipSize_)
        return -EINVAL;
    ChipTable changed = table_;
    changed.parts[dev].base = req.start;
    changed.parts[dev].size = req.size;
    try {
        // The file is written first and table_ changes only when that succeeds, so the partitions
        // file and the running table agree.
        SaveTable(dir_, changed);
    } catch (const ChipError &) {
        return -EIO;
    }
    table_ = std::move(changed);
    return 0;
}

// The driver rewrites the directory block itself, so partition locks do
// not stand in its way.
int Flash::UpdateFis(int dev, const void *data)
{
    mtd_fis_entry_user req;
    memcpy(&req, data, sizeof(req));
    const Partition &p = table_.parts[dev];
    uint8_t *window = chip_ + p.base;
    // Entries are scanned up to the first erased one; the first entry whose name matches over
    // sizeof(req.name) bytes has its base, size and data length rewritten in place.
    for (uint32_t off = 0; off + kFisEntrySize <= p.size; off += kFisEntrySize) {
        uint8_t *e = window + off;
        if (e[0] == 0xFF)
            break;
        if (strncmp(reinterpret_cast<const char *>(e), req.name, sizeof(req.name)) != 0)
            continue;
        PutBe32(e + 16, req.flash_base);
        PutBe32(e + 24, req.size);
        PutBe32(e + 32, req.data_length);
        return 0;
    }
    return -ENOENT;
}

// An erase the power stops: the blocks before the middle of the range
// are erased, the block at the middle only half, the rest not at all.
int Flash::CutErase(int dev, const void *data)
{
    erase_info_user req;
    memcpy(&req, data, sizeof(req));
    uint64_t addr = uint64_t{table_.parts[dev].base} + req.start;
    if (RangeOk(dev, req.start, req.length) && !Locked(addr, req.length)) {
        uint32_t es = table_.eraseSize;
        // With 64 KiB blocks and 4 blocks requested, blocks 0 and 1 are erased and the first 32
        // KiB of block 2; with 3 blocks, block 0 whole and half of block 1. A bad or locked range
        // erases nothing, yet the power still goes off.
        uint64_t half = uint64_t{req.length / es / 2} * es;
        memset(chip_ + addr, 0xFF, half + es / 2);
    }
    CutPower();
    return -EIO;
}

// The driver rewrites the directory by erasing its blocks and programming
// them again from the start; the power fails once the updated entry's name
// and flash base are programmed. The entries after it are lost, and its
// size and data length read as erased bytes.
int Flash::CutFisUpdate(int dev, const void *data)
{
    mtd_fis_entry_user req;
    memcpy(&req, data, sizeof(req));
    const Partition &p = table_.parts[dev];
    uint8_t *window = chip_ + p.base;
    uint32_t end = 0, updated = UINT32_MAX;
    for (; end + kFisEntrySize <= p.size; end += kFisEntrySize) {
        if (window[end] == 0xFF)
            break;
        if (updated == UINT32_MAX &&
            strncmp(reinterpret_cast<const char *>(window + end), req.name, sizeof(req.name)) == 0)
            updated = end;
    }
    if (updated != UINT32_MAX) {
        uint32_t es = table_.eraseSize;
        // Covers every entry plus the end marker, rounded up to whole blocks and capped at the
        // window: with 64 KiB blocks and entries ending at 512, (512 + 256 + 65535) / 65536 *
        // 65536 = 65536 bytes.
        uint32_t blocks = std::min(p.size, (end + kFisEntrySize + es - 1) / es * es);
        std::vector<uint8_t> copy(window, window + blocks);
        PutBe32(copy.data() + updated + 16, req.flash_base);
        memset(window, 0xFF, blocks);
        // Restores the earlier entries whole plus the updated entry's 16 name bytes and its 4-byte
        // base at 16; everything after stays 0xFF. When no name matches nothing changes, but the
        // power is cut anyway.
        memcpy(window, copy.data(), updated + 20);
    }
    CutPower();
    return -EIO;
}

int Flash::Ioctl(int dev, unsigned int cmd, void *data)
{
    if (powerOff_)
        return -EIO;
    Op op;
    switch (cmd) {
    case static_cast<unsigned int>(MEMGETINFO): op = kInfo; break;
    case static_cast<unsigned int>(MEMERASE): op = kErase; break;
    case static_cast<unsigned int>(MEMLOCK): op = kLock; break;
    case static_cast<unsigned int>(MEMUNLOCK): op = kUnlock; break;
    case static_cast<unsigned int>(MEMSETPARTRANGE): op = kRange; break;
    case static_cast<unsigned int>(MEMSETFISENTRY): op = kFis; break;
    default: return -ENOTTY;
    }
    // A request that fails here does not advance its cut count, since TakeCut is not reached.
    if (TakeFault(dev, op))
        return -EIO;
    if (TakeCut(dev, op)) {
        if (op == kErase)
            return CutErase(dev, data);
        if (op == kFis)
            return CutFisUpdate(dev, data);
        CutPower();
        return -EIO;
    }
    switch (op) {
    case kInfo: {
        mtd_info_user info{};
        info.type = MTD_NORFLASH;
        info.flags = MTD_CAP_NORFLASH;
        info.size = table_.parts[dev].size;
        info.erasesize = table_.eraseSize;
        // A write size of 1 tells users the flash can be programmed byte by byte.
        info.writesize = 1;
        memcpy(data, &info, sizeof(info));
        return 0;
    }
    case kErase: return Erase(dev, data);
    case kLock: return SetLock(dev, data, true);
    case kUnlock: return SetLock(dev, data, false);
    case kRange: return SetRange(dev, data);
    case kFis: return UpdateFis(dev, data);
    default: return -ENOTTY;
    }
}

// Takes one command: fail OP DEV [N] (N defaults to 1), flip DEV OFFSET [BIT] (bit 0 to 7, default
// 0), powercut BYTES (0 turns the power off now), powercut OP DEV [N], halt and reset. Blank lines
// and lines starting with '#' are ignored; anything else throws ChipError.
void Flash::Command(std::string_view line)
{
    std::vector<std::string_view> w = Words(line);
    if (w.empty() || w[0].starts_with("#"))
        return;
    auto device = [&](std::string_view text) {
        int dev = ParseDevice(text);
        if (dev < 0 || dev >= DeviceCount())
            throw ChipError("no device '" + std::string(text) + "'");
        return dev;
    };
    // A missing word takes the default, which never exceeds max, so the error text reads w[i] only
    // when it exists.
    auto number = [&](size_t i, uint64_t dflt, uint64_t max) {
        uint64_t v = i < w.size() ? ParseSize(w[i]) : dflt;
        if (v > max)
            throw ChipError("number out of range '" + std::string(w[i]) + "'");
        return v;
    };
    if (w[0] == "fail" && (w.size() == 3 || w.size() == 4)) {
        auto it = std::find(std::begin(kOpNames), std::end(kOpNames), w[1]);
        if (it == std::end(kOpNames))
            throw ChipError("no request '" + std::string(w[1]) + "'");
        faults_[device(w[2])].fail[it - std::begin(kOpNames)] =
            static_cast<uint32_t>(number(3, 1, UINT32_MAX));
    } else if (w[0] == "flip" && (w.size() == 3 || w.size() == 4)) {
        int dev = device(w[1]);
        // The offset is relative to the device window, as Write compares it; bit 3 gives mask
        // 0x08.
        flips_.push_back({dev, static_cast<uint32_t>(number(2, 0, UINT32_MAX)),
                          static_cast<uint8_t>(1u << number(3, 0, 7))});
    } else if (w[0] == "powercut" && w.size() == 2) {
        uint64_t bytes = number(1, 0, INT64_MAX);
        if (bytes == 0)
            powerOff_ = true;
        else
            powerBudget_ = static_cast<int64_t>(bytes);
    } else if (w[0] == "powercut" && (w.size() == 3 || w.size() == 4)) {
        auto it = std::find(std::begin(kOpNames), std::end(kOpNames), w[1]);
        if (it == std::end(kOpNames))
            throw ChipError("no request '" + std::string(w[1]) + "'");
        int dev = device(w[2]);
        uint64_t nth = number(3, 1, UINT32_MAX);
        if (nth == 0)
            throw ChipError("no request number 0");
        faults_[dev].cut[it - std::begin(kOpNames)] = static_cast<uint32_t>(nth);
    } else if (w[0] == "halt" && w.size() == 1) {
        // Only sets the flag; reset clears it.
        halt_ = true;
    } else if (w[0] == "reset" && w.size() == 1) {
        // Clears counts, written bytes, armed faults, flips, the byte budget and halt; power
        // state, locks and chip contents stay as they are.
        for (auto &c : counts_)
            c.fill(0);
        std::fill(bytesWritten_.begin(), bytesWritten_.end(), 0);
        faults_.assign(faults_.size(), {});
        flips_.clear();
        powerBudget_ = -1;
        halt_ = false;
    } else {
        throw ChipError("unknown command '" + std::string(line) + "'");
    }
}

std::string Flash::Status() const
{
    std::ostringstream out;
    // For example "power on", then one line a device such as "mtd0 erase=0 write=2 read=1 lock=0
    // unlock=0 info=1 range=0 fis=0 bytes=4096".
    out << "power " << (powerOff_ ? "off" : "on") << "\n";
    for (int dev = 0; dev < DeviceCount(); dev++) {
        out << "mtd" << dev;
        for (int op = 0; op < kOpCount; op++)
            out << " " << kOpNames[op] << "=" << counts_[dev][op];
        out << " bytes=" << bytesWritten_[dev] << "\n";
    }
    return out.str();
}

}  // namespace flashsim
