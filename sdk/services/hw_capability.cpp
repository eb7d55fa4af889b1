// What the board can do, as its factory settings tell.
#include "tavo/conf.h"
#include "tavo/hardware.h"
#include "tavo/log.h"

namespace {

struct Capability {
    int id;
    const char *szKey;  // of /etc.defaults/tavoinfo.conf
};
constexpr Capability kCapabilities[] = {
    {TAVO_HW_CAP_RTC_POWERON, "hw_rtc_poweron"},
};

}  // namespace

extern "C" int TAVOHWCapabilityGet(int capability)
{
    for (const auto &c : kCapabilities) {
        if (c.id == capability)
            return TLIBCFileCheckKeyValue(TAVO_INFO_CONF_DEFAULT, c.szKey, "yes", 0) == 1 ? 1 : 0;
    }
    TAVO_SETERR(ERR_NOT_SUPPORT);
    return 0;
}
