// Time, schedule and system steps of the configuration migration.
#include "migration/steps.h"
#include "tavo/sdk.h"

#undef TAVO_LOG_UNIT
#define TAVO_LOG_UNIT "updater_lib"

int UpdateNTPServer(void)
{
    return UPDT_STEP_NOT_AVAILABLE();
}

int UpgradeCodePage(void)
{
    return UPDT_STEP_NOT_AVAILABLE();
}

int UpdateDefaultFanSpeedType(void)
{
    return UPDT_STEP_NOT_AVAILABLE();
}

int UpdateUnlinkManUtil(void)
{
    return UPDT_STEP_NOT_AVAILABLE();
}

int UpdateCrondConf(void)
{
    return UPDT_STEP_NOT_AVAILABLE();
}

int UpdateZoneInfo(void)
{
    return UPDT_STEP_NOT_AVAILABLE();
}

int UpdateSchedPowerConfig(void)
{
    return UPDT_STEP_NOT_AVAILABLE();
}

int UpdateTimezoneName(void)
{
    return UPDT_STEP_NOT_AVAILABLE();
}

int UpdateAutoUpdateSchedule(void)
{
    return UPDT_STEP_NOT_AVAILABLE();
}

int UpdateNtpToNtpd(void)
{
    return UPDT_STEP_NOT_AVAILABLE();
}

int UpdateNtpServiceKeys(void)
{
    return UPDT_STEP_NOT_AVAILABLE();
}

int UpdateNtpConfPrefer(void)
{
    return UPDT_STEP_NOT_AVAILABLE();
}
