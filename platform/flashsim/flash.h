// The simulated NOR flash chip behind the device files: NOR write
// semantics, erase-block locks, the MTD requests and the injected faults.
// Every method returns a byte count or 0 on success, -errno on failure.
#pragma once

#include <sys/types.h>

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "chip.h"

namespace flashsim {

// What the simulator counts and can make fail, per device.
enum Op { kErase, kWrite, kRead, kLock, kUnlock, kInfo, kRange, kFis, kOpCount };

// One open device file. Reads and writes are counted per open file, at
// its first read or write, so a whole-partition pass counts once however
// the kernel splits it.
struct DeviceHandle {
    int dev = -1;
    bool wrote = false;
    bool read = false;
    bool failWrites = false;
    bool failReads = false;
};

class Flash {
public:
    explicit Flash(std::string dir); // throws ChipError
    ~Flash();
    Flash(const Flash &) = delete;
    Flash &operator=(const Flash &) = delete;

    int DeviceCount() const { return static_cast<int>(table_.parts.size()); }
    uint32_t DeviceSize(int dev) const { return table_.parts[dev].size; }

    int Open(int dev) const;
    ssize_t Read(DeviceHandle &h, uint8_t *buf, size_t len, uint64_t off);
    ssize_t Write(DeviceHandle &h, const uint8_t *buf, size_t len, uint64_t off);
    // data holds the request's record (in and out), sized by the request.
    int Ioctl(int dev, unsigned int cmd, void *data);

    // One control line; throws ChipError naming what is wrong.
    void Command(std::string_view line);
    // Power state, then one line of counters per device.
    std::string Status() const;

    bool PowerOff() const { return powerOff_; }
    // A power cut stops the machine too: the requesting processes die.
    bool Halts() const { return halt_; }

private:
    struct Faults {
        std::array<uint32_t, kOpCount> fail{};
        std::array<uint32_t, kOpCount> cut{}; // the power fails inside the Nth request
    };
    struct Flip {
        int dev;
        uint32_t offset;
        uint8_t mask;
    };

    bool TakeFault(int dev, Op op);
    bool TakeCut(int dev, Op op);
    void CutPower();
    int CutErase(int dev, const void *data);
    int CutFisUpdate(int dev, const void *data);
    bool RangeOk(int dev, uint64_t start, uint64_t len) const;
    bool Locked(uint64_t addr, uint64_t len) const;
    int Erase(int dev, const void *data);
    int SetLock(int dev, const void *data, bool lock);
    int SetRange(int dev, const void *data);
    int UpdateFis(int dev, const void *data);

    std::string dir_;
    ChipTable table_;
    uint8_t *chip_ = nullptr;
    uint64_t chipSize_ = 0;
    std::vector<bool> locked_; // per erase block of the chip
    std::vector<std::array<uint64_t, kOpCount>> counts_;
    std::vector<uint64_t> bytesWritten_;
    std::vector<Faults> faults_;
    std::vector<Flip> flips_;
    int64_t powerBudget_ = -1; // bytes until the power is cut; -1: never
    bool powerOff_ = false;
    bool halt_ = false;
};

}  // namespace flashsim
