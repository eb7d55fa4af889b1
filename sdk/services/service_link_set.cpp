// Pointing a service's link under /var/services at a new folder.
#include <errno.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include "core/internal/api_guard.h"
#include "tavo/log.h"
#include "tavo/service.h"

namespace {

constexpr const char *kUnit = "service_link_set";
// Only root changes the links the services follow.
constexpr mode_t kServicesDirMode = 0755;

// Makes /var/services a folder: whatever else stands there goes first.
bool EnsureServicesDir()
{
    struct stat st;
    if (stat(TAVO_SERVICES_DIR, &st) == 0 && S_ISDIR(st.st_mode))
        return true;
    // Not a folder (a file, a dangling link): unlink is what rm -rf does
    // to it.
    if ((unlink(TAVO_SERVICES_DIR) == 0 || errno == ENOENT) && mkdir(TAVO_SERVICES_DIR, kServicesDirMode) == 0)
        return true;
    TAVO_SETERR(errno == ENOSPC ? ERR_NOT_ENOUGH_SPACE : ERR_MKDIR_FAILED);
    syslog(LOG_ERR, "%s(%d)Failed to mkdir : %s", kUnit, __LINE__, TAVO_SERVICES_DIR);
    return false;
}

}  // namespace

extern "C" int TAVOServiceLinkSet(int id, const char *szFolder)
{
    if (!szFolder || !*szFolder) {
        TAVO_SETERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    return tavo::CallNoThrow(-1, [&] {
        TAVOSERVICESETTING setting;
        if (TAVOServiceSettingGet(id, &setting) < 0) {
            syslog(LOG_ERR, "%s(%d)[%X] Failed to get service info : id = %d", kUnit, __LINE__,
                   static_cast<unsigned>(TLIBCErrGet()), id);
            return -1;
        }
        if (!EnsureServicesDir())
            return -1;
        if (unlink(setting.szLinkPath) != 0 && errno != ENOENT) {
            TAVO_SETERR(ERR_REMOVE_FAILED);
            syslog(LOG_ERR, "%s(%d)Failed to create link of %s for share=%s", kUnit, __LINE__, setting.szLinkPath,
                   szFolder);
            return -1;
        }
        if (symlink(szFolder, setting.szLinkPath) != 0) {
            TAVO_SETERR(ERR_CREATE_FAILED);
            syslog(LOG_ERR, "%s(%d)Failed to create link of %s for share=%s", kUnit, __LINE__, setting.szLinkPath,
                   szFolder);
            return -1;
        }
        return 0;
    });
}
