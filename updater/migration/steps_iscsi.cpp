// iSCSI configuration steps of the configuration migration.
#include "migration/steps.h"
#include "tavo/sdk.h"

#undef TAVO_LOG_UNIT
#define TAVO_LOG_UNIT "updater_lib"

int UpdateMigrateISCSIConf(void)
{
    return UPDT_STEP_NOT_AVAILABLE();
}
