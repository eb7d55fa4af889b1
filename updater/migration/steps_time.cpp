// Time keeping steps of the configuration migration: the default time
// server, the NTP keys and ntp.conf, the time zone and its name.
#include <sys/file.h>
#include <syslog.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/internal/line_reader.h"
#include "migration/err_text.h"
#include "migration/steps.h"
#include "services/internal/crontab.h"
#include "tavo/sdk.h"

#undef TAVO_LOG_UNIT
// Migrates time-keeping settings. It swaps the old default time server for a new one while the NTP
// client runs, moves run_ntpdate to run_ntpd and then on to the NTP client key, and drops the
// ntpdate crontab lines. It also reduces the server lines of ntp.conf to one preferred line, sets
// the current time zone again and corrects a misspelt zone name. MoveInfoKey writes the new key
// before removing the old one, so a failure between the two leaves both keys rather than neither.
// UpdateNtpServiceKeys moves the run_ntpd key that UpdateNtpToNtpd writes, so the old value
// reaches the client key only when they run in that order.
#define TAVO_LOG_UNIT "updater_lib"

namespace {

// The time server older systems were set to by default, and the one that
// replaces it.
constexpr const char *kOldDefaultNtpServer = "time.apple.com";
constexpr const char *kNewDefaultNtpServer = "pool.ntp.org";

// Compared with the first word of each crontab command, so a bare "ntpdate" or a different path
// form does not match.
constexpr const char *kNtpdate = "/usr/sbin/ntpdate";

// Outcome of MoveInfoKey. Absent means the old key gave no value and neither key was touched.
// WriteFailed means the new key was not written and the old one kept. RemoveFailed means the new
// key exists but the old one could not be dropped. Moved means both steps succeeded.
enum class KeyMove { Absent, Moved, WriteFailed, RemoveFailed };

// Gives the value of an old tavoinfo key to its new name and drops the old
// key, in this order, so that the setting is never lost in between.
KeyMove MoveInfoKey(const char *szOld, const char *szNew)
{
    char szValue[64] = {};
    // A result of zero or less returns Absent before anything is written.
    if (TLIBCFileGetKeyValue(TAVO_INFO_CONF, szOld, szValue, sizeof(szValue), 0) <= 0)
        return KeyMove::Absent;
    if (TLIBCINFOSetKeyValue(szNew, szValue) != 0)
        return KeyMove::WriteFailed;
    // The lock is non-blocking: if it is held elsewhere, the step returns RemoveFailed at once
    // with the new key already written.
    if (TLIBCFileLock(TLIB_LOCK_TAVOINFO | LOCK_EX | LOCK_NB, 5) != 0)
        return KeyMove::RemoveFailed;
    int removed = TLIBCFileRemoveKey(TAVO_INFO_CONF, szOld);
    // Unlock runs whether or not the removal worked, so the lock is not left held; a failed unlock
    // also reports RemoveFailed.
    int released = TLIBCFileUnlock(TLIB_LOCK_TAVOINFO);
    return removed >= 0 && released == 0 ? KeyMove::Moved : KeyMove::RemoveFailed;
}

// Drops the crontab lines that run ntpdate, whatever its arguments.
int RemoveNtpdateLines()
{
    // Matching commands are collected during the walk and removed only after it ends, so the
    // crontab is not changed while it is being read.
    std::vector<std::string> commands;
    bool read = tavo::ForEachLine(TAVO_CRONTAB, [&](std::string_view line, const char *) {
        auto fields = tavo::CrontabParseLine(line);
        if (fields) {
            // The program is the command text up to the first space or tab, or the whole text when
            // there is neither (npos). E.g. "/usr/sbin/ntpdate -b host" gives "/usr/sbin/ntpdate".
            std::string_view program = fields->command.substr(0, fields->command.find_first_of(" \t"));
            if (program == kNtpdate)
                commands.emplace_back(fields->command);
        }
        return true;
    });
    // A read failure counts as success when the crontab does not exist, since there is nothing to
    // remove, and as an error when it does.
    if (!read)
        return TLIBCFileExist(TAVO_CRONTAB) ? -1 : 0;
    for (const std::string &command : commands) {
        // Each collected command is passed with a null second argument. The first failure returns
        // -1, and later commands are not tried.
        if (TAVOCrontabUpdate(command.c_str(), nullptr, 0) != 0)
            return -1;
    }
    return 0;
}

// The first line of ntp.conf containing szKey into line: 1, 0 when none, -1.
int NtpConfLine(const char *szKey, std::string &line)
{
    char szLine[1024] = {};
    int got = TLIBCFileGetLine(TAVO_NTP_CONF, szKey, szLine, sizeof(szLine), 0);
    if (got > 0)
        line = szLine;
    // Any positive count becomes 1, so callers test only the sign; line keeps its old content on 0
    // or a negative result.
    return got > 0 ? 1 : got;
}

}  // namespace

// Replaces the server only when the client is enabled and still points at the old default; a
// disabled client or any other server is left alone. A failed read gives -1, while a failed write
// is only logged and the step still returns 0.
int UpdateNTPServer(void)
{
    int err = 0;
    TAVONTP ntp;
    if (TAVONtpGet(&ntp) < 0) {
        TAVO_LOGERR("TAVONtpGet() failed!!, tavoerr=[0x%04X %s:%d]", TLIBCErrGet(), UPDTErrFileText(),
                    TLIBCErrGetLine());
        err = -1;
    } else if (!ntp.fClient) {
        TAVO_LOGERR("NTP doesn't run");
    } else if (std::strcmp(ntp.szServer, kOldDefaultNtpServer) == 0) {
        // The new name is written into the struct just read, so all other NTP settings are written
        // back unchanged.
        std::snprintf(ntp.szServer, sizeof(ntp.szServer), "%s", kNewDefaultNtpServer);
        if (TAVONtpSetEx(&ntp) != 1)
            TAVO_LOGERR("TAVONtpSetEx() failed!!, tavoerr=[0x%04X %s:%d]", TLIBCErrGet(), UPDTErrFileText(),
                        TLIBCErrGetLine());
    }
    TAVO_LOGERR("%s, err: %d", __func__, err);
    return err;
}

// Moves run_ntpdate to run_ntpd, then removes the ntpdate crontab lines whatever the move did. An
// absent old key is only logged, so a rerun after a complete move returns 0 once the crontab is
// clean.
int UpdateNtpToNtpd(void)
{
    int err = 0;
    switch (MoveInfoKey("run_ntpdate", "run_ntpd")) {
    case KeyMove::Absent:
        TAVO_LOGERR("Failed to get run_ntpdate in /etc/tavoinfo.conf.[0x%04X %s:%d]", TLIBCErrGet(),
                    UPDTErrFileText(), TLIBCErrGetLine());
        break;
    case KeyMove::WriteFailed:
        TAVO_LOGERR("Failed to add run_ntpd in /etc/tavoinfo.conf.[0x%04X %s:%d]", TLIBCErrGet(), UPDTErrFileText(),
                    TLIBCErrGetLine());
        err = -1;
        break;
    case KeyMove::RemoveFailed:
        TAVO_LOGERR("Failed to remove run_ntpdate in /etc/tavoinfo.conf.[0x%04X %s:%d]", TLIBCErrGet(),
                    UPDTErrFileText(), TLIBCErrGetLine());
        err = -1;
        break;
    case KeyMove::Moved:
        break;
    }
    if (RemoveNtpdateLines() != 0) {
        TAVO_LOGERR("Failed to remove ntpdate in /etc/crontab.[0x%04X %s:%d]", TLIBCErrGet(), UPDTErrFileText(),
                    TLIBCErrGetLine());
        err = -1;
    }
    TAVO_LOGERR("updater: %s, err=%d", __func__, err);
    return err;
}

// Moves run_ntpd to the NTP client key, then sets the NTP server key to "no". Unlike
// UpdateNtpToNtpd, a failed move returns -1 at once and the server key is not written. A missing
// run_ntpd is logged, and the server key is still set.
int UpdateNtpServiceKeys(void)
{
    switch (MoveInfoKey("run_ntpd", TAVO_KEY_NTP_CLIENT)) {
    case KeyMove::Absent:
        TAVO_LOGERR("Failed to get run_ntpd in /etc/tavoinfo.conf. [0x%04X %s:%d]", TLIBCErrGet(), UPDTErrFileText(),
                    TLIBCErrGetLine());
        break;
    case KeyMove::WriteFailed:
        TAVO_LOGERR("Failed to add run_ntp_client in /etc/tavoinfo.conf. [0x%04X %s:%d]", TLIBCErrGet(),
                    UPDTErrFileText(), TLIBCErrGetLine());
        return -1;
    case KeyMove::RemoveFailed:
        TAVO_LOGERR("Failed to remove run_ntpd in /etc/tavoinfo.conf. [0x%04X %s:%d]", TLIBCErrGet(),
                    UPDTErrFileText(), TLIBCErrGetLine());
        return -1;
    case KeyMove::Moved:
        break;
    }
    if (TLIBCINFOSetKeyValue(TAVO_KEY_NTP_SERVER, "no") != 0) {
        TAVO_LOGERR("Failed to add run_ntp_server in /etc/tavoinfo.conf. [0x%04X %s:%d]", TLIBCErrGet(),
                    UPDTErrFileText(), TLIBCErrGetLine());
        return -1;
    }
    return 0;
}

int UpdateNtpConfPrefer(void)
{
    if (!TLIBCFileExist(TAVO_NTP_CONF))
        return 0;
    // A null value removes each key. Each failure is logged and the next key is still tried.
    for (const char *key : {"logfile", "fudge", "driftfile"}) {
        if (TAVOTimeUpdateConf(key, nullptr) != 0)
            TAVO_LOGERR("Failed to remove %s in /etc/ntp.conf.[0x%04X %s:%d]", key, TLIBCErrGet(), UPDTErrFileText(),
                        TLIBCErrGetLine());
    }

    std::string prefer;
    // The prefer line is read before the loop below deletes server lines, which may include that
    // very line.
    int found = NtpConfLine("prefer", prefer);
    if (found < 0) {
        TAVO_LOGERR("Failed to get prefer line in /etc/ntp.conf.[0x%04X %s:%d]", TLIBCErrGet(), UPDTErrFileText(),
                    TLIBCErrGetLine());
        return 0;  // the server lines stay rather than be lost
    }
    if (found == 0) {
        found = NtpConfLine("server", prefer);
        if (found < 0) {
            TAVO_LOGERR("Failed to get server line in /etc/ntp.conf.[0x%04X %s:%d]", TLIBCErrGet(),
                        UPDTErrFileText(), TLIBCErrGetLine());
            return 0;
        }
        // Without a prefer line, the first server line gets " prefer" appended, e.g. "server ntp1
        // iburst" becomes "server ntp1 iburst prefer". With no server line at all, a local-clock
        // server line is used.
        prefer = found > 0 ? prefer + " prefer" : "server " TAVO_NTP_LOCAL_CLOCK " prefer";
    }

    // Repeats the removal until the call returns 0. A negative result stops the loop so that a
    // lasting error cannot make it spin.
    for (;;) {
        int removed = TLIBCFileSetLine(TAVO_NTP_CONF, "server", nullptr, 0);
        if (removed == 0)
            break;
        if (removed < 0) {
            TAVO_LOGERR("Failed to remove server line in /etc/ntp.conf.[0x%04X %s:%d]", TLIBCErrGet(),
                        UPDTErrFileText(), TLIBCErrGetLine());
            break;
        }
    }
    // The chosen line is written back through the prefer key. A failure is logged, and the step
    // still returns 0.
    if (TAVOTimeUpdateConf("prefer", prefer.c_str()) != 0)
        TAVO_LOGERR("Failed to insert prefer server in /etc/ntp.conf.[0x%04X %s:%d]", TLIBCErrGet(),
                    UPDTErrFileText(), TLIBCErrGetLine());
    return 0;
}

// Reads the current zone name and sets that same zone again. The first read uses 256 bytes. If it
// fails with ERR_NOT_ENOUGH_MEMORY and a positive needed size, the buffer is resized to exactly
// that size and read once more.
int UpdateZoneInfo(void)
{
    std::vector<char> zone(256);
    int cbNeeded = 0;
    int got = TAVOZoneGet(zone.data(), static_cast<int>(zone.size()), &cbNeeded);
    if (got != 0 && TLIBCErrGet() == ERR_NOT_ENOUGH_MEMORY && cbNeeded > 0) {
        zone.assign(static_cast<size_t>(cbNeeded), '\0');
        got = TAVOZoneGet(zone.data(), static_cast<int>(zone.size()), &cbNeeded);
    }
    if (got != 0) {
        TAVO_LOGERR("get timezone failed");
        return -1;
    }
    syslog(LOG_WARNING, "update zoneinfo: %s", zone.data());
    int fDaylight = 0;
    TAVOZoneIsDayLightSaving(&fDaylight);
    if (TAVOZoneSet(zone.data()) != 1) {
        TAVO_LOGERR("set timezone failed");
        return -1;
    }
    return 0;
}

// Returns the read result when the key is missing or unreadable (0 or less), 0 when the name is
// anything but the misspelt one, 1 after correcting it, and -1 when the write fails.
int UpdateTimezoneName(void)
{
    char szZone[64] = {};
    int got = TLIBCFileGetKeyValue(TAVO_INFO_CONF, TAVO_KEY_TIMEZONE, szZone, sizeof(szZone), 0);
    if (got <= 0)
        return got;
    // The old name of the zone was misspelt.
    if (std::strcmp(szZone, "Ekaterinberg") != 0)
        return 0;
    return TLIBCINFOSetKeyValue(TAVO_KEY_TIMEZONE, "Ekaterinburg") == 0 ? 1 : -1;
}
