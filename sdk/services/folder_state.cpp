// Whether a path names an existing folder.
#include <errno.h>
#include <sys/stat.h>

#include <cstring>

#include "tavo/log.h"
#include "tavo/service.h"

// 1 for an existing directory, 0 when absent or not a directory, -1 otherwise.
extern "C" int TAVOShareCheckFolderState(const char *szPath)
{
    // Only absolute paths longer than "/" pass, so the root is rejected.
    if (!szPath || szPath[0] != '/' || strlen(szPath) < 2) {
        TAVO_SETERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    struct stat st;
    if (stat(szPath, &st) != 0) {
        if (errno == ENOENT || errno == ENOTDIR)
            return 0;
        TAVO_SETERR(ERR_STAT_FAILED);
        return -1;
    }
    return S_ISDIR(st.st_mode) ? 1 : 0;
}
