// The FIS directory as read from flash, and the patch plan made from it:
// the layout checks, the resize and the order of the writes. Whatever the
// directory holds, a plan that passes the checks keeps its partitions
// apart and inside the flash.
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "flash_layout.h"
#include "fuzz_support.h"
#include "updater.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    tavo_fuzz::Input in(data, size);
    const uint8_t choice = in.Byte();
    const uint32_t eraseBlock = 1u << (12 + (choice & 7));
    uint32_t imageSizes[UPDT_PLAN_SLOTS];
    for (uint32_t &cb : imageSizes)
        cb = in.Word() & 0x03FFFFFF;
    const std::string_view directory = in.Rest();

    static bool started = false;
    static int memfd = -1;
    if (!started) {
        started = true;
        memfd = memfd_create("fis", MFD_CLOEXEC);
        if (memfd < 0 || chdir(tavo_fuzz::ScratchDir().c_str()) != 0)
            std::abort();
    }
    UPDTSelectBoard(choice & 8 ? 1 : 0);
    // The directory's device, with erased flash after what the input gives.
    std::string flash(directory);
    flash.append(256, '\xFF');
    if (ftruncate(memfd, 0) != 0 || pwrite(memfd, flash.data(), flash.size(), 0) != static_cast<ssize_t>(flash.size()))
        std::abort();
    const std::string device = "/proc/self/fd/" + std::to_string(memfd);

    std::vector<FIS_ENTRY> entries(64);
    int cbUsed = 0;
    int count = TAVOMTDGetPartitionInfo(device.c_str(), entries.data(),
                                        static_cast<int>(entries.size() * sizeof(FIS_ENTRY)), &cbUsed);
    if (count <= 0)
        return 0;
    entries.resize(static_cast<size_t>(count));
    UPDTFisRanges(entries.data(), count);

    // The package's images, as big as the input says (absent when 0). A
    // boot loader image would be compared with the flash by programs:
    // there is none.
    for (int i = 0; i < gPatchCount; ++i) {
        if (!gPatchInfo[i].file)
            continue;
        unlink(gPatchInfo[i].file);
        if (imageSizes[i] == 0 || std::strcmp(gPatchInfo[i].part, "RedBoot") == 0)
            continue;
        int fd = open(gPatchInfo[i].file, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd < 0 || ftruncate(fd, imageSizes[i]) != 0)
            std::abort();
        close(fd);
    }
    if (UPDTInitPatchInfoForBlock(entries.data(), count, eraseBlock) != 0)
        return 0;
    if (UPDTCheckFlashLayout(entries.data(), count) != 0)
        return 0;

    // A plan that passed: the resized layout is sound.
    UPDT_PATCH_INFO plan[UPDT_PLAN_SLOTS];
    UPDTPlannedPatchInfo(plan);
    std::vector<UPDT_RANGE> targets = UPDTPlanRanges(plan, gPatchCount);
    if (UPDTCheckLayout("fuzz", targets, eraseBlock) != 0)
        std::abort();
    std::vector<int> order;
    UPDTPlanOrder(plan, gPatchCount, UPDTFisRanges(entries.data(), count), targets, order);
    UPDT_PATCH_INFO copy[UPDT_PLAN_SLOTS];
    std::memcpy(copy, gPatchInfo, sizeof copy);
    ErrUPDTAdjustPartitionSize(copy, gPatchCount);
    return 0;
}
