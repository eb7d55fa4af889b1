// File service and backup steps of the configuration migration.
#include "migration/steps.h"
#include "tavo/sdk.h"

#undef TAVO_LOG_UNIT
#define TAVO_LOG_UNIT "updater_lib"

int UpdateFTPPassivePortRange(void)
{
    return UPDT_STEP_NOT_AVAILABLE();
}

int UpdateLocalbkp(void)
{
    return UPDT_STEP_NOT_AVAILABLE();
}

int UpdateDelS2SEntryFromCrontab(void)
{
    return UPDT_STEP_NOT_AVAILABLE();
}

int UpgradeNetBackupDataFormat(void)
{
    return UPDT_STEP_NOT_AVAILABLE();
}

int UpdateConvertFTPWriteOnly(void)
{
    return UPDT_STEP_NOT_AVAILABLE();
}

int UpdateConvertFTPBlockIP(void)
{
    return UPDT_STEP_NOT_AVAILABLE();
}

int UpdateAddRsyncCharSetInfo(void)
{
    return UPDT_STEP_NOT_AVAILABLE();
}

int UpdateIPsdenyforIPv6(void)
{
    return UPDT_STEP_NOT_AVAILABLE();
}

int UpdateNetbkpConfigServerName(void)
{
    return UPDT_STEP_NOT_AVAILABLE();
}

int UpdateBkpSharesToFolders(void)
{
    return UPDT_STEP_NOT_AVAILABLE();
}

int UpdateRecycleBinConf(void)
{
    return UPDT_STEP_NOT_AVAILABLE();
}
