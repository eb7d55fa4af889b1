// The stand-in body of a step that this build does not have: it says so
// and fails, so that no run takes a missing step for done work.
#include "migration/steps.h"
#include "tavo/sdk.h"

#undef TAVO_LOG_UNIT
#define TAVO_LOG_UNIT "updater_lib"

int UPDTStepNotAvailable(const char *szStep)
{
    TAVO_LOGERR("%s is not available in this build", szStep ? szStep : "step");
    return -1;
}
