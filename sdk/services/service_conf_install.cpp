// Installing service description files into the folders the firewall and
// the web front end learn the services from.
#include <sys/stat.h>

#include <string>
#include <string_view>

#include "core/internal/api_guard.h"
#include "core/internal/err_state.h"
#include "core/internal/file_copy.h"
#include "tavo/log.h"
#include "tavo/service.h"

using namespace tavo;

namespace {

constexpr mode_t kConfDirMode = 0755;

// Any kind other than the two listed gives null, which the installer reports as a bad parameter.
const char *ConfDir(int kind)
{
    switch (kind) {
    case TAVO_SERVICE_CONF_SYSTEM:
        return "/usr/tavo/etc/services.d";
    case TAVO_SERVICE_CONF_PACKAGE:
        return "/usr/local/etc/services.d";
    default:
        return nullptr;
    }
}

// Where szFile lands in szDir: the folder and the file's last component.
std::string InstalledPath(const char *szFile, const char *szDir)
{
    // "/tmp/x/web.conf" with "/usr/local/etc/services.d" gives
    // "/usr/local/etc/services.d/web.conf". A name with no slash is used whole.
    std::string_view file(szFile);
    size_t slash = file.rfind('/');
    return std::string(szDir) + "/" + std::string(slash == std::string_view::npos ? file : file.substr(slash + 1));
}

bool IsRegularFile(const std::string &path)
{
    struct stat st;
    // stat follows links, so a link to a regular file counts as one.
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

extern "C" {

// Returns 0 when szFile is a regular file and szDir holds no regular file of that name yet.
// Otherwise it returns -1 with ERR_FILE_NOT_FOUND or ERR_NAME_EXISTS.
int TAVOServiceConfFileVerify(const char *szFile, const char *szDir)
{
    if (!szFile || !szDir) {
        TAVO_SETERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    return CallNoThrow(-1, [&] {
        if (!IsRegularFile(szFile)) {
            TAVO_SETERR(ERR_FILE_NOT_FOUND);
            return -1;
        }
        if (IsRegularFile(InstalledPath(szFile, szDir))) {
            TAVO_SETERR(ERR_NAME_EXISTS);
            return -1;
        }
        return 0;
    });
}

// Copies szFile into the folder for its kind, replacing an earlier copy. The error code left by
// the verify step chooses between a first install, a reinstall and a failure.
int TAVOServiceConfInstall(const char *szFile, int kind)
{
    const char *szDir = ConfDir(kind);
    if (!szFile || !szDir) {
        TAVO_SETERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    return CallNoThrow(-1, [&] {
        // A passing verify means a first install, so the folder is created with mode 0755 if
        // needed. A reinstall skips this, since the folder already holds the old copy.
        if (TAVOServiceConfFileVerify(szFile, szDir) == 0) {
            if (!MakeDirs(szDir, kConfDirMode)) {
                TAVO_SETERR(ERR_MKDIR_FAILED);
                TAVO_LOGERR("mkdir fail for path %s[0x%04X %s:%d]", szDir, TLIBCErrGet(), ErrFileText(),
                            TLIBCErrGetLine());
                return -1;
            }
        } else if (TLIBCErrGet() == ERR_NAME_EXISTS) {
            // Installed before: the copy replaces it.
            TLIBCErrSet(ERR_SUCCESS);
        } else if (TLIBCErrGet() == ERR_FILE_NOT_FOUND) {
            TAVO_LOGERR("Source configure file does not exist (%s)[0x%04X %s:%d]", szFile, TLIBCErrGet(),
                        ErrFileText(), TLIBCErrGetLine());
            return -1;
        } else {
            TAVO_LOGERR("install configue file fail! (%s)[0x%04X %s:%d]", szFile, TLIBCErrGet(), ErrFileText(),
                        TLIBCErrGetLine());
            return -1;
        }
        // Both the first-install and reinstall paths end here, with the same destination path that
        // verify checked.
        if (!CopyFileReplacing(szFile, InstalledPath(szFile, szDir).c_str())) {
            TAVO_SETERR(ERR_COPY_FAILED);
            TAVO_LOGERR("install configue file fail! (%s)[0x%04X %s:%d]", szFile, TLIBCErrGet(), ErrFileText(),
                        TLIBCErrGetLine());
            return -1;
        }
        return 0;
    });
}

}  // extern "C"
