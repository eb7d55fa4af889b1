// Platform-check steps of the configuration migration.
#include "migration/steps.h"
#include "tavo/sdk.h"

#undef TAVO_LOG_UNIT
#define TAVO_LOG_UNIT "updater_lib"

int MigrateSetConfigureToNo(void)
{
    return UPDT_STEP_NOT_AVAILABLE();
}

int MigrateCheckTavoLog(void)
{
    return UPDT_STEP_NOT_AVAILABLE();
}

int MigrateCheckInfoMaxLanPort(void)
{
    return UPDT_STEP_NOT_AVAILABLE();
}

int MigrateCheckDomainConf(void)
{
    return UPDT_STEP_NOT_AVAILABLE();
}

int MigrateCheckWifiBridge(void)
{
    return UPDT_STEP_NOT_AVAILABLE();
}
