// Web server and PHP steps of the configuration migration: the PHP user
// settings and extension list, the HTTPS switch, the old php.ini, the
// extra application ports, the intermediate certificate and the
// alternative-port sites.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/internal/file_copy.h"
#include "core/internal/file_rewrite.h"
#include "core/internal/key_line.h"
#include "core/internal/sz_container.h"
#include "core/internal/unique_handles.h"
#include "migration/err_text.h"
#include "migration/steps.h"
#include "tavo/sdk.h"

#undef TAVO_LOG_UNIT
#define TAVO_LOG_UNIT "updater_lib"

namespace {

// Created with mode 0755 by UpgradePHPUserSetting before any user setting is written.
constexpr const char *kPhpDir = "/usr/tavo/etc/php/";
// Source of open_basedir and safe_mode_exec_dir. Because UpdateUnlinkOldPHPConf deletes it, its
// absence (ENOENT) is what KeptFromEarlierRun takes as the sign of an earlier run.
constexpr const char *kOldPhpIni = "/usr/tavo/etc/php.ini";
constexpr const char *kUserSetting = TAVO_PHP_USER_SETTING;
constexpr const char *kExtensionConf = TAVO_PHP_EXTENSION_CONF;
// Writes "key= value" with no space before the equals sign; the safe_mode_exec_dir step passes a
// spaced form instead.
constexpr const char *kUserSettingFormat = "%s= %s\n";
constexpr const char *kPreference = "/usr/tavo/etc/preference";
// Buffer size for single values read by the PHP steps.
constexpr size_t kValueSize = 4096;

// A key of a settings file. Absent and unreadable are told apart from an
// empty value: the reader of flat files gives 0 for both.
enum class Read { Value, Absent, Failed };
// Looks up one key through a list that names szKey and a hash that TLIBCFileGetKeys fills, with
// "=" passed as separator. A key missing from the hash is Absent even when the file was read, and
// a present but empty key comes back as Value with an empty string.
Read ReadKey(const char *szFile, const char *szKey, std::string &value)
{
    tavo::SzHashPtr keys(TLIBCSzHashAlloc(0));
    tavo::SzListPtr wanted(TLIBCSzListAlloc(0));
    // Any allocation or push failure is Failed rather than Absent, so a memory error is not
    // mistaken for a missing key.
    if (!keys || !wanted || tavo::WithAddress(wanted, [&](PTLIBSZLIST *pp) { return TLIBCSzListPush(pp, szKey); }) < 0)
        return Read::Failed;
    int n = tavo::WithAddress(keys, [&](PTLIBSZHASH *pp) { return TLIBCFileGetKeys(szFile, wanted.get(), pp, "="); });
    if (n < 0)
        return Read::Failed;
    const char *sz = TLIBCSzHashGetValue(keys.get(), szKey);
    if (!sz)
        return Read::Absent;
    value = sz;
    return Read::Value;
}

// open_basedir of the user settings, logged when it cannot be had.
bool ReadOpenBaseDir(std::string &value)
{
    // Only Value counts; a missing key and a read error are logged alike and give false.
    if (ReadKey(kUserSetting, "open_basedir", value) == Read::Value)
        return true;
    TAVO_LOGERR("TLIBCFileGetKeyValue() failed!! szFile=[%s], szKey=[%s], tavoerr=[0x%04X %s:%d]", kUserSetting,
                "open_basedir", TLIBCErrGet(), UPDTErrFileText(), TLIBCErrGetLine());
    return false;
}

// Writes one key with the given format; a negative result is logged with the key name and gives
// false.
bool SetUserSetting(const char *szKey, const std::string &value, const char *szFormat = kUserSettingFormat)
{
    if (TLIBCFileSetKeyValue(kUserSetting, szKey, value.c_str(), szFormat) >= 0)
        return true;
    TAVO_LOGERR("Failed to set php configuration: [%s], tavoerr=[0x%04X %s:%d]", szKey, TLIBCErrGet(),
                UPDTErrFileText(), TLIBCErrGetLine());
    return false;
}

// The old php.ini is gone once an earlier run deleted it: a setting that
// the user settings hold already is then kept, not reset.
bool KeptFromEarlierRun(const char *szKey)
{
    std::string value;
    // All three must hold: php.ini is missing with ENOENT (any other access error does not count),
    // and the key is present in the user settings, even if empty. While php.ini exists, the
    // setting is always taken from it again.
    return access(kOldPhpIni, F_OK) != 0 && errno == ENOENT && ReadKey(kUserSetting, szKey, value) == Read::Value;
}

// Strips spaces, tabs, CR and LF from both ends; empty or all-whitespace input gives "". E.g. "
// /a:/b \n" gives "/a:/b".
std::string Trimmed(std::string_view text)
{
    size_t b = text.find_first_not_of(" \t\r\n");
    if (b == std::string_view::npos)
        return "";
    size_t e = text.find_last_not_of(" \t\r\n");
    return std::string(text.substr(b, e - b + 1));
}

// Every regular file under the folders (links not followed, as find -type f).
std::vector<std::string> RegularFilesUnder(std::initializer_list<const char *> dirs,
                                           bool (*wanted)(const std::string &name) = nullptr)
{
    namespace fs = std::filesystem;
    std::vector<std::string> files;
    for (const char *dir : dirs) {
        std::error_code ec;
        // A folder that cannot be opened leaves ec set, so its loop never starts, and the next
        // folder is still walked. An iteration error stops only the current folder. An entry whose
        // status cannot be read is not regular and is skipped. The filter sees only the file name,
        // not the path.
        for (fs::recursive_directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
            std::error_code sec;
            if (it->symlink_status(sec).type() == fs::file_type::regular &&
                (!wanted || wanted(it->path().filename().string())))
                files.push_back(it->path().string());
        }
    }
    return files;
}

// Renames a service record in every firewall rule file; false when a
// file could not be rewritten.
bool ReplaceInFirewallFiles(const char *szOld, const char *szNew)
{
    // Every file is tried even after a failure, so one bad file does not stop the rest. A missing
    // firewall folder yields no files and returns true.
    bool ok = true;
    for (const std::string &file : RegularFilesUnder({TAVO_FIREWALL_DIR}))
        if (TLIBCFileReplaceSubStr(file.c_str(), szOld, szNew) < 0)
            ok = false;
    return ok;
}

// An extension line switched with the extension service, logged.
int SwitchExtension(const char *szName, int fOn)
{
    // The message for intl.so always says disable, since this file only ever switches it off;
    // other names say enable or disable according to fOn.
    if (TAVOServicePHPExtensionSet(szName, fOn) == 0)
        return 0;
    if (strcmp(szName, "intl.so") == 0)
        TAVO_LOGERR("Failed to disable php extension [%s][0x%04X %s:%d]", szName, TLIBCErrGet(), UPDTErrFileText(),
                    TLIBCErrGetLine());
    else
        TAVO_LOGERR("Failed to %s php extension [%s], tavoerr=[0x%04X %s:%d]", fOn ? "enable" : "disable", szName,
                    TLIBCErrGet(), UPDTErrFileText(), TLIBCErrGetLine());
    return -1;
}

// One extra-port service: the section, titles and description keys written as its record, the
// tavoinfo keys telling whether it is on and which port it uses, and the port used when that key
// is missing or invalid.
struct ExtraPortService {
    const char *szSection;
    const char *szTitle;
    const char *szTitleKey;
    const char *szDesc;
    const char *szDescKey;
    const char *szEnableKey;
    const char *szPortKey;
    const char *szDefaultPort;
    const char *szOldRecord;  // its name in older firewall rules
};

// Order matters: UpdateExtraPortServices renames the records of entries 0 and 1 by index and
// handles old records only from index 2 on.
const ExtraPortService kExtraPortServices[] = {
    {"TAVO.QPX.App.Browsedock3.Instance_http", "Browse Dock (Extra)", "firewall:firewall_service_opt_file_extra",
     "Extra HTTP port", "firewall:firewall_service_desc_file_extra", "customizedbrowsedock", "cfs_httpport", "7000",
     "browse_dock_extra"},
    {"TAVO.QPX.App.Browsedock3.Instance_https", "Browse Dock (Extra)", "firewall:firewall_service_opt_file_extra",
     "Additional HTTPS port", "firewall:firewall_service_desc_file_https_extra", "cfs_httpsenable", "cfs_httpsport",
     "7001", "browse_dock_https_extra"},
    {"TAVO.QPX.Watchpost_http", "Watch Post", "firewall:firewall_service_opt_surveillance_extra",
     "HTTP (Additional port)", "firewall:firewall_service_desc_surveillance_extra", "css_enable", "SurveillancePort",
     "9900", "watch_post_extra"},
    {"TAVO.QPX.Watchpost_https", "Watch Post", "firewall:firewall_service_opt_surveillance_extra",
     "HTTPS (Additional port)", "firewall:firewall_service_desc_surveillance_https_extra", "css_httpsenable",
     "secure_SurveillancePort", "9901", "watch_post_https_extra"},
};

// The port of a record: the key's value when it is a port number, else
// the default (the value goes into the record's quoted text).
std::string ExtraPort(const ExtraPortService &s)
{
    char szPort[64] = "";
    if (TLIBCFileGetKeyValue(TAVO_INFO_CONF, s.szPortKey, szPort, sizeof(szPort), 0) <= 0)
        return s.szDefaultPort;
    char *end = nullptr;
    errno = 0;
    // Accepts only plain decimals from 1 to 65535 with nothing after them. A leading sign or space
    // fails isdigit, trailing text leaves *end non-zero, and errno catches overflow. E.g. "8080"
    // is kept, while "80a", "+80" and "0" all give the default.
    long port = strtol(szPort, &end, 10);
    if (!isdigit(static_cast<unsigned char>(szPort[0])) || *end || errno || port < 1 || port > 65535)
        return s.szDefaultPort;
    return szPort;
}

// True as soon as any enable or port key of any entry has a value, which UpdateExtraPortServices
// takes to mean the ports have not been moved yet.
bool HasAnyExtraPortKey(void)
{
    for (const ExtraPortService &s : kExtraPortServices)
        for (const char *szKey : {s.szEnableKey, s.szPortKey})
            if (TLIBCFileGetKeyValue(TAVO_INFO_CONF, szKey, nullptr, 0, 0) > 0)
                return true;
    return false;
}

// A private folder under /tmp for the service file, whose name must be
// "tavo_apachesys.sc" where it is installed from; removed on scope exit.
class PrivateTmpDir {
public:
    // mkdtemp replaces the XXXXXX in place, so dir_ must hold the template as writable characters.
    // On failure dir_ is cleared, so the destructor removes nothing.
    bool Make()
    {
        dir_ = "/tmp/tavo_apachesys.XXXXXX";
        if (mkdtemp(dir_.data()))
            return true;
        dir_.clear();
        return false;
    }
    // Meant for use after Make succeeded; with an empty dir_ it would give "/" followed by the
    // name.
    std::string File(const char *szName) const { return dir_ + "/" + szName; }
    // remove_all with an error code does not throw from the destructor, and it deletes the service
    // file together with its folder.
    ~PrivateTmpDir()
    {
        if (dir_.empty())
            return;
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }

private:
    std::string dir_;
};

// Inserts "RewriteOptions Inherit" after "RewriteEngine on" where the
// next line does not hold it already; true when a line changed.
bool AddRewriteInherit(std::vector<std::string> &lines)
{
    static constexpr std::string_view kEngine = "RewriteEngine on";
    static constexpr std::string_view kInherit = "RewriteOptions Inherit";
    bool changed = false;
    for (size_t i = 0; i < lines.size(); ++i) {
        if (lines[i].find(kEngine) == std::string::npos)
            continue;
        // A line already followed by an inherit line, with leading whitespace allowed, is skipped,
        // so a rerun adds nothing.
        if (i + 1 < lines.size() && Trimmed(lines[i + 1]).starts_with(kInherit))
            continue;
        std::string out;
        std::string_view rest(lines[i]);
        // Each occurrence on the element gets a newline and the inherit text right after it, and
        // whatever follows the last occurrence is appended unchanged. E.g. "  RewriteEngine on"
        // becomes "  RewriteEngine on\nRewriteOptions Inherit", with the inserted line unindented.
        for (size_t at; (at = rest.find(kEngine)) != std::string_view::npos;) {
            out.append(rest.substr(0, at + kEngine.size()));
            out.append("\n").append(kInherit);
            rest.remove_prefix(at + kEngine.size());
        }
        out.append(rest);
        lines[i] = out;
        changed = true;
    }
    return changed;
}

}  // namespace

// Writes three settings into the user settings. register_globals is on only when tavoinfo says
// yes. apc.enabled is 1 unless the cache key reads as something other than yes. open_basedir comes
// from the old php.ini unless an earlier run already left one. A failed mkdir is recorded, but the
// writes are still tried.
int UpgradePHPUserSetting(void)
{
    int err = 0;
    if (!tavo::MakeDirs(kPhpDir, 0755)) {
        TAVO_LOGERR("mkdir fail for path /usr/tavo/etc/php/");
        err = -1;
    }
    auto read = [](const char *szFile, const char *szKey, std::string &value) {
        char szValue[kValueSize] = "";
        if (TLIBCFileGetKeyValue(szFile, szKey, szValue, sizeof(szValue), 0) > 0) {
            value = szValue;
            return true;
        }
        TAVO_LOGERR("TLIBCFileGetKeyValue() failed!! szFile=[%s], szKey=[%s], tavoerr=[0x%04X]", szFile, szKey,
                    TLIBCErrGet());
        return false;
    };
    struct Setting {
        const char *szKey;
        std::string value;
        bool keep;
    } settings[3];
    std::string v;
    settings[0] = {"register_globals", read(TAVO_INFO_CONF, "phpregisterglobal", v) && v == "yes" ? "on" : "off",
                   false};
    v.clear();
    bool cache = read(TAVO_INFO_CONF, "php_cache_enabled", v);
    // A missing php_cache_enabled gives "1", as does "yes", while "no" gives "0".
    settings[1] = {"apc.enabled", !cache || v == "yes" ? "1" : "0", false};
    v.clear();
    bool keep = KeptFromEarlierRun("open_basedir");
    if (!keep)
        read(kOldPhpIni, "open_basedir", v);
    settings[2] = {"open_basedir", v, keep};
    for (const Setting &s : settings) {
        if (s.keep)
            continue;
        if (TLIBCFileSetKeyValue(kUserSetting, s.szKey, s.value.c_str(), kUserSettingFormat) < 0) {
            TAVO_LOGERR("Failed to set php configuration: [%s], tavoerr=[0x%04X]", s.szKey, TLIBCErrGet());
            err = -1;
        }
    }
    TAVO_LOGERR("%s, err: %d", __func__, err);
    return err;
}

// First appends a newline if the user settings do not end with one, so that text appended later
// does not join the last line. Then resets open_basedir to an empty "open_basedir = " line when it
// is unreadable, when its last colon-separated part is exactly display_errors, or when it holds
// "display_errors= Off". Finally it adds "display_errors= Off" if that key is missing.
int UpdatePHPUserSettingDisplayErrors(void)
{
    {
        // The inner block closes the descriptor before the key functions reopen the file by name.
        tavo::UniqueFd fd(open(kUserSetting, O_RDWR | O_CLOEXEC));
        if (!fd) {
            TAVO_LOGERR("Error message: %m");
            return -1;
        }
        struct stat st;
        char last = '\n';
        // pread and pwrite use explicit offsets, so the file position does not matter. An empty
        // file or a failed fstat is left untouched.
        if (fstat(fd.Get(), &st) == 0 && st.st_size > 0 && pread(fd.Get(), &last, 1, st.st_size - 1) == 1 &&
            last != '\n') {
            TAVO_LOGERR("No end of line, add it\n");
            if (pwrite(fd.Get(), "\n", 1, st.st_size) != 1 || fsync(fd.Get()) != 0)
                TAVO_LOGERR("Error message: %m");
        }
    }
    int err = 0;
    std::string value;
    int errorCase = -1;
    Read r = ReadKey(kUserSetting, "open_basedir", value);
    if (r != Read::Value) {
        TAVO_LOGERR("TLIBCFileGetKeyValue() failed!! szFile=[%s], szKey=[%s], tavoerr=[0x%04X]", kUserSetting,
                    "open_basedir", TLIBCErrGet());
        errorCase = 0;
    } else if (size_t colon = value.rfind(':'); colon != std::string::npos &&
                                                 value.compare(colon + 1, std::string::npos, "display_errors") == 0) {
        // E.g. "/a:/b:display_errors" gives case 1, while "/a:display_errors/x" does not, since
        // only the text after the last colon is compared.
        errorCase = 1;
    } else if (value.find("display_errors= Off") != std::string::npos) {
        errorCase = 2;
    }
    if (errorCase >= 0) {
        TAVO_LOGERR("Reset [%s], errorCase: %d", value.c_str(), errorCase);
        if (TLIBCFileSetLine(kUserSetting, "open_basedir", "open_basedir = ", 0) < 0) {
            TAVO_LOGERR("Failed to set php configuration: [%s], tavoerr=[0x%04X]", "open_basedir", TLIBCErrGet());
            err = -1;
        }
    }
    std::string display;
    r = ReadKey(kUserSetting, "display_errors", display);
    // Only a read error fails. An existing display_errors of any value is kept, and a missing one
    // is added as Off.
    if (r == Read::Failed) {
        TAVO_LOGERR("Get key [%s] fail, tavoerr=[0x%04X]", "display_errors", TLIBCErrGet());
        err = -1;
    } else if (r == Read::Absent &&
               TLIBCFileSetKeyValue(kUserSetting, "display_errors", "Off", kUserSettingFormat) < 0) {
        TAVO_LOGERR("Failed to set php configuration: [%s], tavoerr=[0x%04X]", "display_errors", TLIBCErrGet());
        err = -1;
    }
    TAVO_LOGERR("%s, err: %d", __func__, err);
    return 0;
}

// Puts the preference folder in front of open_basedir and keeps only the text before any ';'. An
// empty or commented-out value becomes empty. E.g. " /share:/tmp ;note" gives
// "/usr/tavo/etc/preference:/share:/tmp".
int UpdateAddNewPathToOpenBaseDir(void)
{
    std::string value;
    if (!ReadOpenBaseDir(value))
        return -1;
    value = Trimmed(value);
    if (value.empty() || value[0] == ';')
        value.clear();
    else
        value = std::string(kPreference) + ":" + Trimmed(std::string_view(value).substr(0, value.find(';')));
    int err = SetUserSetting("open_basedir", value) ? 0 : -1;
    TAVO_LOGERR("%s, err: %d", __func__, err);
    return err;
}

// Copies runHTTPS into runWebHTTPS, writing "no" when runHTTPS is missing or empty.
int UpdateHttpsSetting(void)
{
    int err = 0;
    char szValue[4096] = "";
    if (TLIBCFileGetKeyValue(TAVO_INFO_CONF, "runHTTPS", szValue, sizeof(szValue), 0) <= 0) {
        TAVO_LOGERR("Not found [runHTTPS] in [/etc/tavoinfo.conf][0x%04X %s:%d]", TLIBCErrGet(), UPDTErrFileText(),
                    TLIBCErrGetLine());
        snprintf(szValue, sizeof(szValue), "no");
    }
    if (TLIBCINFOSetKeyValue("runWebHTTPS", szValue) < 0) {
        TAVO_LOGERR("Failed to set SZK_RUN_WEB_HTTPS: tavoerr=[0x%04X %s:%d]", TLIBCErrGet(), UPDTErrFileText(),
                    TLIBCErrGetLine());
        err = -1;
    }
    TAVO_LOGERR("%s, err: %d", __func__, err);
    return err;
}

// Each line containing the commented pdo_pgsql entry is replaced whole by the active line, and
// other lines stay as read. A missing extension file is only logged and counts as success.
int UpdateForceEnablePdoPgsql(void)
{
    int err = 0;
    if (access(kExtensionConf, F_OK) != 0) {
        TAVO_LOGERR("Not found %s", kExtensionConf);
    } else if (!tavo::RewriteChangedLines(kExtensionConf, [](std::string &line) {
                   if (line.find(";extension = pdo_pgsql.so") == std::string::npos)
                       return false;
                   line = "extension = pdo_pgsql.so\n";
                   return true;
               })) {
        TAVO_LOGERR("write file fail! (%s)", kExtensionConf);
        err = -1;
    }
    TAVO_LOGERR("%s, err: %d", __func__, err);
    return err;
}

// Unless an earlier run already moved it, copies safe_mode_exec_dir from the old php.ini into the
// user settings in a spaced "key = value" form, falling back to /usr/tavo/bin when php.ini lacks
// it.
int UpdatePHPUserSettingSafeModeExecDir(void)
{
    int err = 0;
    if (!KeptFromEarlierRun("safe_mode_exec_dir")) {
        char szDir[kValueSize] = "";
        if (TLIBCFileGetKeyValue(kOldPhpIni, "safe_mode_exec_dir", szDir, sizeof(szDir), 0) <= 0) {
            TAVO_LOGERR("TLIBCFileGetKeyValue() failed!! szKey=[%s], tavoerr=[0x%04X %s:%d]", "safe_mode_exec_dir",
                        TLIBCErrGet(), UPDTErrFileText(), TLIBCErrGetLine());
            snprintf(szDir, sizeof(szDir), "/usr/tavo/bin");
        }
        err = SetUserSetting("safe_mode_exec_dir", szDir, "%s = %s\n") ? 0 : -1;
    }
    TAVO_LOGERR("%s, err: %d", __func__, err);
    return err;
}

// A blank open_basedir places no restriction in PHP, so /etc.defaults is added through the service
// only when the value is non-blank. A failed service call leaves err at -1.
int UpdateAddEtcDefToOpenBaseDir(void)
{
    std::string value;
    if (!ReadOpenBaseDir(value))
        return -1;
    int err = -1;
    if (Trimmed(value).empty()) {
        TAVO_LOGERR("user set open_basedir to empty, skip adding /etc.defaults");
        err = 0;
    } else if (TAVOServicePHPOpenBaseDirSet("/etc.defaults", 1) < 0) {
        TAVO_LOGERR("Failed to add php open_basedir: [%s], tavoerr=[0x%04X %s:%d]", "/etc.defaults", TLIBCErrGet(),
                    UPDTErrFileText(), TLIBCErrGetLine());
    }
    TAVO_LOGERR("%s, err=%d", __func__, err);
    return err;
}

int UpdateForceEnableMbstring(void)
{
    // Turns mbstring on; -1 comes back only when the extension service fails, and that failure is
    // logged inside SwitchExtension.
    int err = SwitchExtension("mbstring.so", 1);
    TAVO_LOGERR("%s, err=%d", __func__, err);
    return err;
}

int UpdateForceEnableCurl(void)
{
    int err = SwitchExtension("curl.so", 1);
    TAVO_LOGERR("%s, err=%d", __func__, err);
    return err;
}

int UpdateDisableZendGuardLoader(void)
{
    // The disable is logged here only after it succeeded; a failure is logged inside
    // SwitchExtension.
    if (SwitchExtension("ZendGuardLoader.so", 0) < 0)
        return -1;
    TAVO_LOGERR("Disable php extension [ZendGuardLoader.so]");
    return 0;
}

int UpdateDisableIntlExtension(void)
{
    if (SwitchExtension("intl.so", 0) < 0)
        return -1;
    TAVO_LOGERR("Disable php extension [intl.so]");
    return 0;
}

// Removes one occurrence of the preference folder from open_basedir, trying the form followed by a
// colon first and then the form preceded by one. E.g. "/usr/tavo/etc/preference:/share" and
// "/share:/usr/tavo/etc/preference" both become "/share". The folder alone, with no colon, matches
// neither form. An unreadable open_basedir is written back empty.
int UpdateUsrTavoEtcPreference(void)
{
    std::string value;
    if (!ReadOpenBaseDir(value)) {
        TAVO_LOGERR("%s, err: %d", __func__, -1);
        SetUserSetting("open_basedir", "");
        return -1;
    }
    value = Trimmed(value);
    int err = -1;
    bool changed = false;
    if (!value.empty() && value[0] != ';') {
        for (std::string_view sub : {"/usr/tavo/etc/preference:", ":/usr/tavo/etc/preference"}) {
            size_t at = value.find(sub);
            if (at != std::string::npos) {
                value.erase(at, sub.size());
                changed = true;
                break;
            }
        }
        err = changed ? -1 : 0;
    }
    TAVO_LOGERR("%s, err: %d", __func__, err);
    if (changed)
        SetUserSetting("open_basedir", value);
    return err;
}

// ENOENT counts as success. Once the file is gone, KeptFromEarlierRun keeps settings already in
// the user settings.
int UpdateUnlinkOldPHPConf(void)
{
    int err = 0;
    if (unlink(kOldPhpIni) != 0 && errno != ENOENT) {
        TAVO_LOGERR("Failed to remove /usr/tavo/etc/php.ini, errno=(%m)");
        err = -1;
    }
    TAVO_LOGERR("%s, err: %d", __func__, err);
    return err;
}

// Renames the first two old firewall records at once. Then, only while old tavoinfo keys remain,
// it writes and installs a service file holding a record for each enabled entry. Next it renames
// the old records of the remaining entries when enabled and removes them when not, and finally it
// deletes every enable and port key. Because the keys go last, a failed run repeats the whole
// step, while a finished run only repeats the first two renames.
int UpdateExtraPortServices(void)
{
    if (!ReplaceInFirewallFiles("browse_dock_extra", kExtraPortServices[0].szSection))
        TAVO_LOGERR("Fail to replace browse_dock_extra");
    if (!ReplaceInFirewallFiles("browse_dock_https_extra", kExtraPortServices[1].szSection))
        TAVO_LOGERR("Fail to replace browse_dock_https_extra");
    // Without any of the old keys the ports were moved before: the
    // installed description stays as it is.
    if (!HasAnyExtraPortKey())
        return 0;

    PrivateTmpDir dir;
    std::string file;
    // Filled while the file is written and reused after install, so the firewall handling matches
    // the records actually written.
    bool enabled[std::size(kExtraPortServices)] = {};
    {
        tavo::FileStream out;
        if (dir.Make()) {
            file = dir.File("tavo_apachesys.sc");
            // "x" makes fopen fail if the file already exists, and "e" sets close-on-exec; the
            // mkdtemp folder gives the fixed name a unique place.
            out.reset(fopen(file.c_str(), "wex"));
        }
        if (!out) {
            TAVO_LOGERR("Failed to open %s (%s)", "/tmp/tavo_apachesys.sc", strerror(errno));
            return -1;
        }
        bool ok = true;
        for (size_t i = 0; i < std::size(kExtraPortServices); ++i) {
            const ExtraPortService &s = kExtraPortServices[i];
            // Only a check result of 1 for "yes" enables an entry, and disabled entries get no
            // record.
            enabled[i] = TLIBCFileCheckKeyValue(TAVO_INFO_CONF, s.szEnableKey, "yes", 0) == 1;
            if (enabled[i])
                ok = fprintf(out.get(),
                             "[%s]\ntitle=\"%s\"\ntitle_key=\"%s\"\ndesc=\"%s\"\ndesc_key=\"%s\"\n"
                             "port_forward=\"yes\"\ndst.ports=\"%s/tcp\"\n",
                             s.szSection, s.szTitle, s.szTitleKey, s.szDesc, s.szDescKey, ExtraPort(s).c_str()) >= 0 &&
                     ok;
        }
        // fclose(out.release()) hands the stream over so FileStream does not close it again. Any
        // write, flush or close failure returns before install and leaves the keys for a rerun.
        if (!ok || fflush(out.get()) != 0 || fclose(out.release()) != 0) {
            TAVO_LOGERR("Failed to open %s (%s)", "/tmp/tavo_apachesys.sc", strerror(errno));
            return -1;
        }
    }
    // The old keys go only once the records are installed.
    if (TAVOServiceConfInstall(file.c_str(), TAVO_SERVICE_CONF_SYSTEM) < 0) {
        TAVO_LOGERR("install configue file fail! (%s)\n", "tavo_apachesys.sc");
        return -1;
    }
    // Starts at 2 because the records of the first two entries were already renamed at the top.
    for (size_t i = 2; i < std::size(kExtraPortServices); ++i) {
        const ExtraPortService &s = kExtraPortServices[i];
        if (enabled[i]) {
            if (!ReplaceInFirewallFiles(s.szOldRecord, s.szSection))
                TAVO_LOGERR("Fail to replace %s", s.szOldRecord);
        } else if (TAVOFirewallServRemoveRec(s.szOldRecord) < 0) {
            TAVO_LOGERR("Remove service record in firewall rule fail![0x%04X %s:%d]", TLIBCErrGet(), UPDTErrFileText(),
                        TLIBCErrGetLine());
        }
    }
    // Removal results are not checked; a key left behind only makes a later run repeat the step.
    for (const ExtraPortService &s : kExtraPortServices)
        for (const char *szKey : {s.szEnableKey, s.szPortKey})
            TLIBCFileRemoveKey(TAVO_INFO_CONF, szKey);
    return 0;
}

// Moves the intermediate certificate into its own ssl folder by copying and then unlinking, so it
// exists in at least one place at every point. With nothing to move the step returns 0, and a
// failed unlink is only logged, leaving both copies.
int UpdateSSLInterCert(void)
{
    constexpr const char *kCert = "/usr/tavo/apache/conf/server-ca.crt";
    constexpr const char *kDir = "/usr/tavo/etc/ssl/ssl.intercrt";
    constexpr const char *kNewCert = "/usr/tavo/etc/ssl/ssl.intercrt/server-ca.crt";
    if (!TLIBCFileExist(kCert))
        return 0;
    if (!tavo::MakeDirs(kDir, 0755)) {
        TAVO_LOGERR("%s failed.(errno:%d/%m)", "/bin/mkdir -p /usr/tavo/etc/ssl/ssl.intercrt", errno);
        return -1;
    }
    if (!tavo::CopyFileReplacing(kCert, kNewCert)) {
        TAVO_LOGERR("%s failed.(errno:%d/%m)",
                    "/bin/cp /usr/tavo/apache/conf/server-ca.crt '/usr/tavo/etc/ssl/ssl.intercrt/server-ca.crt'",
                    errno);
        return -1;
    }
    if (unlink(kCert) != 0)
        TAVO_LOGERR("%s failed.(errno:%d/%m)", "/bin/rm /usr/tavo/apache/conf/server-ca.crt", errno);
    return 0;
}

// Adds rewrite inheritance to every regular file under sites-available and sites-enabled whose
// name contains ".alt_port". With neither folder present it returns at once. A file is written
// back only when AddRewriteInherit changed a line. Failures are logged once, and the step still
// returns 0.
int UpdateApacheAltPortConf(void)
{
    constexpr const char *kAvailable = "/usr/tavo/etc/sites-available";
    constexpr const char *kEnabled = "/usr/tavo/etc/sites-enabled";
    if (access(kAvailable, F_OK) != 0 && access(kEnabled, F_OK) != 0)
        return 0;
    bool ok = true;
    auto altPort = [](const std::string &name) { return name.find(".alt_port") != std::string::npos; };
    for (const std::string &file : RegularFilesUnder({kAvailable, kEnabled}, altPort)) {
        tavo::FileRewrite rw(file.c_str());
        std::vector<std::string> lines;
        if (!rw.Open() || !rw.ReadLines(lines) || (AddRewriteInherit(lines) && !rw.CommitLines(lines)))
            ok = false;
    }
    if (!ok)
        TAVO_LOGERR("Fail to UpdateApacheAltPortConf");
    return 0;
}
