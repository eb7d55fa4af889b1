// Account, group and privilege steps of the configuration migration.
#include "migration/steps.h"
#include "tavo/sdk.h"

#undef TAVO_LOG_UNIT
// Logs written in this file go under the same unit that steps.h names for all steps.
#define TAVO_LOG_UNIT "updater_lib"

// Each step here is only a placeholder: the macro passes __func__, so the error log names this
// step, and the -1 it returns counts as failure, never as done work.
int UpdateSmmspGroup(void)
{
    return UPDT_STEP_NOT_AVAILABLE();
}

int UpdateAddAdminGroup(void)
{
    return UPDT_STEP_NOT_AVAILABLE();
}

int UpdatePasswdUserHomePathSet(void)
{
    return UPDT_STEP_NOT_AVAILABLE();
}

int UpdateUserConfInit(void)
{
    return UPDT_STEP_NOT_AVAILABLE();
}

int UpdateTavoUserAppPrivilegeInit(void)
{
    return UPDT_STEP_NOT_AVAILABLE();
}

int RemoveBrowsedockPriv(void)
{
    return UPDT_STEP_NOT_AVAILABLE();
}

int UpdateCreateLetterbayUsers(void)
{
    return UPDT_STEP_NOT_AVAILABLE();
}

int UpdateRemoveShadowWorldRead(void)
{
    return UPDT_STEP_NOT_AVAILABLE();
}

int UpdateRenewUserGroupID(void)
{
    return UPDT_STEP_NOT_AVAILABLE();
}

int UpdateSmbAdminUsers(void)
{
    return UPDT_STEP_NOT_AVAILABLE();
}

int UpdateSmbPasswdFile(void)
{
    return UPDT_STEP_NOT_AVAILABLE();
}
