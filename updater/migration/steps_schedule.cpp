// Scheduled task steps of the configuration migration: obsolete crontab
// jobs, the automatic update check, and the power-on and power-off
// schedules.
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string_view>
#include <vector>

#include "core/internal/file_rewrite.h"
#include "migration/err_text.h"
#include "migration/steps.h"
#include "tavo/sdk.h"

#undef TAVO_LOG_UNIT
#define TAVO_LOG_UNIT "updater_lib"

namespace {

constexpr const char *kAutoUpdatePhp = "/usr/bin/php";
constexpr const char *kAutoUpdateIni = "safe_mode_exec_dir=''";
constexpr const char *kAutoUpdateScript = "/usr/tavo/bin/autoupdate.php";
constexpr const char *kPowerOff = "/sbin/poweroff";

// Drops the crontab lines that contain text; a crontab that cannot be
// read or replaced stays as it was. True also when there is none.
bool RemoveCrontabLinesWith(std::string_view text)
{
    if (!TLIBCFileExist(TAVO_CRONTAB))
        return true;
    return tavo::RemoveMatchingLines(TAVO_CRONTAB, [text](std::string_view line) {
               return line.find(text) != std::string_view::npos;
           }) >= 0;
}

// One old power-on setting (number n) as an entry; false when it is not
// set or not readable.
bool OldPowerOnEntry(int n, uint32_t &entry)
{
    char szKey[64], szEnable[128] = {}, szDate[128] = {};
    std::snprintf(szKey, sizeof(szKey), "%s%d", "auto_poweron_enable", n);
    if (TLIBCFileGetKeyValue(TAVO_INFO_CONF, szKey, szEnable, sizeof(szEnable), 0) <= 0)
        return false;
    std::snprintf(szKey, sizeof(szKey), "%s%d", "auto_poweron_date", n);
    if (TLIBCFileGetKeyValue(TAVO_INFO_CONF, szKey, szDate, sizeof(szDate), 0) <= 0)
        return false;
    int hour, minute, day[7];
    if (std::sscanf(szDate, "%d:%d,%d,%d,%d,%d,%d,%d,%d", &hour, &minute, &day[0], &day[1], &day[2], &day[3],
                    &day[4], &day[5], &day[6]) != 9)
        return false;
    if (hour < 0 || hour > 23)
        hour = 0;
    if (minute < 0 || minute > 59)
        minute = 0;
    int mask = 0;
    for (int k = 0; k < 7; ++k) {
        if (day[k] != 0)
            mask |= 1 << k;
    }
    entry = TAVO_POWER_ENTRY(std::string_view(szEnable) == "yes", mask, hour, minute);
    return true;
}

// Writes the power schedule with the given entries of one kind and the
// current entries of the other.
bool WritePowerSched(const std::vector<uint32_t> *pOn, const std::vector<uint32_t> *pOff)
{
    uint32_t rgOn[TAVO_POWER_SCHED_MAX], rgOff[TAVO_POWER_SCHED_MAX];
    int cOn = 0, cOff = 0;
    if (TAVOPowerSchedGet(rgOn, TAVO_POWER_SCHED_MAX, &cOn, rgOff, TAVO_POWER_SCHED_MAX, &cOff) != 0)
        return false;
    std::vector<uint32_t> on = pOn ? *pOn : std::vector<uint32_t>(rgOn, rgOn + cOn);
    std::vector<uint32_t> off = pOff ? *pOff : std::vector<uint32_t>(rgOff, rgOff + cOff);
    return TAVOPowerSchedSet(on.data(), static_cast<int>(on.size()), off.data(), static_cast<int>(off.size())) == 0;
}

}  // namespace

int UpdateCrondConf(void)
{
    // Filtered in place: a crontab that cannot be filtered is kept, never
    // replaced by an empty one.
    if (!RemoveCrontabLinesWith("vacuumdb"))
        TAVO_LOGERR("Failed to remove vacuumdb from crontab.");
    if (!RemoveCrontabLinesWith("/bin/rm -f /var/log/*.html"))
        TAVO_LOGERR("Failed to remove \"rm -f /var/log/\\*.html\" from crontab.");
    TAVO_LOGERR("%s", __func__);
    return 0;
}

int UpdateAutoUpdateSchedule(void)
{
    char szRun[16] = {};
    if (TLIBCFileGetKeyValue(TAVO_INFO_CONF, "runAutoupdateNXM", szRun, sizeof(szRun), 0) < 0) {
        TAVO_LOGERR("Failed to get runAutoupdateNXM in tavoinfo.conf.");
        return -1;
    }
    if (std::string_view(szRun) != "yes")
        return 0;
    TAVOSCHEDULE s{};
    std::snprintf(s.szCommand, sizeof(s.szCommand), "%s -n -d %s %s", kAutoUpdatePhp, kAutoUpdateIni,
                  kAutoUpdateScript);
    // A check that is already scheduled keeps its time.
    TAVOSCHEDULE current;
    if (TAVOScheduleGet(s.szCommand, &current) == 1)
        return 0;
    // Spread the checks of all boxes over the week and the day.
    std::srand(static_cast<unsigned>(std::time(nullptr)));
    static const int kDayPairs[] = {18, 36, 72};  // Mon+Thu, Tue+Fri, Wed+Sat
    s.weekDayMask = kDayPairs[std::rand() % 3];
    s.startHour = s.lastHour = std::rand() % 24;
    s.hourStep = 0;
    s.minute = std::rand() % 60;
    if (TAVOScheduleSet(&s, 0) != 0) {
        TAVO_LOGERR("Failed to set auto update schedule.");
        return -1;
    }
    return 0;
}

int UpdateSchedPowerConfig(void)
{
    int err = 0;
    if (TLIBCFileCheckKeyValue(TAVO_INFO_CONF_DEFAULT, "support_auto_poweron", "yes", 0) != 1 ||
        TAVOHWCapabilityGet(TAVO_HW_CAP_RTC_POWERON) <= 0) {
        TAVO_LOGERR("%s, err=%d", __func__, -1);
        return -1;
    }
    std::vector<uint32_t> on;
    for (int n = 1; n <= 2; ++n) {
        uint32_t entry;
        if (OldPowerOnEntry(n, entry))
            on.push_back(entry);
    }
    if (!on.empty() && !WritePowerSched(&on, nullptr)) {
        TAVO_LOGERR("Failed to write the power-on schedule.[0x%04X %s:%d]", TLIBCErrGet(), UPDTErrFileText(),
                    TLIBCErrGetLine());
        err = -1;
    }
    TAVOSCHEDULE s;
    if (TAVOScheduleGet(kPowerOff, &s) == 1) {
        std::vector<uint32_t> off{TAVO_POWER_ENTRY(1, s.weekDayMask, s.startHour, s.minute)};
        if (!WritePowerSched(nullptr, &off)) {
            TAVO_LOGERR("Failed to write the power-off schedule.[0x%04X %s:%d]", TLIBCErrGet(), UPDTErrFileText(),
                        TLIBCErrGetLine());
            err = -1;
        }
    }
    TAVO_LOGERR("%s, err=%d", __func__, err);
    return 0;
}
