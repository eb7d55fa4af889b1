// Database, media and package steps of the configuration migration.
#include "migration/steps.h"
#include "tavo/sdk.h"

#undef TAVO_LOG_UNIT
#define TAVO_LOG_UNIT "updater_lib"

int UpdateGenerateNewThumbnails(void)
{
    return UPDT_STEP_NOT_AVAILABLE();
}

int UpdatePhotoEadirPrivilege(void)
{
    return UPDT_STEP_NOT_AVAILABLE();
}

int UpdateDropMediaDB(void)
{
    return UPDT_STEP_NOT_AVAILABLE();
}

int UpdateBackupPgSqlDB(void)
{
    return UPDT_STEP_NOT_AVAILABLE();
}

int UpdateSqueezeCenter(void)
{
    return UPDT_STEP_NOT_AVAILABLE();
}

int UpgradeEA(void)
{
    return UPDT_STEP_NOT_AVAILABLE();
}

int UpdateMovePgSQL(void)
{
    return UPDT_STEP_NOT_AVAILABLE();
}

int UpdatePackageStartScripts(void)
{
    return UPDT_STEP_NOT_AVAILABLE();
}

int UpdateBackupPostvaneOldConf(void)
{
    return UPDT_STEP_NOT_AVAILABLE();
}
