// Setting the fan speed type and telling the hardware monitor.
#include <signal.h>
#include <syslog.h>

#include "tavo/conf.h"
#include "tavo/fileutil.h"
#include "tavo/hardware.h"
#include "tavo/log.h"
#include "tavo/proc.h"

extern "C" int TAVOFanSpeedTypeSet(int type)
{
    static const char *const kTexts[] = {"high", "low", "low_stop"};
    if (type < TAVO_FAN_SPEED_HIGH || type > TAVO_FAN_SPEED_LOW_STOP) {
        TAVO_SETERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    if (TLIBCINFOSetKeyValue(TAVO_KEY_FAN_SPEED_TYPE, kTexts[type]) != 0)
        return -1;
    // A monitor that has not written its pid yet reads the key when it
    // starts; a pid that is no number above 1 is nobody to signal.
    if (TLIBCProcSignalByPidFile(TAVO_SCEMD_PID_FILE, TAVO_SCEMD_SIG_FAN_RELOAD) == 0)
        return 0;
    if (TLIBCErrGet() == ERR_OPEN_FAILED) {
        TAVO_LOGERR("no hardware monitor pid in %s, nothing signalled", TAVO_SCEMD_PID_FILE);
        return 0;
    }
    TAVO_LOGERR("Failed to signal the hardware monitor, errno=%m");
    return -1;
}
