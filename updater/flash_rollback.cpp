// Undoing a failed update: every partition the plan marked, also those
// the writing never reached and those a resize only moved, goes back to
// its old place with its saved bytes and its old FIS entry.
#include <cstdio>
#include <cstring>

#include "flash_layout.h"
#include "tavo/sdk.h"
#include "updater.h"

#undef TAVO_LOG_UNIT
#define TAVO_LOG_UNIT "updater"

// Resizes the partition back to base and size before the unlock and erase, so those steps and the
// dd that follows work on the old extent. The dd then copies the saved mtd_<szName> from the
// backup folder in 128 KiB blocks. The first failing step returns -1; otherwise the result is
// UPDTExecute's. szFunc names the caller in the log lines.
int UPDTRestorePartition(const char *szFunc, const char *szDevice, const char *szName, uint32_t base,
                         uint32_t size)
{
    if (TAVOMTDModifyPartitionSize(szDevice, base, size) < 0) {
        syslog(LOG_ERR, "%s: TAVOMTDModifyPartitionSize() fail", szFunc);
        return -1;
    }
    if (TAVOMTDUnlockPartition(szDevice) < 0) {
        syslog(LOG_ERR, "%s: unlock [%s] fail", szFunc, szDevice);
        return -1;
    }
    TAVO_STEPLOG_AS(szFunc, "TAVOMTDErasePartition(%s)...", szDevice);
    if (TAVOMTDErasePartition(szDevice) < 0) {
        syslog(LOG_ERR, "%s: TAVOMTDErasePartition() fail", szFunc);
        return -1;
    }
    char szCmd[4096], szIf[4096], szOf[4096];
    // The same dd call is built twice: szCmd as one line for the log, and szIf and szOf as
    // separate words for the argument list.
    snprintf(szCmd, sizeof(szCmd), "/bin/dd if=\"%s/%s/mtd_%s\" of=\"%s\" bs=131072", gszUpdateDir,
             UPDT_BACKUP_FOLDER, szName, szDevice);
    snprintf(szIf, sizeof(szIf), "if=%s/%s/mtd_%s", gszUpdateDir, UPDT_BACKUP_FOLDER, szName);
    snprintf(szOf, sizeof(szOf), "of=%s", szDevice);
    TAVO_FLASHLOG_AS(szFunc, "command=[%s]", szCmd);
    const char *dd[] = {"/bin/dd", szIf, szOf, "bs=131072", nullptr};
    return UPDTExecute(szCmd, dd);
}

int UPDTRollBack(FIS_ENTRY *pEntries, int cEntries)
{
    // A null or empty table returns -1 before anything is read or changed.
    if (!pEntries || cEntries <= 0) {
        TAVO_FLASHLOG("parameter error ");
        return -1;
    }
    // The entries go back in an order that never leaves the directory
    // describing overlapping partitions, as far as it can be read.
    const std::vector<UPDT_RANGE> old = UPDTFisRanges(pEntries, cEntries);
    // targets runs parallel to gPatchInfo: each plan entry gets the old range of the same-named
    // partition in pEntries, or an empty range when pEntries has no such name.
    std::vector<UPDT_RANGE> targets;
    for (int i = 0; i < gPatchCount; i++) {
        int idx = GetIdxByName(gPatchInfo[i].part, pEntries, cEntries);
        targets.push_back(idx >= 0 ? old[idx] : UPDT_RANGE{});
    }
    std::vector<FIS_ENTRY> present;
    UPDTReadFisDirectory(present);
    std::vector<int> order;
    // The order is planned from the directory as it reads now, which a half-finished write may
    // have changed, toward the old ranges.
    UPDTPlanOrder(gPatchInfo, gPatchCount, UPDTFisRanges(present.data(), static_cast<int>(present.size())),
                  targets, order);

    for (int i : order) {
        const UPDT_PATCH_INFO &e = gPatchInfo[i];
        // Every marked entry is restored, whether or not the write reached it. Unmarked entries
        // were never touched and are left as they are.
        if (!e.fneedupdate) {
            syslog(LOG_ERR, "%s: skip recoverying [%s]", __func__, e.part);
            continue;
        }
        int idx = GetIdxByName(e.part, pEntries, cEntries);
        // A marked name missing from the old table stops the rollback with -1. Entries earlier in
        // the order stay restored.
        if (idx < 0) {
            TAVO_FLASHLOG("get idx of partition %d [%s] fail", i, e.part);
            return -1;
        }
        const FIS_ENTRY &old = pEntries[idx];
        const char *szDevice = SzUPDTGetDeviceByName(e.part);
        if (!szDevice) {
            TAVO_FLASHLOG("fail to get device path");
            return -1;
        }
        char name[17];
        UPDTFisName(&old, name);
        const uint32_t base = UPDTFisGet(old.flash_base), size = UPDTFisGet(old.size);
        if (UPDTRestorePartition(__func__, szDevice, name, base, size) < 0)
            return -1;

        // rec is zeroed and the name copy is capped at one byte short of rec.name, so the name
        // stays terminated and any field not set below is 0.
        mtd_fis_entry_user rec;
        memset(&rec, 0, sizeof(rec));
        memcpy(rec.name, name, strnlen(name, sizeof(rec.name) - 1));
        rec.flash_base = base;
        rec.size = size;
        rec.data_length = UPDTFisGet(old.data_length);
        if (TAVOMTDModifyFISEntry(gszDevMtdPartition, &rec) < 0) {
            syslog(LOG_ERR, "%s: TAVOMTDModifyFISEntry() fail", __func__);
            return -1;
        }
    }
    // 0 only when every marked entry was restored and recorded.
    return 0;
}
