// The fixed table of services reached through links under /var/services,
// and a service's settings with the state of its link.
#include <errno.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/internal/api_guard.h"
#include "tavo/conf.h"
#include "tavo/log.h"
#include "tavo/service.h"
#include "tavo/storage.h"

using namespace tavo;

namespace {

struct ServiceEntry {
    const char *szName;
    const char *szLinkPath;
    const char *szEnableKey;  // null for none
    int32_t folderKind;
    std::initializer_list<const char *> supportKeys;  // none: always supported
    int32_t setting1, setting2;
};

// Indexed by id - 1.
const ServiceEntry kServices[TAVO_SERVICE_MAX] = {
    {"web", "/var/services/web", "runweb", TAVO_SERVICE_FOLDER_NAME, {"supportweb"}, 1, 1},
    {"photo", "/var/services/photo", "runphoto", TAVO_SERVICE_FOLDER_NAME, {"supportphoto", "supportmediaservice"}, 1, 1},
    {"NetBackup", "/var/services/NetBackup", "runnetbkp", TAVO_SERVICE_FOLDER_NAME, {"netbkp"}, 1, 1},
    {"download", "/var/services/download", "download_enabled", TAVO_SERVICE_FOLDER_AT, {"support_download"}, 1, 13},
    {"video", "/var/services/video", "runmediaservice", TAVO_SERVICE_FOLDER_NAME, {"supportmediaservice"}, 1, 1},
    {"music", "/var/services/music", "runmediaservice", TAVO_SERVICE_FOLDER_NAME,
     {"supportmediaservice", "support_audio", "supportitunes"}, 1, 1},
    {"mysql", "/var/services/mysql", "runmysql", TAVO_SERVICE_FOLDER_DATABASE, {"supportmysql"}, 1, 1},
    {"spool", "/var/services/printer", nullptr, TAVO_SERVICE_FOLDER_AT, {}, 0, 1},
    {"surveillance", "/var/services/surveillance", "runsurveillance", TAVO_SERVICE_FOLDER_NAME,
     {"supportsurveillance"}, 1, 1},
    {"homes", "/var/services/homes", "userHomeEnable", TAVO_SERVICE_FOLDER_NAME, {}, 0, 1},
    {"pgsql", "/var/services/pgsql", "runpgsql", TAVO_SERVICE_FOLDER_DATABASE, {}, 1, 1},
};

// The link's target, read whole whatever its length; nothing with errno
// when it cannot be read (ENOENT: no link).
std::optional<std::string> ReadLinkTarget(const char *szLink)
{
    struct stat st;
    if (lstat(szLink, &st) != 0)
        return std::nullopt;
    // st_size is the target's length; it may change before readlink, so
    // a full buffer is read again with more room.
    std::vector<char> buf(static_cast<size_t>(st.st_size) + 1);
    for (;;) {
        ssize_t n = readlink(szLink, buf.data(), buf.size());
        if (n < 0)
            return std::nullopt;
        if (static_cast<size_t>(n) < buf.size())
            return std::string(buf.data(), static_cast<size_t>(n));
        buf.resize(buf.size() * 2);
    }
}

// The folder that holds path, as dirname(3) gives it.
std::string ParentDir(std::string_view path)
{
    while (path.size() > 1 && path.back() == '/')
        path.remove_suffix(1);
    size_t slash = path.rfind('/');
    if (slash == std::string_view::npos)
        return ".";
    path = path.substr(0, slash);
    while (path.size() > 1 && path.back() == '/')
        path.remove_suffix(1);
    return path.empty() ? "/" : std::string(path);
}

bool CopyText(char *szOut, size_t cbOut, std::string_view text)
{
    if (text.size() >= cbOut) {
        TAVO_SETERR(ERR_NOT_ENOUGH_MEMORY);
        return false;
    }
    std::memcpy(szOut, text.data(), text.size());
    szOut[text.size()] = '\0';
    return true;
}

// Reads the link into the record's target and volume path: 1 when it
// points at a folder, 0 when it is missing or points at none, -1 when it
// cannot be read.
int ReadServiceLink(TAVOSERVICESETTING &s)
{
    std::optional<std::string> target = ReadLinkTarget(s.szLinkPath);
    if (!target) {
        // No link, also when /var/services itself is not a folder.
        if (errno == ENOENT || errno == ENOTDIR)
            return 0;
        syslog(LOG_ERR, "%s(%d)szLinkPath = %s ,link value = %s , errno=%m", "service_volume_getby_link", __LINE__,
               s.szLinkPath, s.szLinkTarget);
        TAVO_SETERR(ERR_UNKNOWN);
        return -1;
    }
    if (!CopyText(s.szLinkTarget, sizeof(s.szLinkTarget), *target))
        return -1;
    int usable = TAVOShareCheckFolderState(s.szLinkTarget) == 1 ? 1 : 0;
    // A database lies one level deeper: /volume1/@database/pgsql.
    std::string volume = ParentDir(*target);
    if (volume.find("database") != std::string::npos)
        volume = ParentDir(volume);
    if (!CopyText(s.szVolumePath, sizeof(s.szVolumePath), volume))
        return -1;
    return usable;
}

bool Supported(const ServiceEntry &e)
{
    if (e.supportKeys.size() == 0)
        return true;
    for (const char *szKey : e.supportKeys) {
        if (TLIBCFileCheckKeyValue(TAVO_INFO_CONF_DEFAULT, szKey, "yes", 0) == 1)
            return true;
    }
    return false;
}

std::string FolderName(const ServiceEntry &e)
{
    switch (e.folderKind) {
    case TAVO_SERVICE_FOLDER_AT:
        return std::string("@") + e.szName;
    case TAVO_SERVICE_FOLDER_DATABASE:
        return std::string("@database/") + e.szName;
    default:
        return e.szName;
    }
}

}  // namespace

extern "C" int TAVOServiceSettingGet(int id, TAVOSERVICESETTING *pSetting)
{
    if (!pSetting || id < 1 || id > TAVO_SERVICE_MAX) {
        TAVO_SETERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    return CallNoThrow(-1, [&] {
        const ServiceEntry &e = kServices[id - 1];
        TAVOSERVICESETTING &s = *pSetting;
        std::memset(&s, 0, sizeof(s));
        s.id = id;
        snprintf(s.szName, sizeof(s.szName), "%s", e.szName);
        snprintf(s.szLinkPath, sizeof(s.szLinkPath), "%s", e.szLinkPath);
        snprintf(s.szEnableKey, sizeof(s.szEnableKey), "%s", e.szEnableKey ? e.szEnableKey : "");
        snprintf(s.szFolderName, sizeof(s.szFolderName), "%s", FolderName(e).c_str());
        s.folderKind = e.folderKind;
        s.setting1 = e.setting1;
        s.setting2 = e.setting2;
        s.fSupported = Supported(e) ? 1 : 0;

        int result = ReadServiceLink(s);
        if (result < 0)
            return -1;
        s.fLinkUsable = result;
        if (s.szVolumePath[0]) {
            TLIBCErrSet(ERR_SUCCESS);
            TAVO_VOLUME volume{};
            if (TAVOVolumePathParse(s.szVolumePath, &volume) <= 0)
                TAVO_LOGERR("Failed to check volume type: path=[%s], tavoerr=0x%04X", s.szVolumePath, TLIBCErrGet());
            else
                s.fExternalDisk = volume.kind == TAVO_VOLUME_USB || volume.kind == TAVO_VOLUME_SATA;
        }
        return result;
    });
}
