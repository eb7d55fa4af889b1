// The fan table type of the model.
#include <cstring>

#include "tavo/conf.h"
#include "tavo/hardware.h"
#include "tavo/log.h"

namespace {

// Models by their "unique" name; a model with dual-mode fans is told by
// its own key instead.
struct ModelFanTable {
    const char *szUnique;
    int type;
};
constexpr ModelFanTable kModels[] = {
    {"tavo_powerpc_sb108", TAVO_FAN_TABLE_FIXED},
    {"tavo_powerpc_sb109", TAVO_FAN_TABLE_FIXED},
    {"tavo_powerpc_sb208", TAVO_FAN_TABLE_TWO_SPEED},
    {"tavo_powerpc_sb209", TAVO_FAN_TABLE_TWO_SPEED},
    {"tavo_powerpc_sb408", TAVO_FAN_TABLE_DEFAULT},
    {"tavo_powerpc_sb409", TAVO_FAN_TABLE_DEFAULT},
};

}  // namespace

extern "C" int TAVOFanTypeCheck(void)
{
    if (TLIBCFileCheckKeyValue(TAVO_INFO_CONF_DEFAULT, "support_fan_adjust_dual_mode", "yes", 0) == 1)
        return TAVO_FAN_TABLE_DUAL_MODE;
    char szUnique[128] = {};
    if (TLIBCFileGetKeyValue(TAVO_INFO_CONF_DEFAULT, "unique", szUnique, sizeof(szUnique), 0) <= 0)
        return -1;
    for (const auto &model : kModels) {
        if (std::strcmp(model.szUnique, szUnique) == 0)
            return model.type;
    }
    TAVO_SETERR(ERR_NOT_SUPPORT);
    return 0;
}
