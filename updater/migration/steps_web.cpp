// Web server and PHP steps of the configuration migration.
#include "migration/steps.h"
#include "tavo/sdk.h"

#undef TAVO_LOG_UNIT
#define TAVO_LOG_UNIT "updater_lib"

int UpgradePHPUserSetting(void)
{
    return UPDT_STEP_NOT_AVAILABLE();
}

int UpdatePHPUserSettingDisplayErrors(void)
{
    return UPDT_STEP_NOT_AVAILABLE();
}

int UpdateAddNewPathToOpenBaseDir(void)
{
    return UPDT_STEP_NOT_AVAILABLE();
}

int UpdateHttpsSetting(void)
{
    return UPDT_STEP_NOT_AVAILABLE();
}

int UpdateForceEnablePdoPgsql(void)
{
    return UPDT_STEP_NOT_AVAILABLE();
}

int UpdatePHPUserSettingSafeModeExecDir(void)
{
    return UPDT_STEP_NOT_AVAILABLE();
}

int UpdateAddEtcDefToOpenBaseDir(void)
{
    return UPDT_STEP_NOT_AVAILABLE();
}

int UpdateForceEnableMbstring(void)
{
    return UPDT_STEP_NOT_AVAILABLE();
}

int UpdateUsrTavoEtcPreference(void)
{
    return UPDT_STEP_NOT_AVAILABLE();
}

int UpdateUnlinkOldPHPConf(void)
{
    return UPDT_STEP_NOT_AVAILABLE();
}

int UpdateForceEnableCurl(void)
{
    return UPDT_STEP_NOT_AVAILABLE();
}

int UpdateExtraPortServices(void)
{
    return UPDT_STEP_NOT_AVAILABLE();
}

int UpdateDisableZendGuardLoader(void)
{
    return UPDT_STEP_NOT_AVAILABLE();
}

int UpdateDisableIntlExtension(void)
{
    return UPDT_STEP_NOT_AVAILABLE();
}

int UpdateSSLInterCert(void)
{
    return UPDT_STEP_NOT_AVAILABLE();
}

int UpdateApacheAltPortConf(void)
{
    return UPDT_STEP_NOT_AVAILABLE();
}
