// Layouts of the flash: where the partitions of the FIS directory lie,
// before an update and as the patch plan leaves them, the checks that
// refuse a layout no partition can be written into safely, and the order
// of the writes that keeps the directory free of overlaps.
#pragma once

#include <stdint.h>

#include <vector>

#include "updater.h"

// One partition's place in flash.
typedef struct {
    char name[17];
    uint32_t base;
    uint32_t size;
} UPDT_RANGE;

// Reads the FIS directory of gszDevMtdPartition as it is now; false when
// it cannot be read.
bool UPDTReadFisDirectory(std::vector<FIS_ENTRY> &entries);

// The places of the FIS entries, in directory order.
std::vector<UPDT_RANGE> UPDTFisRanges(const FIS_ENTRY *pEntries, int cEntries);

// 0 when every range is whole erase blocks of cbBlock, lies inside the
// flash and overlaps no other; else -1 after a line for each fault, which
// names szWhat. The FIS directory lies at the end of the flash, so its
// entry (named "FIS Directory") tells where the flash ends.
int UPDTCheckLayout(const char *szWhat, const std::vector<UPDT_RANGE> &ranges, uint32_t cbBlock);

// The order in which to visit the first count plan entries when each
// marked one moves from its place in current (found by name) to
// targets[i]: entries that stay keep their place in plan order, and the
// marked ones come so that the directory, changed one entry at a time,
// never describes overlapping partitions. False (and plan order) when no
// such order exists.
bool UPDTPlanOrder(const UPDT_PATCH_INFO *pPlan, int count, const std::vector<UPDT_RANGE> &current,
                   const std::vector<UPDT_RANGE> &targets, std::vector<int> &order);

// The places the plan gives its entries (targets for UPDTPlanOrder).
std::vector<UPDT_RANGE> UPDTPlanRanges(const UPDT_PATCH_INFO *pPlan, int count);

// Refuses a FIS directory, or a patch plan (gPatchInfo with the resize
// UPDTDoPatch will make), that overlaps, leaves the flash or is not made
// of whole erase blocks, or that no order of the writes could carry out
// without overlapping entries. Needs gEraseBlockSize (UPDTInitPatchInfo).
// 0, or -1 after the lines naming the faults.
int UPDTCheckFlashLayout(const FIS_ENTRY *pEntries, int cEntries);
