// The package's own boot-loader update script. What it does belongs to
// the package; the update only starts it, from the update folder, before
// the partitions are saved.
#include <unistd.h>

#include "tavo/sdk.h"
#include "updater.h"

#undef TAVO_LOG_UNIT
#define TAVO_LOG_UNIT "updater"

namespace {
constexpr const char *kScript = "uboot_do_upd.sh";
}  // namespace

int TAVORedBootUpdCheckAndApply(void)
{
    if (access(kScript, F_OK) != 0) {
        TAVO_LOGERR("%s(%d):No %s, skip bootloader update", __func__, __LINE__, kScript);
        return 0;
    }
    const char *argv[] = {"/bin/sh", kScript, nullptr};
    // The script's own exit status does not stop the update; only a
    // shell that cannot be started does.
    int ret = UPDTRunProgram(argv);
    if (ret < 0) {
        TAVO_LOGERR("%s(%d):Execute %s Error", __func__, __LINE__, "/bin/sh uboot_do_upd.sh");
        return ret;
    }
    return 0;
}
