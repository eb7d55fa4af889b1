// Network and remote-access steps of the configuration migration.
#include "migration/steps.h"
#include "tavo/sdk.h"

#undef TAVO_LOG_UNIT
#define TAVO_LOG_UNIT "updater_lib"

int UpdateFirewallConf(void)
{
    return UPDT_STEP_NOT_AVAILABLE();
}

int UpdateMTUKey(void)
{
    return UPDT_STEP_NOT_AVAILABLE();
}

int UpgradeBondMTUKey(void)
{
    return UPDT_STEP_NOT_AVAILABLE();
}

int UpdateRemoveALB(void)
{
    return UPDT_STEP_NOT_AVAILABLE();
}

int UpdateRemoveMailTestKey(void)
{
    return UPDT_STEP_NOT_AVAILABLE();
}

int UpdateAddRunTelnetInTavoinfo(void)
{
    return UPDT_STEP_NOT_AVAILABLE();
}

int UpdateFirewallPPPoEConf(void)
{
    return UPDT_STEP_NOT_AVAILABLE();
}

int UpdateRouterConf(void)
{
    return UPDT_STEP_NOT_AVAILABLE();
}

int UpdateSnmpdConf(void)
{
    return UPDT_STEP_NOT_AVAILABLE();
}

int UpdateDomainDNS(void)
{
    return UPDT_STEP_NOT_AVAILABLE();
}

int UpdateDDNSHeartbeat(void)
{
    return UPDT_STEP_NOT_AVAILABLE();
}
