// File service steps of the configuration migration: the FTP passive port
// range, the FTP write-only share option, the rsync character set and the
// recycle bins.
#include <strings.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "accounts/internal/share_db.h"
#include "core/internal/file_rewrite.h"
#include "core/internal/named_lock_guard.h"
#include "migration/err_text.h"
#include "migration/steps.h"
#include "tavo/sdk.h"

#undef TAVO_LOG_UNIT
#define TAVO_LOG_UNIT "updater_lib"

namespace {

constexpr const char *kFtpLowPortKey = "ftplowport";
constexpr const char *kFtpHighPortKey = "ftphighport";
constexpr long kFtpPassivePorts = 128;
constexpr const char *kSmbConf = "/usr/tavo/etc/smb.conf";
constexpr std::string_view kFtpWriteOnly = "ftp write only";
constexpr const char *kRsyncdConf = "/etc/rsyncd.conf";
constexpr const char *kCharsetKey = "charset";
constexpr const char *kCharsetLine = "charset = utf-8\n";

// A port key of tavoinfo.conf: 1 and *pPort when set, 0 when absent or
// empty, -1 when the file could not be read.
int ReadPort(const char *szKey, long *pPort)
{
    char szBuf[128] = "";
    int r = TLIBCFileGetKeyValue(TAVO_INFO_CONF, szKey, szBuf, sizeof(szBuf), 0);
    if (r <= 0)
        return r;
    *pPort = strtol(szBuf, nullptr, 10);
    return 1;
}

// The value of a key line, trimmed and without its quotes.
std::string KeyLineValue(const std::string &line)
{
    std::string value = line.substr(line.find('=') + 1);
    TLIBCStrTrimSpace(value.data(), nullptr);
    return value.c_str();
}

}  // namespace

int UpdateFTPPassivePortRange(void)
{
    int err = 0;
    long low = 0, high = 0;
    int hasLow = ReadPort(kFtpLowPortKey, &low);
    int hasHigh = hasLow < 0 ? 0 : ReadPort(kFtpHighPortKey, &high);
    if (hasLow < 0) {
        TAVO_LOGERR("TLIBCFileGetKeyValue(SZF_TAVO_INFO, SZK_FTP_LOW_PORT) fail");
        err = -1;
    } else if (hasHigh < 0) {
        TAVO_LOGERR("TLIBCFileGetKeyValue(SZF_TAVO_INFO, SZK_FTP_HIGH_PORT) fail");
        err = -1;
    } else if (hasLow && hasHigh && high - low + 1 > kFtpPassivePorts) {
        // Only a range with both ends set is capped: a missing end is the
        // FTP server's own default, not port 0.
        const std::string szBuf = std::to_string(low + kFtpPassivePorts - 1);
        if (TLIBCINFOSetKeyValue(kFtpHighPortKey, szBuf.c_str()) != 0) {
            TAVO_LOGERR("TLIBCINFOSetKeyValue(SZK_FTP_HIGH_PORT, szBuf=[%s]) fail", szBuf.c_str());
            err = -1;
        }
    }
    TAVO_LOGERR("%s, err=%d", __func__, err);
    return err;
}

int UpdateConvertFTPWriteOnly(void)
{
    int err = -1;
    [&] {
        tavo::NamedLockGuard lock(tavo::accounts::kSmbWriteLock, tavo::accounts::kLockWaitSec,
                                  tavo::accounts::kSmbUnlock);
        tavo::FileRewrite rw(kSmbConf);
        std::vector<std::string> lines;
        if (!lock.Held() || !rw.Open() || !rw.ReadLines(lines)) {
            TAVO_LOGERR("Failed to open %s (%s)", kSmbConf, strerror(errno));
            return;
        }
        bool changed = false;
        for (std::string &line : lines) {
            if (line.find(kFtpWriteOnly) == std::string::npos)
                continue;
            // Write-only is the three refusals of the new options; "no"
            // is the default and needs no line.
            line = line.find("yes") != std::string::npos
                       ? "\tftp disable list=yes\n\tftp disable modify=yes\n\tftp disable download=yes\n"
                       : "";
            changed = true;
        }
        if (changed && !rw.CommitLines(lines)) {
            TAVO_LOGERR("Failed to open %s (%s)", kSmbConf, strerror(errno));
            return;
        }
        err = 0;
    }();
    TAVO_LOGERR("%s, err: %d", __func__, err);
    return err;
}

int UpdateAddRsyncCharSetInfo(void)
{
    // The daemon's global settings end at the first module section: a
    // line appended after a module would set that module alone.
    tavo::FileRewrite rw(kRsyncdConf);
    std::vector<std::string> lines;
    bool ok = (rw.Open() || rw.Missing()) && rw.ReadLines(lines);
    if (ok) {
        size_t globalEnd = 0, charsetAt = std::string::npos;
        for (; globalEnd < lines.size(); ++globalEnd) {
            const std::string &line = lines[globalEnd];
            if (TLIBCFileLineIsSection(line.c_str(), static_cast<int>(line.size())))
                break;
            if (charsetAt == std::string::npos && TLIBCFileLineKeyMatch(line.c_str(), kCharsetKey) == 1)
                charsetAt = globalEnd;
        }
        if (charsetAt != std::string::npos && strcasecmp(KeyLineValue(lines[charsetAt]).c_str(), "utf-8") == 0) {
            TAVO_LOGERR("%s", __func__);
            return 0;
        }
        if (charsetAt != std::string::npos) {
            lines[charsetAt] = kCharsetLine;
        } else {
            if (globalEnd > 0 && lines[globalEnd - 1].back() != '\n')
                lines[globalEnd - 1] += '\n';
            lines.insert(lines.begin() + static_cast<long>(globalEnd), kCharsetLine);
        }
        ok = rw.CommitLines(lines);
    }
    if (!ok) {
        TAVO_LOGERR("TLIBCFileAddLine(szFile=[%s], szKey=[%s]) failed", kRsyncdConf, kCharsetKey);
        return -1;
    }
    TAVO_LOGERR("%s", __func__);
    return 0;
}

int UpdateRecycleBinConf(void)
{
    if (TAVOShareRecycleBinUpgrade() != 0) {
        TAVO_LOGERR("Upgrade recycle bin conf failed. [0x%04X %s:%d]", TLIBCErrGet(), UPDTErrFileText(),
                    TLIBCErrGetLine());
        return -1;
    }
    return 0;
}
