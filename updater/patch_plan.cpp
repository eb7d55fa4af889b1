// The patch plan: which flash partitions the package rewrites, where they
// lie, and how erase blocks move between them when an image has outgrown
// its partition.
#include <strings.h>
#include <sys/stat.h>

#include <cstring>
#include <iterator>

#include "tavo/sdk.h"
#include "updater.h"

#undef TAVO_LOG_UNIT
#define TAVO_LOG_UNIT "updater"

// UPDTInitPatchInfoForBlock sets this, and BlocksFor and the balance arithmetic divide by it, so
// it must have succeeded first; the value is overwritten even when that call then fails.
uint32_t gEraseBlockSize;

namespace {

constexpr const char *kFisDirectory = "FIS Directory";
constexpr const char *kKernel = "zImage";
constexpr const char *kBootLoaderImage = "RedBoot.msys";
// Fixed partitions never lend blocks and never move or resize in Shift.
constexpr const char *kFixedPartitions[] = {"tavocfg", "vendor", "RedBoot Config", kFisDirectory};

bool IsBootLoader(const UPDT_PATCH_INFO &e)
{
    return e.file && strcmp(e.file, kBootLoaderImage) == 0;
}

// Neither a fixed partition nor the boot loader image's entry can give blocks away.
bool CanLend(const UPDT_PATCH_INFO &e)
{
    return !UPDTIsFixedPartition(e.part) && !IsBootLoader(e);
}

// Blocks needed for cb bytes, rounded up.
uint64_t BlocksFor(uint64_t cb)
{
    // With 0x20000-byte blocks, 0x20001 bytes need (0x20001 + 0x1FFFF) / 0x20000 = 2 blocks; 0
    // bytes need 0.
    return (cb + gEraseBlockSize - 1) / gEraseBlockSize;
}

// Where the kernel partition starts and where the FIS directory lies;
// the usable flash runs from the one to the end of the other.
struct FlashBounds {
    uint32_t addrFis = 0, sizeFis = 0, addrKernel = 0;
};

// When a name occurs twice, the later entry wins; a missing directory leaves sizeFis 0, which the
// caller rejects.
FlashBounds BoundsOf(const FIS_ENTRY *pEntries, int cEntries)
{
    FlashBounds b;
    for (int i = 0; i < cEntries; i++) {
        char name[17];
        UPDTFisName(&pEntries[i], name);
        if (strcasecmp(name, kFisDirectory) == 0) {
            b.addrFis = UPDTFisGet(pEntries[i].flash_base);
            b.sizeFis = UPDTFisGet(pEntries[i].size);
        } else if (strcasecmp(name, kKernel) == 0) {
            b.addrKernel = UPDTFisGet(pEntries[i].flash_base);
        }
    }
    return b;
}

}  // namespace

const char *SzUPDTGetDeviceByName(const char *szName)
{
    if (!szName) {
        TAVO_FLASHLOG("parameter error");
        return nullptr;
    }
    // Stops at the map's end or its first entry without a name; the match ignores case and the
    // first one wins.
    for (const UPDT_PART_DEV *p = gPartDevMap; p < std::end(gPartDevMap) && p->part; p++)
        if (strcasecmp(p->part, szName) == 0)
            return p->device;
    TAVO_FLASHLOG("unknown partition name [%s]", szName);
    return nullptr;
}

int GetIdxByName(const char *szName, const FIS_ENTRY *pEntries, int cEntries)
{
    if (!szName || !pEntries) {
        TAVO_FLASHLOG("parameter error");
        return -1;
    }
    for (int i = 0; i < cEntries; i++) {
        char name[17];
        UPDTFisName(&pEntries[i], name);
        if (strcasecmp(name, szName) == 0)
            return i;
    }
    TAVO_FLASHLOG("unknown partition name [%s]", szName);
    return -1;
}

int UPDTIsFixedPartition(const char *szName)
{
    if (!szName)
        return 0;
    for (const char *fixed : kFixedPartitions)
        if (strcasecmp(fixed, szName) == 0)
            return 1;
    return 0;
}

// Keeps the partition where it is; balance is its whole blocks minus the blocks its current data
// fills. For example, size 0x100000 with 0x20000-byte blocks is 8 blocks, data 0x50000 fills 3, so
// balance is 5.
int UPDTPatchInfoFromFIS(UPDT_PATCH_INFO *pEntry, const FIS_ENTRY *pFis)
{
    pEntry->start = UPDTFisGet(pFis->flash_base);
    pEntry->size = UPDTFisGet(pFis->size);
    uint32_t dataLength = UPDTFisGet(pFis->data_length);
    pEntry->datalen = static_cast<int32_t>(dataLength);
    pEntry->balance = static_cast<int32_t>(int64_t{pEntry->size / gEraseBlockSize} -
                                           static_cast<int64_t>(BlocksFor(dataLength)));
    pEntry->delta = 0;
    pEntry->fneedupdate = 0;
    return 0;
}

int UPDTInitPatchInfo(FIS_ENTRY *pEntries, int cEntries)
{
    if (!pEntries || cEntries <= 0) {
        TAVO_FLASHLOG("parameter error ");
        return -1;
    }
    const char *szFisDev = SzUPDTGetDeviceByName(kFisDirectory);
    struct mtd_info_user info;
    if (!szFisDev || TAVOMTDGetDeviceInfo(szFisDev, &info, sizeof(info)) < 0) {
        TAVO_FLASHLOG("fail to get device info");
        return -1;
    }
    // The erase block size is the one the FIS directory's device reports.
    return UPDTInitPatchInfoForBlock(pEntries, cEntries, info.erasesize);
}

// Its lines name the call it serves.
int UPDTInitPatchInfoForBlock(FIS_ENTRY *pEntries, int cEntries, uint32_t cbEraseBlock)
{
    if (!pEntries || cEntries <= 0) {
        TAVO_FLASHLOG_AS("UPDTInitPatchInfo", "parameter error ");
        return -1;
    }
    gEraseBlockSize = cbEraseBlock;
    if (gEraseBlockSize == 0) {
        TAVO_FLASHLOG_AS("UPDTInitPatchInfo", "gEraseBlockSize == 0");
        return -1;
    }
    const FlashBounds b = BoundsOf(pEntries, cEntries);
    // A kernel at or past the directory would make the flash size below zero or meaningless.
    if (b.sizeFis == 0 || b.addrKernel >= b.addrFis) {
        TAVO_FLASHLOG_AS("UPDTInitPatchInfo", "ulAddrMtd7 = %lx, ulAddrMtd0 = %lx, ulSizeMtd7 = %lx",
                      static_cast<unsigned long>(b.addrFis), static_cast<unsigned long>(b.addrKernel),
                      static_cast<unsigned long>(b.sizeFis));
        TAVO_FLASHLOG_AS("UPDTInitPatchInfo", "flashsize == 0");
        return -1;
    }
    // Kernel at 0x100000 and directory at 0x1F00000 of size 0x20000 give 0x1E20000 bytes.
    const uint64_t flashSize = uint64_t{b.addrFis} + b.sizeFis - b.addrKernel;
    syslog(LOG_ERR, "flashsize = 0x%08X, eraseblock = 0x%08X", static_cast<unsigned>(flashSize),
           gEraseBlockSize);

    uint64_t total = 0;
    for (int i = 0; i < gPatchCount; i++) {
        UPDT_PATCH_INFO &e = gPatchInfo[i];
        int idx = GetIdxByName(e.part, pEntries, cEntries);
        if (idx < 0) {
            TAVO_FLASHLOG_AS("UPDTInitPatchInfo", "get idx of partition %d [%s] fail", i, e.part);
            return -1;
        }
        const FIS_ENTRY &fis = pEntries[idx];
        uint64_t nblock = 0;
        struct stat st;
        // An image absent from the package leaves its partition as it stands, not marked for
        // update.
        if (stat(e.file, &st) != 0) {
            TAVO_FLASHLOG_AS("UPDTInitPatchInfo", "file [%s] not included in the patch package ", e.file);
            UPDTPatchInfoFromFIS(&e, &fis);
        } else {
            e.datalen = static_cast<int32_t>(st.st_size);
            // Both an unchanged checksum and an error from the check (result 0 or below) skip the
            // boot loader.
            if (IsBootLoader(e) && UPDTBootLoaderChanged(&e, 0) <= 0) {
                syslog(LOG_ERR, "Skipping %s due to the checksum matches", e.file);
                UPDTPatchInfoFromFIS(&e, &fis);
            } else {
                nblock = BlocksFor(static_cast<uint64_t>(st.st_size));
                e.start = UPDTFisGet(fis.flash_base);
                e.size = UPDTFisGet(fis.size);
                e.balance = static_cast<int32_t>(int64_t{e.size / gEraseBlockSize} -
                                                 static_cast<int64_t>(nblock));
                e.delta = 0;
                e.fneedupdate = 1;
            }
        }
        syslog(LOG_ERR,
               "PATCHINFO: part[%s] file[%s] start = [0x%08X] size[0x%d] datalen=[0x%08lX] "
               "nblock[%d] balance[%d] fneedupdate[%d]",
               e.part, e.file, e.start, static_cast<int>(e.size),
               static_cast<unsigned long>(static_cast<uint32_t>(e.datalen)),
               static_cast<int>(nblock), e.balance, e.fneedupdate);
        // Skipped entries keep nblock 0, so the total counts only images that will be written.
        total += nblock;
    }
    if (total > flashSize / gEraseBlockSize) {
        TAVO_FLASHLOG_AS("UPDTInitPatchInfo", "the binary size exceeds flash size limit(total = %d)", static_cast<int>(total));
        return -1;
    }
    return 0;
}

// Stops at count or at the first entry without a name; one entry short of blocks is enough.
int UPDTNeedResize(const UPDT_PATCH_INFO *pPlan, int count)
{
    for (int i = 0; i < count && pPlan[i].part; i++)
        if (pPlan[i].balance < 0)
            return 1;
    return 0;
}

namespace {

// Borrowing: one block at a time, each from the entry with the most spare
// blocks at that moment. False when no spare block is left.
bool Borrow(UPDT_PATCH_INFO *pPlan, int count)
{
    // Balances {-2, 3, 1} become {-1, 2, 1} and then {0, 1, 1}, both blocks coming from entry 1,
    // whose delta ends at -2 while entry 0's ends at 2. On equal balances the lower index lends,
    // since only a strictly larger one replaces the donor.
    for (int i = 0; i < count; i++) {
        while (pPlan[i].balance < 0) {
            int donor = -1;
            for (int j = 0; j < count; j++)
                if (j != i && CanLend(pPlan[j]) && (donor < 0 || pPlan[j].balance > pPlan[donor].balance))
                    donor = j;
            // Blocks already moved stay moved in pPlan when this fails.
            if (donor < 0 || pPlan[donor].balance <= 0)
                return false;
            pPlan[donor].balance--;
            pPlan[donor].delta--;
            pPlan[i].balance++;
            pPlan[i].delta++;
        }
    }
    return true;
}

// Shifting: every movable partition after the first resized one moves by
// the blocks gained or lost before it, and is rewritten.
void Shift(UPDT_PATCH_INFO *pPlan)
{
    int32_t shift = 0;
    // Runs until an entry without a name, not up to a count, so pPlan must end with such an entry.
    for (UPDT_PATCH_INFO *e = pPlan; e->part; e++) {
        if (UPDTIsFixedPartition(e->part))
            continue;
        if (shift == 0 && e->delta == 0)
            continue;
        // With deltas {2, -2, 0}: entry 0 stays put and grows by 2 blocks (shift 2); entry 1 moves
        // up 2 blocks and shrinks by 2 (shift 0); entry 2 is untouched.
        e->start += static_cast<uint32_t>(shift) * gEraseBlockSize;
        e->size += static_cast<uint32_t>(e->delta) * gEraseBlockSize;
        shift += e->delta;
        e->fneedupdate = 1;
    }
}

}  // namespace

// Changes pPlan in place, even when it fails.
int ErrUPDTAdjustPartitionSize(UPDT_PATCH_INFO *pPlan, int count)
{
    if (!Borrow(pPlan, count)) {
        TAVO_FLASHLOG("negative balance");
        return -1;
    }
    Shift(pPlan);
    return 0;
}

// Works on a copy, so gPatchInfo never changes; pOut must hold as much as gPatchInfo, and gets the
// plan without any resize when borrowing fails.
void UPDTPlannedPatchInfo(UPDT_PATCH_INFO *pOut)
{
    memcpy(pOut, gPatchInfo, sizeof(gPatchInfo));
    if (!UPDTNeedResize(pOut, gPatchCount))
        return;
    if (Borrow(pOut, gPatchCount))
        Shift(pOut);
    else
        memcpy(pOut, gPatchInfo, sizeof(gPatchInfo));
}
