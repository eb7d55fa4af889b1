// Stored secret steps of the configuration migration.
#include "migration/steps.h"
#include "tavo/sdk.h"

#undef TAVO_LOG_UNIT
#define TAVO_LOG_UNIT "updater_lib"

int UpdateRsyncdSecrets(void)
{
    return UPDT_STEP_NOT_AVAILABLE();
}

int UpdateNetBkp(void)
{
    return UPDT_STEP_NOT_AVAILABLE();
}

int UpdateConfFileSecKeys(void)
{
    return UPDT_STEP_NOT_AVAILABLE();
}

int UpdateEventPassCrypted(void)
{
    return UPDT_STEP_NOT_AVAILABLE();
}

int UpdateEventPassReencrypt(void)
{
    return UPDT_STEP_NOT_AVAILABLE();
}

int UpdateSmsPasswd(void)
{
    return UPDT_STEP_NOT_AVAILABLE();
}
