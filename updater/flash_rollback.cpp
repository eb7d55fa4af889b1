// Undoing a failed update: every partition the plan marked, also those
// the writing never reached and those a resize only moved, goes back to
// its old place with its saved bytes and its old FIS entry.
#include <cstdio>
#include <cstring>

#include "tavo/sdk.h"
#include "updater.h"

#undef TAVO_LOG_UNIT
#define TAVO_LOG_UNIT "updater"

int UPDTRollBack(FIS_ENTRY *pEntries, int cEntries)
{
    if (!pEntries || cEntries <= 0) {
        TAVO_FLASHLOG("parameter error ");
        return -1;
    }
    for (int i = 0; i < gPatchCount; i++) {
        const UPDT_PATCH_INFO &e = gPatchInfo[i];
        if (!e.fneedupdate) {
            syslog(LOG_ERR, "%s: skip recoverying [%s]", __func__, e.part);
            continue;
        }
        int idx = GetIdxByName(e.part, pEntries, cEntries);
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
        const uint32_t base = UPDTFisGet(old.flash_base), size = UPDTFisGet(old.size);
        if (TAVOMTDModifyPartitionSize(szDevice, base, size) < 0) {
            syslog(LOG_ERR, "%s: TAVOMTDModifyPartitionSize() fail", __func__);
            return -1;
        }
        if (TAVOMTDUnlockPartition(szDevice) < 0) {
            syslog(LOG_ERR, "%s: unlock [%s] fail", __func__, szDevice);
            return -1;
        }
        TAVO_STEPLOG("TAVOMTDErasePartition(%s)...", szDevice);
        if (TAVOMTDErasePartition(szDevice) < 0) {
            syslog(LOG_ERR, "%s: TAVOMTDErasePartition() fail", __func__);
            return -1;
        }

        char name[17];
        UPDTFisName(&old, name);
        char szCmd[4096], szIf[4096], szOf[4096];
        snprintf(szCmd, sizeof(szCmd), "/bin/dd if=\"%s/%s/mtd_%s\" of=\"%s\" bs=131072", gszUpdateDir,
                 UPDT_BACKUP_FOLDER, name, szDevice);
        snprintf(szIf, sizeof(szIf), "if=%s/%s/mtd_%s", gszUpdateDir, UPDT_BACKUP_FOLDER, name);
        snprintf(szOf, sizeof(szOf), "of=%s", szDevice);
        TAVO_FLASHLOG("command=[%s]", szCmd);
        const char *dd[] = {"/bin/dd", szIf, szOf, "bs=131072", nullptr};
        if (UPDTExecute(szCmd, dd) < 0)
            return -1;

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
    return 0;
}
