// System setting steps of the configuration migration: code pages, the
// fan speed type and an obsolete manual-utility file.
#include <errno.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string_view>

#include "migration/err_text.h"
#include "migration/steps.h"
#include "tavo/sdk.h"

#undef TAVO_LOG_UNIT
// Rewrites system keys of the tavoinfo settings during migration. Numeric code pages under two
// keys become three-letter language codes, and a further code-page key is dropped while the
// tavoinfo lock is held. The fan speed type is chosen from the kind of fan table the hardware
// reports, and the manual-utility config file is deleted. Each step returns 0 or -1 and logs its
// own name.
#define TAVO_LOG_UNIT "updater_lib"

namespace {

// Deleted by UpdateUnlinkManUtil, where a file that is already missing counts as success.
constexpr const char *kManUtilConf = "/usr/tavo/etc/manutil.conf";

// Maps a code page number to a three-letter language code, and any unlisted number gives "enu".
// E.g. 866 gives "rus", while 850 (the default used below) and 1252 both give "enu".
const char *LanguageOfCodePage(int codePage)
{
    switch (codePage) {
    case 852: return "plk";
    case 866: return "rus";
    case 932: return "jpn";
    case 936: return "chs";
    case 949: return "krn";
    case 950: return "cht";
    case 1254: return "trk";
    default: return "enu";
    }
}

// True only for a non-empty run of ASCII digits, so "850" passes while "enu", "" and "-1" fail, as
// does any sign or space.
bool IsDecimal(std::string_view text)
{
    return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
}

}  // namespace

// Converts one code-page key of tavoinfo into a language code in place. A missing or unreadable
// key is treated as code page 850, so "enu" gets written. A value that is already non-numeric is
// left as it is, so a rerun changes nothing. Returns -1 only when the write fails.
int UpgradeCodePageByKey(const char *szKey)
{
    char szValue[8] = {};
    if (TLIBCFileGetKeyValue(TAVO_INFO_CONF, szKey, szValue, sizeof(szValue), 0) <= 0)
        std::strcpy(szValue, "850");
    int ret = 0;
    // A language code stored by an earlier run is no code page.
    if (IsDecimal(szValue)) {
        // At most seven digits fit in szValue, so atoi stays within int range here.
        const char *szLang = LanguageOfCodePage(std::atoi(szValue));
        if (TLIBCINFOSetKeyValue(szKey, szLang) != 0) {
            TAVO_LOGERR("Failed to set key [%s] to value [%s]", szKey, szLang);
            ret = -1;
        }
    }
    TAVO_LOGERR("%s", __func__);
    return ret;
}

// Upgrades both code-page keys, then drops the remaining code-page key only if the exclusive
// tavoinfo lock can be taken without blocking. If the lock is busy, the key stays for a later run.
// The step reports 0 whatever the key upgrades return.
int UpgradeCodePage(void)
{
    UpgradeCodePageByKey("codepage");
    UpgradeCodePageByKey("codepage_mediaservice");
    if (TLIBCFileLock(TLIB_LOCK_TAVOINFO | LOCK_EX | LOCK_NB, 5) == 0) {
        TLIBCFileRemoveKey(TAVO_INFO_CONF, "codepage_apple");
        TLIBCFileUnlock(TLIB_LOCK_TAVOINFO);
    }
    TAVO_LOGERR("%s", __func__);
    return 0;
}

// Picks a fan speed type from the fan table kind. Fixed tables write nothing, and two-speed tables
// get low. Default tables get high only when no speed type is stored yet. Dual-mode tables turn
// "low" into "low_stop" and keep "low_stop" as it is. An unknown kind gives -1 without writing.
// speed stays -1 whenever nothing is to be written.
int UpdateDefaultFanSpeedType(void)
{
    int err = 0;
    int speed = -1;  // none to write
    switch (TAVOFanTypeCheck()) {
    case TAVO_FAN_TABLE_FIXED:
        break;
    case TAVO_FAN_TABLE_TWO_SPEED:
        speed = TAVO_FAN_SPEED_LOW;
        break;
    case TAVO_FAN_TABLE_DEFAULT:
        if (TLIBCFileGetKeyValue(TAVO_INFO_CONF, TAVO_KEY_FAN_SPEED_TYPE, nullptr, 0, 0) <= 0)
            speed = TAVO_FAN_SPEED_HIGH;
        break;
    case TAVO_FAN_TABLE_DUAL_MODE: {
        char szType[16] = {};
        // The read result is not checked: a failed read leaves szType empty, which matches neither
        // string and so falls to the low branch.
        TLIBCFileGetKeyValue(TAVO_INFO_CONF, TAVO_KEY_FAN_SPEED_TYPE, szType, sizeof(szType), 0);
        // "low" stops the fans of these models when they may; an earlier
        // run's "low_stop" is already that.
        if (std::strcmp(szType, "low") == 0)
            speed = TAVO_FAN_SPEED_LOW_STOP;
        else if (std::strcmp(szType, "low_stop") != 0)
            speed = TAVO_FAN_SPEED_LOW;
        break;
    }
    default:
        TAVO_LOGERR("Cannot get the correct type of fan table");
        err = -1;
        break;
    }
    // Writes only when a case picked a speed. A failed write sets err to -1 even when the table
    // kind was known.
    if (speed >= 0 && TAVOFanSpeedTypeSet(speed) != 0)
        err = -1;
    TAVO_LOGERR("%s, err: %d", __func__, err);
    return err;
}

// A missing file (ENOENT) counts as success, so a rerun or a system that never had the file
// returns 0.
int UpdateUnlinkManUtil(void)
{
    int err = 0;
    if (unlink(kManUtilConf) != 0 && errno != ENOENT) {
        TAVO_LOGERR("Failed to update [%s], errno=%m", kManUtilConf);
        err = -1;
    }
    TAVO_LOGERR("%s, err: %d", __func__, err);
    return err;
}
