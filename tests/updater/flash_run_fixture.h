// The updater against a simulated flash chip: an old firmware on the
// chip, a package with new images in the update folder, and the chip's
// contents and FIS directory to compare afterwards.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "harness/flash_fixture.h"
#include "updater.h"
#include "updater_fixture.h"

namespace tavo::test {

// Reproducible bytes of an image; different seeds give different images.
std::string ImageBytes(size_t size, unsigned seed);

// True when every byte is erased flash (0xFF).
bool AllErased(const std::string &bytes);

// A FIS directory entry as the updater reads it from flash.
FIS_ENTRY FisEntry(const char *name, uint32_t base, uint32_t size, uint32_t length);
// The FIS directory of the 16 MiB chip of the other boards, as made by
// MakeChip("other", {}).
std::vector<FIS_ENTRY> OtherBoardFis();
// The entry of that name, or nullptr.
FIS_ENTRY *FindFisEntry(std::vector<FIS_ENTRY> &fis, const char *name);

// One FIS directory entry as "flashchip fis" prints it.
struct FisRow {
    std::string name;
    uint32_t base = 0, size = 0, length = 0;
    bool operator==(const FisRow &) const = default;
};
std::ostream &operator<<(std::ostream &os, const FisRow &r);

// A progress record as the watching process reads it.
using ProgressRecord = std::pair<char, int>;

class FlashRunTest : public UpdaterTest {
protected:
    void SetUp() override;
    void TearDown() override;

    // Makes the chip of the board ("other" or "junior") with the images of
    // the old firmware (partition name -> bytes), starts the simulator and
    // binds its devices; again later, a chip of the same board replaces it.
    void MakeChip(const std::string &board, const std::map<std::string, std::string> &images,
                  const std::vector<std::string> &extra = {});
    // Fault commands for the simulator (flashsim --help).
    void Fault(const std::string &commands) { sim_.Control(commands); }
    // An image file of the package in the update folder.
    void PutImage(const std::string &file, const std::string &bytes);

    std::vector<FisRow> Fis() const;
    FisRow FisOf(const std::string &name) const;
    // The chip's bytes: all of them, or a range.
    std::string Chip() const;
    std::string ChipRange(uint32_t base, uint32_t len) const;
    // The simulator's partition table (which range each device shows).
    std::string DeviceTable() const;

    // RunUpdater with every progress record caught: a FIFO stands at the
    // progress file's place while the updater runs, read by the sandboxed
    // caller, so no record is missed however fast they come.
    harness::Result RunRecordingProgress(std::vector<std::string> args,
                                         std::vector<ProgressRecord> &records);

    harness::FlashSim sim_;

private:
    std::filesystem::path FlashDir() const { return Fixture() / ".sandbox" / "flash"; }
    bool bound_ = false;
};

}  // namespace tavo::test
