// Flash layouts: the checks that refuse a FIS directory or a patch plan
// no partition can safely be written into, and the order of the writes
// that keeps the directory free of overlaps.
#include "flash_layout.h"

#include <strings.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "tavo/sdk.h"

#undef TAVO_LOG_UNIT
#define TAVO_LOG_UNIT "updater"

namespace {

// FindRange matches this name without regard to case.
constexpr const char *kFisDirectory = "FIS Directory";

UPDT_RANGE Range(const char *szName, uint32_t base, uint32_t size)
{
    UPDT_RANGE r;
    snprintf(r.name, sizeof(r.name), "%s", szName ? szName : "");
    r.base = base;
    r.size = size;
    return r;
}

uint64_t End(const UPDT_RANGE &r)
{
    // Widened to 64 bits so base plus size cannot wrap: 0xFFFF0000 plus 0x20000 gives 0x100010000,
    // not 0x10000.
    return uint64_t{r.base} + r.size;
}

bool Overlap(const UPDT_RANGE &a, const UPDT_RANGE &b)
{
    // A zero-sized range overlaps nothing, and ranges that only touch, such as 0 to 0x10000 and
    // 0x10000 to 0x20000, do not overlap.
    return a.size != 0 && b.size != 0 && a.base < End(b) && b.base < End(a);
}

// The match ignores case and the first match wins, so for a name that appears twice only the first
// range is found.
int FindRange(const std::vector<UPDT_RANGE> &ranges, const char *szName)
{
    for (size_t i = 0; i < ranges.size(); i++)
        if (strcasecmp(ranges[i].name, szName) == 0)
            return static_cast<int>(i);
    return -1;
}

}  // namespace

bool UPDTReadFisDirectory(std::vector<FIS_ENTRY> &entries)
{
    int cbUsed = 0;
    entries.clear();
    // The first call, with no buffer, asks only for the byte count; the second fills the entries
    // and returns how many it filled.
    if (TAVOMTDGetPartitionInfo(gszDevMtdPartition, nullptr, 0, &cbUsed) < 0)
        return false;
    entries.resize(static_cast<size_t>(cbUsed) / sizeof(FIS_ENTRY));
    int count = TAVOMTDGetPartitionInfo(gszDevMtdPartition, entries.data(),
                                        static_cast<int>(entries.size() * sizeof(FIS_ENTRY)), &cbUsed);
    if (count < 0) {
        entries.clear();
        return false;
    }
    entries.resize(static_cast<size_t>(count));
    return true;
}

std::vector<UPDT_RANGE> UPDTFisRanges(const FIS_ENTRY *pEntries, int cEntries)
{
    std::vector<UPDT_RANGE> ranges;
    for (int i = 0; i < cEntries; i++) {
        char name[17];
        UPDTFisName(&pEntries[i], name);
        ranges.push_back(Range(name, UPDTFisGet(pEntries[i].flash_base), UPDTFisGet(pEntries[i].size)));
    }
    return ranges;
}

std::vector<UPDT_RANGE> UPDTPlanRanges(const UPDT_PATCH_INFO *pPlan, int count)
{
    std::vector<UPDT_RANGE> ranges;
    for (int i = 0; i < count; i++)
        ranges.push_back(Range(pPlan[i].part, pPlan[i].start, pPlan[i].size));
    return ranges;
}

int UPDTCheckLayout(const char *szWhat, const std::vector<UPDT_RANGE> &ranges, uint32_t cbBlock)
{
    int fis = FindRange(ranges, kFisDirectory);
    // A zero block size is refused here, so the remainders below never divide by zero.
    if (fis < 0 || cbBlock == 0) {
        TAVO_FLASHLOG("%s: no [%s] entry tells where the flash ends", szWhat, kFisDirectory);
        return -1;
    }
    const uint64_t flashEnd = End(ranges[fis]);
    int ret = 0;
    // Every range is checked instead of stopping at the first fault, so each fault gets its own
    // line; each pair is compared once.
    for (size_t i = 0; i < ranges.size(); i++) {
        const UPDT_RANGE &r = ranges[i];
        // With a 0x10000 block, base 0x30000 passes while size 0x18000 fails.
        if (r.base % cbBlock != 0 || r.size % cbBlock != 0) {
            TAVO_FLASHLOG("%s: [%s] 0x%08X size 0x%08X is not whole erase blocks of 0x%08X", szWhat, r.name,
                          r.base, r.size, cbBlock);
            ret = -1;
        }
        if (End(r) > flashEnd) {
            TAVO_FLASHLOG("%s: [%s] 0x%08X size 0x%08X ends beyond the flash (0x%08llX)", szWhat, r.name, r.base,
                          r.size, static_cast<unsigned long long>(flashEnd));
            ret = -1;
        }
        for (size_t j = i + 1; j < ranges.size(); j++) {
            if (Overlap(r, ranges[j])) {
                TAVO_FLASHLOG("%s: [%s] 0x%08X size 0x%08X overlaps [%s] 0x%08X size 0x%08X", szWhat, r.name,
                              r.base, r.size, ranges[j].name, ranges[j].base, ranges[j].size);
                ret = -1;
            }
        }
    }
    return ret;
}

bool UPDTPlanOrder(const UPDT_PATCH_INFO *pPlan, int count, const std::vector<UPDT_RANGE> &current,
                   const std::vector<UPDT_RANGE> &targets, std::vector<int> &order)
{
    // Greedy: move the first waiting entry whose new place is free of
    // every other entry's present place. Moves keep the partitions in
    // their order in flash, so one is always free unless the layouts are
    // bad; moving one never blocks another, as new places do not overlap.
    std::vector<UPDT_RANGE> now = current;
    // waiting holds the plan indices still to be moved, in plan order; targets is indexed by the
    // same plan index.
    std::vector<int> waiting, moved;
    for (int i = 0; i < count; i++)
        if (pPlan[i].fneedupdate)
            waiting.push_back(i);
    bool ok = true;
    while (ok && !waiting.empty()) {
        auto it = std::find_if(waiting.begin(), waiting.end(), [&](int i) {
            // The entry's own present place is skipped, so a partition may move onto part of where
            // it lies now; a name not in now gives -1 and nothing is skipped.
            int self = FindRange(now, pPlan[i].part);
            for (size_t j = 0; j < now.size(); j++)
                if (static_cast<int>(j) != self && Overlap(targets[i], now[j]))
                    return false;
            return true;
        });
        if (it == waiting.end()) {
            ok = false;
            break;
        }
        // now follows the directory after each move, so later candidates are checked against the
        // places already changed.
        int self = FindRange(now, pPlan[*it].part);
        if (self >= 0)
            now[self] = targets[*it];
        moved.push_back(*it);
        waiting.erase(it);
    }
    order.clear();
    size_t next = 0;
    for (int i = 0; i < count; i++)
        order.push_back(ok && pPlan[i].fneedupdate ? moved[next++] : i);
    return ok;
}

int UPDTCheckFlashLayout(const FIS_ENTRY *pEntries, int cEntries)
{
    const std::vector<UPDT_RANGE> fis = UPDTFisRanges(pEntries, cEntries);
    if (UPDTCheckLayout("FIS directory", fis, gEraseBlockSize) < 0)
        return -1;
    UPDT_PATCH_INFO planned[UPDT_PLAN_SLOTS];
    UPDTPlannedPatchInfo(planned);
    std::vector<UPDT_RANGE> after = fis;
    const std::vector<UPDT_RANGE> targets = UPDTPlanRanges(planned, gPatchCount);
    // Each target replaces the entry of the same name; a target whose name the directory lacks is
    // not added, so the second check does not see it.
    for (const UPDT_RANGE &t : targets)
        if (int i = FindRange(after, t.name); i >= 0)
            after[i] = t;
    if (UPDTCheckLayout("patch plan", after, gEraseBlockSize) < 0)
        return -1;
    std::vector<int> order;
    // The order itself is discarded; only the fact that one exists is checked here.
    if (!UPDTPlanOrder(planned, gPatchCount, fis, targets, order)) {
        TAVO_FLASHLOG("patch plan: no order of the writes keeps the FIS directory free of overlaps");
        return -1;
    }
    return 0;
}
