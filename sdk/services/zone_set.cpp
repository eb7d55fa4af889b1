// Applying a time zone to the system files and the kernel.
#include <errno.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <syslog.h>

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>

#include "core/internal/api_guard.h"
#include "core/internal/file_copy.h"
#include "core/internal/file_rewrite.h"
#include "core/internal/named_lock_guard.h"
#include "services/internal/zone_kernel.h"
#include "tavo/conf.h"
#include "tavo/lock.h"
#include "tavo/log.h"
#include "tavo/timeconf.h"

namespace tavo {

namespace {

// Only the kernel's zone offset is set; the null time argument leaves the clock as it is.
int SetKernelZone(int minutesWest)
{
    struct timezone tz {};
    tz.tz_minuteswest = minutesWest;
    return settimeofday(nullptr, &tz);
}

}  // namespace

// Apply calls the kernel through this variable, so the step can be replaced by any other
// KernelZoneSetter.
KernelZoneSetter gKernelZoneSetter = SetKernelZone;

}  // namespace tavo

namespace {

// Name under which every log line of this file is written.
constexpr const char *kOp = "TAVOZoneSet";

// The configured name becomes a path under the zone folder: only tzdata's
// characters, relative, and no part that is empty, "." or "..".
bool ZoneNameFits(std::string_view name)
{
    // Up to 255 characters; an empty name fails.
    if (name.empty() || name.size() > 255)
        return false;
    for (char c : name) {
        bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
                  c == '-' || c == '+' || c == '.' || c == '/';
        if (!ok)
            return false;
    }
    // The loop runs to size() inclusive so the part after the last slash is checked too. For
    // example, Asia/Tokyo passes, /etc/x fails on its empty first part, a/ on its empty last part
    // and a/../b on its ".." part.
    for (size_t from = 0; from <= name.size();) {
        size_t slash = name.find('/', from);
        if (slash == std::string_view::npos)
            slash = name.size();
        std::string_view part = name.substr(from, slash - from);
        if (part.empty() || part == "." || part == "..")
            return false;
        from = slash + 1;
    }
    return true;
}

// What Apply takes from a zone file: daylight feeds the clock file's UTC key, minutesWest the
// kernel.
struct ZoneFacts {
    bool daylight;    // the zone keeps daylight saving time in the coming year
    int minutesWest;  // of its standard time
};

// The zone file's clock over the coming year, a sample a month, whatever
// TZ this process has; the process's own zone is read again afterwards.
// (The C library's own daylight flag tells whether the zone ever had
// daylight saving time, which most zones did at some time.)
ZoneFacts ReadZoneFacts(const std::string &zoneFile)
{
    // The old value is copied now because setenv may replace the string getenv pointed to.
    const char *szOld = std::getenv("TZ");
    std::optional<std::string> old;
    if (szOld)
        old = szOld;
    // The leading colon makes TZ name a zone file; tzset loads it so that timezone and localtime_r
    // below use it.
    setenv("TZ", (":" + zoneFile).c_str(), 1);
    tzset();
    // timezone, in seconds west of UTC, is the first guess; e.g. 18000 gives 300 minutes.
    ZoneFacts facts{false, static_cast<int>(timezone / 60)};
    bool standardSeen = false;
    const time_t now = time(nullptr);
    for (int month = 0; month < 12; ++month) {
        // Steps of 31 days, twelve of them, cover about a year, so the samples fall in different
        // months.
        time_t at = now + static_cast<time_t>(month) * 31 * 24 * 3600;
        struct tm tm {};
        if (!localtime_r(&at, &tm))
            continue;
        if (tm.tm_isdst > 0) {
            facts.daylight = true;
        } else if (!standardSeen) {
            standardSeen = true;
            facts.minutesWest = static_cast<int>(-tm.tm_gmtoff / 60);
        }
    }
    // TZ is put back, or removed when it was unset, and tzset runs again so the rest of the
    // process keeps its own zone.
    if (old)
        setenv("TZ", old->c_str(), 1);
    else
        unsetenv("TZ");
    tzset();
    return facts;
}

bool WriteWhole(const char *szPath, const std::string &text)
{
    tavo::FileRewrite rw(szPath, ERR_WRITE_FAILED);
    // A file that does not exist yet is created; any step that fails returns false.
    return (rw.Open() || rw.Missing()) && rw.Begin() && rw.Write(text) && rw.Commit();
}

int Apply(const char *szZone)
{
    if (!szZone) {
        TAVO_FLASHLOG_AS(kOp, "szZone input null");
        TAVO_SETERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    if (!ZoneNameFits(szZone)) {
        TAVO_FLASHLOG_AS(kOp, "bad zone name [%.255s]", szZone);
        TAVO_SETERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    // ZoneNameFits has already refused absolute names and ".." parts, so the path stays under the
    // zone folder.
    const std::string zoneFile = std::string(TAVO_ZONEINFO_DIR) + szZone;
    struct stat st;
    // Only a regular file is accepted, so a name that is a folder of zones fails here.
    if (stat(zoneFile.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
        TAVO_FLASHLOG_AS(kOp, "stat [%s] failed", zoneFile.c_str());
        TAVO_SETERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    // The local-time file is replaced first; a failure after this point does not undo it.
    if (!tavo::CopyFileReplacing(zoneFile.c_str(), TAVO_LOCALTIME)) {
        TAVO_FLASHLOG_AS(kOp, "copy [%s] to [%s] failed", zoneFile.c_str(), TAVO_LOCALTIME);
        TAVO_SETERR(ERR_UNKNOWN);
        return -1;
    }
    // A failed config write is only logged; the zone is still applied.
    if (TLIBCFileSetKeyValue(TAVO_INFO_CONF, TAVO_KEY_TIMEZONE, szZone, TAVO_INFO_FORMAT) != 1)
        TAVO_FLASHLOG_AS(kOp, "set key value failed for timezone [%s]", szZone);

    char szShort[80] = {};
    // The short name is looked up in a list keyed by the full zone name; when it is absent the TZ
    // file is left as it was.
    if (TLIBCFileGetKeyValue(TAVO_ZONE_SHORT_LIST, szZone, szShort, sizeof(szShort), 0) > 0) {
        if (!WriteWhole(TAVO_TZ_FILE, std::string(szShort) + "\n"))
            TAVO_FLASHLOG_AS(kOp, "write [%s] failed", TAVO_TZ_FILE);
    } else {
        syslog(LOG_ERR, "%s (%d) Failed to get the short zone [%s] from [%s]", TAVO_LOG_UNIT, __LINE__, szZone,
               TAVO_ZONE_SHORT_LIST);
    }

    ZoneFacts facts = ReadZoneFacts(zoneFile);
    // For example, a zone with summer time in the coming year gives "ZONE=Timezone/<name>",
    // "UTC=true" and "ARC=false" on three lines.
    std::string clock = std::string("ZONE=Timezone/") + szZone + "\nUTC=" + (facts.daylight ? "true" : "false") +
                        "\nARC=false\n";
    tavo::FileRewrite rw(TAVO_CLOCK_FILE, ERR_WRITE_FAILED);
    // Open fails only for an existing file that cannot be opened; a missing file is created.
    if (!(rw.Open() || rw.Missing()) || !rw.Begin()) {
        TAVO_FLASHLOG_AS(kOp, "fopen SZF_CLOCK_TMP failed");
        return -1;
    }
    if (!rw.Write(clock) || !rw.Commit()) {
        TAVO_FLASHLOG_AS(kOp, "write [%s] failed", TAVO_CLOCK_FILE);
        TAVO_SETERR(ERR_WRITE_FAILED);
        return -1;
    }
    // A kernel failure is only logged; the files are already written, so the result is still 1.
    if (tavo::gKernelZoneSetter(facts.minutesWest) != 0)
        TAVO_FLASHLOG_AS(kOp, "settimeofday failed, errno=%d/%m", errno);
    return 1;
}

}  // namespace

extern "C" int TAVOZoneSet(const char *szZone)
{
    // Exclusive, so readers in TAVOZoneGet, which take this lock shared, never read the files
    // while they are being changed.
    tavo::NamedLockGuard lock(TLIB_LOCK_TAVOINFO | LOCK_EX | LOCK_NB, 5, TLIB_LOCK_TAVOINFO);
    if (!lock.Held()) {
        TAVO_FLASHLOG_AS(kOp, "lock file failed");
        return -1;
    }
    // Apply runs through CallNoThrow with -1 as the fallback result, and the lock is released
    // after it either way.
    int result = tavo::CallNoThrow(-1, [&] { return Apply(szZone); });
    // A failed release makes even a successful apply return -1.
    if (!lock.Release())
        return -1;
    return result;
}
