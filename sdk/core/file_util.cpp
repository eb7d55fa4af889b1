// Small file and directory utilities.
#include "tavo/fileutil.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "internal/unique_handles.h"
#include "tavo/conf.h"
#include "tavo/log.h"

namespace {

// The counter keeps names apart within one process, and the process id in the name keeps processes
// apart.
int g_tmpNameCounter = 0;

// Lines are read in pieces of at most this many bytes (plus the NUL).
constexpr int kReadLinePiece = 1024;

}  // namespace

extern "C" {

FILE *TLIBCFileTempfileOpen(char *szTemplate)
{
    if (TAVO_BAD_ARG_QUIET(szTemplate))
        return nullptr;
    // mkstemp fills in the trailing "XXXXXX" of szTemplate in place, so on success the caller's
    // buffer holds the created file's name.
    int fd = mkstemp(szTemplate);
    if (fd < 0) {
        TAVO_SETERR(ERR_OPEN_FAILED);
        return nullptr;
    }
    FILE *fp = fdopen(fd, "w");
    if (!fp) {
        // When no stream can be made, the created file is closed and removed, leaving nothing
        // behind.
        close(fd);
        unlink(szTemplate);
        TAVO_SETERR(ERR_OPEN_FAILED);
        return nullptr;
    }
    return fp;
}

int TLIBCFileTmpName(const char *szPrefix, char *szBuf, int cbBuf)
{
    if (TAVO_BAD_ARG_QUIET(szPrefix && szBuf && cbBuf > 0))
        return -1;
    // A prefix "/tmp/x", process id 42 and counter 0 give "/tmp/x42-0"; the counter advances even
    // when the name does not fit.
    int n = snprintf(szBuf, static_cast<size_t>(cbBuf), "%s%d-%d", szPrefix,
                     static_cast<int>(getpid()), g_tmpNameCounter++);
    // n is the length the full name would need, so n >= cbBuf means it did not fit with its NUL
    // and counts as failure.
    if (n < 0 || n >= cbBuf) {
        TAVO_SETERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    return 0;
}

int TLIBCFileTouch(const char *szPath)
{
    if (!szPath) {
        TAVO_LOGERR("Bad parameters");
        TAVO_SETERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    struct stat st;
    if (stat(szPath, &st) == 0) {
        // An existing regular file is left as it is, times included; any other kind of entry at
        // the path fails with ERR_FILE_EXISTS.
        if (S_ISREG(st.st_mode))
            return 0;
        errno = EEXIST;
        TAVO_LOGERR("file exist: %s, errno=%m", szPath);
        TAVO_SETERR(ERR_FILE_EXISTS);
        return -1;
    }
    // Without O_EXCL, a file created between the stat and this open is simply opened; the umask
    // filters 0666.
    int fd = open(szPath, O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) {
        TAVO_LOGERR("file exist: %s, errno=%m", szPath);
        TAVO_SETERR(ERR_CREATE_FAILED);
        return -1;
    }
    close(fd);
    return 0;
}

int TLIBCFileExist(const char *szPath)
{
    struct stat st;
    return szPath && stat(szPath, &st) == 0 && S_ISREG(st.st_mode) ? 1 : 0;
}

int TLIBCFileCheckDir(const char *szPath)
{
    // Only absolute paths other than "/" are accepted; a bad path and a path that is not a
    // directory both return 0.
    if (!szPath || szPath[0] != '/' || szPath[1] == '\0') {
        TAVO_SETERR(ERR_BAD_PARAMETERS);
        TAVO_LOGERR("Parameters error. [0x%04X %s:%d]", TLIBCErrGet(), TLIBCErrGetFile(),
                    TLIBCErrGetLine());
        return 0;
    }
    struct stat st;
    return stat(szPath, &st) == 0 && S_ISDIR(st.st_mode) ? 1 : 0;
}

int TLIBCFileEnumDir(const char *szDir, const char *szPattern, PTLIBSZLIST *ppList, int flags)
{
    if (TAVO_BAD_ARG_QUIET(szDir && ppList && *ppList && flags >= 0))
        return -1;
    tavo::DirStream dir(opendir(szDir));
    if (!dir) {
        TAVO_SETERR(ERR_OPEN_FAILED);
        return -1;
    }
    // flags both selects entry kinds and is passed on to the pattern match; with neither kind bit
    // set, both kinds are listed.
    bool fDirs = flags & TLIB_ENUM_DIR;
    bool fFiles = flags & TLIB_ENUM_FILE;
    if (!fDirs && !fFiles)
        fDirs = fFiles = true;
    try {
        std::string path;
        while (struct dirent *ent = readdir(dir.get())) {
            const char *szName = ent->d_name;
            if (!strcmp(szName, ".") || !strcmp(szName, ".."))
                continue;
            path.assign(szDir).append("/").append(szName);
            struct stat st;
            // stat follows symbolic links, so a link counts as the kind of its target, and entries
            // that cannot be examined are skipped.
            if (stat(path.c_str(), &st) != 0)
                continue;
            bool fKeep = (S_ISDIR(st.st_mode) && fDirs) || (S_ISREG(st.st_mode) && fFiles);
            if (!fKeep)
                continue;
            // The pattern is matched against the bare name, not the joined path.
            if (szPattern && TLIBCFileLineMatch(szName, szPattern, flags) != 1)
                continue;
            if (TLIBCSzListPush(ppList, szName) < 0)
                return -1;
        }
    } catch (const std::bad_alloc &) {
        TAVO_SETERR(ERR_OUT_OF_MEMORY);
        return -1;
    }
    // The count includes items the list held before the call.
    return (*ppList)->nItem;
}

int TLIBCFileReadLines(const char *szPath, PTLIBSZLIST *ppList)
{
    if (TAVO_BAD_ARG_QUIET(szPath && ppList && *ppList))
        return -1;
    tavo::FileStream fp(fopen(szPath, "re"));
    if (!fp) {
        TAVO_SETERR(ERR_OPEN_FAILED);
        return -1;
    }
    char buf[kReadLinePiece];
    // A line longer than 1023 bytes becomes several items, and each item keeps the newline that
    // ends it, if any.
    while (fgets(buf, sizeof(buf), fp.get())) {
        if (TLIBCSzListPush(ppList, buf) < 0)
            return -1;
    }
    if (ferror(fp.get())) {
        TAVO_SETERR(ERR_READ_FAILED);
        return -1;
    }
    return 0;
}

int TLIBCFileRemove(const char *szPath)
{
    if (TAVO_BAD_ARG_QUIET(szPath))
        return -1;
    // remove's result is returned as is, without recording an error state on failure.
    return remove(szPath);
}

int TLIBCFileRename(const char *szOld, const char *szNew)
{
    if (TAVO_BAD_ARG_QUIET(szOld && szNew))
        return -1;
    return rename(szOld, szNew);
}

int TLIBCFileUnlink(const char *szPath)
{
    if (TAVO_BAD_ARG_QUIET(szPath))
        return -1;
    return unlink(szPath);
}

}  // extern "C"
