// Opening and closing record database files.
#include "tavo/bdb.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "core/internal/bdb_library.h"
#include "core/internal/malloc_ptr.h"
#include "core/internal/unique_handles.h"
#include "tavo/log.h"

namespace {

DB *OpenBtree(const char *szPath, int flags, bool fDup)
{
    BTREEINFO info{};
    info.flags = R_DUP;
    return dbopen(szPath, flags, 0666, DB_BTREE, fDup ? &info : nullptr);
}

// The library also refuses a sound B-tree made without duplicates when it
// is opened with them: that file is kept, as nothing is wrong with it.
bool IsBtreeWithoutDuplicates(const char *szPath)
{
    DB *db = OpenBtree(szPath, O_RDONLY, false);
    if (!db)
        return false;
    db->close(db);
    return true;
}

// Removes the file that the library did not recognise, but only a regular
// file at szPath itself: a symbolic link planted there is left alone, and
// so is whatever it points to.
bool RemoveUnrecognisedFile(const char *szPath)
{
    tavo::UniqueFd fd(open(szPath, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    struct stat stOpened, stNamed;
    if (!fd || fstat(fd.Get(), &stOpened) != 0 || !S_ISREG(stOpened.st_mode))
        return false;
    // The name must still lead to the file we examined.
    if (lstat(szPath, &stNamed) != 0 || stNamed.st_dev != stOpened.st_dev ||
        stNamed.st_ino != stOpened.st_ino)
        return false;
    return unlink(szPath) == 0;
}

}  // namespace

extern "C" {

PTAVOBDB TLIBCBdbOpen(const char *szPath, int flags, int fDup)
{
    if (TAVO_BAD_ARG(TAVO_NULL != szPath) || TAVO_BAD_ARG(0 != *szPath))
        return nullptr;
    tavo::MallocPtr<TAVOBDB> pDb(static_cast<TAVOBDB *>(calloc(1, sizeof(TAVOBDB))));
    if (!pDb) {
        TAVO_SETERR(ERR_OUT_OF_MEMORY);
        return nullptr;
    }
    DB *db = OpenBtree(szPath, flags, fDup == 1);
    if (db) {
        // Handles may stay open between calls: no started program
        // inherits the file.
        int fd = db->fd(db);
        if (fd >= 0)
            fcntl(fd, F_SETFD, fcntl(fd, F_GETFD) | FD_CLOEXEC);
        pDb->pDBPrivate = db;
        pDb->dbCursor = TAVOBDB_CURSOR_NEXT;
        return pDb.release();
    }

    int err = errno;
    switch (err) {
    case ENOENT:
        TAVO_SETERR(ERR_FILE_NOT_FOUND);
        break;
    case EACCES:
        TAVO_SETERR(ERR_ACCESS_DENIED);
        break;
    case EINVAL:
        TAVO_SETERR(ERR_BDB_FILE_BAD_FORMAT);
        if (fDup == 1 && IsBtreeWithoutDuplicates(szPath)) {
            TAVO_LOGERR("[%s] has no duplicate keys, keep it.", szPath);
        } else if (RemoveUnrecognisedFile(szPath)) {
            TAVO_LOGERR("[%s] format error, remove it.", szPath);
        } else {
            TAVO_LOGERR("[%s] format error, not removed.", szPath);
        }
        break;
    case ENOSPC:
        TAVO_SETERR(ERR_NOT_ENOUGH_SPACE);
        break;
    default:
        errno = err;
        TAVO_SYSLOG(LOG_NOTICE, "errno=%d/%m, dbopen failed.", err);
        TAVO_SETERR(ERR_OPEN_FAILED);
        break;
    }
    return nullptr;
}

int TLIBCBdbClose(PTAVOBDB pDb)
{
    if (!pDb)
        return 0;
    tavo::MallocPtr<TAVOBDB> owned(pDb);
    DB *db = tavo::BdbOf(pDb);
    if (!db)
        return 0;
    if (db->close(db) != 0) {
        TAVO_BDB_FAILED(tavo::BdbOp::Close);
        return -1;
    }
    return 0;
}

}  // extern "C"
