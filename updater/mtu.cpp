// The flash is written with eth0 at the standard MTU; a jumbo-frame MTU
// is lowered for the run and put back afterwards.
#include <cstdio>
#include <cstring>

#include "tavo/net.h"
#include "tavo/sdk.h"
#include "updater.h"

#undef TAVO_LOG_UNIT
#define TAVO_LOG_UNIT "updater"

namespace {
constexpr const char *kInterface = "eth0";
constexpr const char *kStandardMtu = "1500";

// TLIBCErrGetFile can return null, so the log lines below get "(null)" instead of a null pointer
// for their %s.
const char *ErrFile()
{
    const char *szFile = TLIBCErrGetFile();
    return szFile ? szFile : "(null)";
}
}  // namespace

// Returns 1 only after eth0 was switched to 1500 and its old value was copied into szOldMtu; every
// other case returns 0 and leaves szOldMtu untouched, so the caller restores only on 1. The other
// cases are a missing buffer, supportMTU not "yes" in the default info file, an unreadable
// eth0_mtu, an MTU already at 1500, or a failed change.
int UPDTLowerMTU(char *szOldMtu, int cbOldMtu)
{
    if (!szOldMtu || cbOldMtu <= 0)
        return 0;
    if (TLIBCFileCheckKeyValue(TAVO_INFO_CONF_DEFAULT, "supportMTU", "yes", 1) != 1)
        return 0;
    char szMtu[16] = "";
    if (TLIBCFileGetKeyValue(TAVO_INFO_CONF, "eth0_mtu", szMtu, sizeof(szMtu), 0) <= 0) {
        TAVO_LOGERR("Failed to get MTU Value (eth0_mtu in /etc/tavoinfo.conf. TAVO_ERR=[0x%04X %s:%d]",
                    TLIBCErrGet(), ErrFile(), TLIBCErrGetLine());
        return 0;
    }
    if (strcmp(szMtu, kStandardMtu) == 0)
        return 0;
    if (TAVONetSetMTU(kStandardMtu, kInterface) < 0) {
        TAVO_LOGERR("Failed to ifconfig MTU Value(1500) of eth0. TAVO_ERR=[0x%04X %s:%d]", TLIBCErrGet(),
                    ErrFile(), TLIBCErrGetLine());
        return 0;
    }
    TAVO_LOGERR("Change MTU Value of eth0 to 1500.");
    // The saved value is at most 15 characters; a smaller cbOldMtu truncates it.
    snprintf(szOldMtu, static_cast<size_t>(cbOldMtu), "%s", szMtu);
    return 1;
}

// Returns 1 once eth0 carries szOldMtu again, 0 on null or failure.
int UPDTRestoreMTU(const char *szOldMtu)
{
    if (!szOldMtu)
        return 0;
    if (TAVONetSetMTU(szOldMtu, kInterface) < 0) {
        TAVO_LOGERR("failed to change MTU Value of eth0 to %s.", szOldMtu);
        return 0;
    }
    TAVO_LOGERR("Change MTU Value of eth0 to %s.", szOldMtu);
    return 1;
}
