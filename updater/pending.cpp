// Steps of the update run that this build does not have yet. Each one
// says so in the system log and fails, so a run that reaches it stops
// with that step's error number; none pretends to work.
#include "tavo/sdk.h"
#include "updater.h"

#undef TAVO_LOG_UNIT
#define TAVO_LOG_UNIT "updater"

#define UPDT_NOT_AVAILABLE() TAVO_LOGERR("%s is not available in this build", __func__)

int UPDTLowerMTU(char *szOldMtu, int cbOldMtu)
{
    UPDT_NOT_AVAILABLE();
    if (szOldMtu && cbOldMtu > 0)
        szOldMtu[0] = '\0';
    return 0; // the MTU was not changed
}

int UPDTRestoreMTU(const char *)
{
    UPDT_NOT_AVAILABLE();
    return 0;
}

int TAVORedBootUpdCheckAndApply(void)
{
    UPDT_NOT_AVAILABLE();
    return -1;
}

int UPDTInitPatchInfo(FIS_ENTRY *, int)
{
    UPDT_NOT_AVAILABLE();
    return -1;
}

int UPDTBackupOldPartition(FIS_ENTRY *, int)
{
    UPDT_NOT_AVAILABLE();
    return -1;
}

int UPDTDoPatch(FIS_ENTRY *, int)
{
    UPDT_NOT_AVAILABLE();
    return -1;
}

int UPDTRollBack(FIS_ENTRY *, int)
{
    UPDT_NOT_AVAILABLE();
    return -1;
}

int UPDTMoveUpgradeFiles(const char *, const char *, const UPDT_PATCH_VERSION *)
{
    UPDT_NOT_AVAILABLE();
    return -1;
}

int UPDTBackupSysImage(void)
{
    UPDT_NOT_AVAILABLE();
    return -1;
}

void UPDTRemoveBackup(void)
{
    UPDT_NOT_AVAILABLE();
}
