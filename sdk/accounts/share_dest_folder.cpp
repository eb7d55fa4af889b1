// Preparing a folder on a volume for data that is moved there.
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "core/internal/api_guard.h"
#include "tavo/log.h"
#include "tavo/proc.h"
#include "tavo/share.h"

using namespace tavo;

extern "C" int TAVOShareSetDestFolder(const char *szPath, int fKeepExisting, int mode)
{
    // Only absolute: the removal runs from "/", the checks from here.
    if (!szPath || szPath[0] != '/') {
        TAVO_SETERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    return CallNoThrow(-1, [&] {
        struct stat st;
        if (stat(szPath, &st) == 0 && S_ISDIR(st.st_mode)) {
            if (fKeepExisting)
                return 0;
            if (TLIBCProcExec("/bin/rm", "-Rf", szPath, nullptr) != 0) {
                TAVO_SETERR(ERR_REMOVE_FAILED);
                TAVO_LOGERR("Failed to rmdir : %s", szPath);
                return -1;
            }
        }
        // The mode as given, whatever the creation mask.
        if (mkdir(szPath, static_cast<mode_t>(mode)) != 0 || chmod(szPath, static_cast<mode_t>(mode)) != 0) {
            int err = errno;
            TAVO_SETERR(err == ENOSPC ? ERR_NOT_ENOUGH_SPACE : ERR_MKDIR_FAILED);
            TAVO_LOGERR("Failed to mkdir : %s , reason=%s", szPath, strerror(err));
            return -1;
        }
        return 0;
    });
}
