// Opening, checking, building and installing the files of a cache.
#include "accounts/internal/cache_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "accounts/internal/account_files.h"
#include "accounts/internal/record_text.h"
#include "core/internal/err_state.h"
#include "core/internal/scoped_umask.h"
#include "tavo/log.h"
#include "tavo/proc.h"

namespace tavo::accounts {

namespace {

// A database file is at least its meta page and its root page.
constexpr off_t kMinDbSize = 8192;

// The moment of synchronisation, next to the source's time that the
// configuration time record holds.
constexpr std::string_view kMomentKey{"#TAVO@SYNC@MOMENT", sizeof("#TAVO@SYNC@MOMENT")};

// Files are made with no access for others before their mode is set, so
// that no reader can open a file of secrets in between.
constexpr mode_t kCreationMask = 077;

TAVOERR StatError(int err)
{
    switch (err) {
    case ENOENT: return ERR_PATH_NOT_FOUND;
    case ENOMEM: return ERR_OUT_OF_MEMORY;
    case EACCES: return ERR_ACCESS_DENIED;
    default: return ERR_STAT_FAILED;
    }
}

bool SourceTime(const char *szSource, int32_t *pTime)
{
    struct stat st;
    if (stat(szSource, &st) != 0) {
        int err = errno;
        TAVO_LOGERR("stat(%s) failed. errno=%d/%m", szSource, err);
        TAVO_SETERR(StatError(err));
        return false;
    }
    *pTime = static_cast<int32_t>(st.st_mtime);
    return true;
}

}  // namespace

int32_t SyncMoment()
{
    struct timespec ts;
    clock_gettime(CLOCK_REALTIME_COARSE, &ts);
    return static_cast<int32_t>(ts.tv_sec);
}

bool StampSource(PTAVOBDB pDb, const char *szSource, int32_t moment)
{
    int32_t mtime = 0;
    return SourceTime(szSource, &mtime) && TLIBCBdbConfSyncTimeSet(pDb, mtime) == 0 &&
           SetInt32(pDb, kMomentKey, moment);
}

int SourceIsStale(PTAVOBDB pDb, const char *szSource)
{
    int32_t mtime = 0;
    if (!SourceTime(szSource, &mtime))
        return -1;
    if (TLIBCBdbIsNeedToRebuild(pDb, mtime) != 0)
        return 1;
    std::optional<int32_t> moment = GetInt32(pDb, kMomentKey);
    return !moment || mtime >= *moment ? 1 : 0;
}

CacheOpen OpenCacheFiles(const CacheLayout &layout, const char *szBase, int flags, PTAVOBDB *const rgpDb[])
{
    const bool fLive = std::strcmp(szBase, layout.szBase) == 0;
    bool fRebuild = false;
    for (size_t i = 0; i < layout.files.size(); ++i) {
        const CacheFile &file = layout.files[i];
        std::string path = std::string(szBase) + file.szSuffix;
        *rgpDb[i] = TLIBCBdbOpen(path.c_str(), flags, 0);
        if (!*rgpDb[i] && fLive) {
            tavo::ScopedUmask mask(kCreationMask);
            *rgpDb[i] = TLIBCBdbOpen(path.c_str(), O_RDWR | O_CREAT, 0);
            if (*rgpDb[i]) {
                fRebuild = true;
                if (chmod(path.c_str(), file.mode) != 0 || TLIBCBdbDeprecatedSet(*rgpDb[i], 1) != 0)
                    TAVO_LOGERR("cannot mark [%s] for a rebuild. errno=%d/%m", path.c_str(), errno);
            }
        }
        if (!*rgpDb[i]) {
            TAVO_LOGERR("TLIBCBdbOpen [%s] failed. tavoerr=0x%04X", path.c_str(), TLIBCErrGet());
            TAVOERR err = TLIBCErrGet();
            CloseCacheFiles(layout, rgpDb);
            TAVO_SETERR(err);
            return CacheOpen::Failed;
        }
    }
    return fRebuild ? CacheOpen::Rebuild : CacheOpen::Usable;
}

bool CloseCacheFiles(const CacheLayout &layout, PTAVOBDB *const rgpDb[])
{
    bool ok = true;
    for (size_t i = 0; i < layout.files.size(); ++i) {
        if (*rgpDb[i] && TLIBCBdbClose(*rgpDb[i]) != 0)
            ok = false;
        *rgpDb[i] = nullptr;
    }
    return ok;
}

int CacheNeedsRebuild(const CacheLayout &layout, PTAVOBDB *const rgpDb[])
{
    bool fRebuild = false;
    for (size_t i = 0; i < layout.files.size(); ++i) {
        std::string path = std::string(layout.szBase) + layout.files[i].szSuffix;
        struct stat st;
        if (lstat(path.c_str(), &st) != 0) {
            TAVO_LOGERR("stat(%s) failed, so rebuild db. (errno=%s)", path.c_str(), strerror(errno));
            fRebuild = true;
        } else if (st.st_size <= kMinDbSize - 1) {
            TAVO_LOGERR("st_size(%s)=%lld, so rebuild db.", path.c_str(), static_cast<long long>(st.st_size));
            fRebuild = true;
        } else if (!S_ISREG(st.st_mode) || st.st_uid != 0) {
            // Anyone may create files in /tmp: only root's own are trusted.
            TAVO_LOGERR("[%s] is not a file of root (uid %u), so rebuild db.", path.c_str(),
                        static_cast<unsigned>(st.st_uid));
            fRebuild = true;
        } else if (TLIBCBdbDeprecatedGet(*rgpDb[i]) > 0) {
            fRebuild = true;
        }
    }
    for (size_t i = 0; i < layout.files.size(); ++i) {
        if (!layout.files[i].szSource)
            continue;
        int stale = SourceIsStale(*rgpDb[i], layout.files[i].szSource);
        if (stale < 0)
            return -1;
        fRebuild = fRebuild || stale == 1;
    }
    return fRebuild ? 1 : 0;
}

int OpenLiveCache(const CacheLayout &layout, const CacheOps &ops, int flags, PTAVOBDB *const rgpDb[])
{
    CacheOpen state;
    {
        // The files of secrets are root's alone.
        EffectiveRoot root;
        state = OpenCacheFiles(layout, layout.szBase, flags, rgpDb);
    }
    if (state == CacheOpen::Failed)
        return -1;
    if (state == CacheOpen::Usable) {
        int need = CacheNeedsRebuild(layout, rgpDb);
        if (need <= 0) {
            if (need < 0) {
                TAVOERR err = TLIBCErrGet();
                CloseCacheFiles(layout, rgpDb);
                TAVO_SETERR(err);
                return -1;
            }
            return 0;
        }
    }
    CloseCacheFiles(layout, rgpDb);
    if (ops.rebuild() != 0) {
        TAVO_LOGERR("%s failed, tavoerr=0x%04X", ops.szRebuild, TLIBCErrGet());
        return -1;
    }
    {
        EffectiveRoot root;
        state = OpenCacheFiles(layout, layout.szBase, flags, rgpDb);
    }
    if (state == CacheOpen::Failed) {
        TAVO_LOGERR("%s() Error, TLIBError=(0x%04X)", ops.szOpenFile, TLIBCErrGet());
        return -1;
    }
    if (state == CacheOpen::Rebuild) {
        TAVO_LOGERR("%s db is still not ready after rebuild", ops.szWhat);
        CloseCacheFiles(layout, rgpDb);
        TAVO_SETERR(ERR_BDB_FILE_DEPRECATED);
        return -1;
    }
    return 0;
}

CacheBuild::CacheBuild(const CacheLayout &layout)
    : layout_(layout), base_(std::string(layout.szBase) + ".tmp." + std::to_string(getpid())),
      db_(layout.files.size(), nullptr)
{
}

CacheBuild::~CacheBuild()
{
    for (size_t i = 0; i < layout_.files.size(); ++i) {
        if (db_[i])
            TLIBCBdbClose(db_[i]);
        if (created_)
            unlink(PathOf(i).c_str());
    }
}

std::string CacheBuild::PathOf(size_t i) const
{
    return base_ + layout_.files[i].szSuffix;
}

bool CacheBuild::Create()
{
    created_ = true;
    for (size_t i = 0; i < layout_.files.size(); ++i) {
        std::string path = PathOf(i);
        // A name in /tmp may have been taken by anyone: start afresh, and
        // accept only a file that this process made.
        if (unlink(path.c_str()) != 0 && errno != ENOENT) {
            TAVO_LOGERR("unlink(%s) failed. errno=%d/%m", path.c_str(), errno);
            TAVO_SETERR(ERR_REMOVE_FAILED);
            return false;
        }
        {
            tavo::ScopedUmask mask(kCreationMask);
            db_[i] = TLIBCBdbOpen(path.c_str(), O_RDWR | O_CREAT, 0);
        }
        if (!db_[i]) {
            TAVO_LOGERR("TLIBCBdbOpen [%s] failed. tavoerr=0x%04X", path.c_str(), TLIBCErrGet());
            return false;
        }
        struct stat st;
        if (lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid() ||
            chmod(path.c_str(), layout_.files[i].mode) != 0) {
            TAVO_LOGERR("[%s] is not the file this build made.", path.c_str());
            TAVO_SETERR(ERR_CREATE_FAILED);
            return false;
        }
    }
    return true;
}

bool CacheBuild::Stamp(int32_t moment)
{
    for (size_t i = 0; i < layout_.files.size(); ++i) {
        if (layout_.files[i].szSource && !StampSource(db_[i], layout_.files[i].szSource, moment))
            return false;
    }
    return true;
}

bool CacheBuild::Install()
{
    for (size_t i = 0; i < layout_.files.size(); ++i) {
        int r = TLIBCBdbClose(db_[i]);
        db_[i] = nullptr;
        if (r != 0)
            return false;
    }
    EffectiveRoot root;
    for (size_t i : layout_.installOrder) {
        std::string from = PathOf(i);
        std::string to = std::string(layout_.szBase) + layout_.files[i].szSuffix;
        if (rename(from.c_str(), to.c_str()) != 0) {
            int err = errno;
            TAVO_LOGERR("rename(%s, %s) = (%d)/%m", from.c_str(), to.c_str(), err);
            TAVO_SETERR(err == EACCES || err == EPERM ? ERR_ACCESS_DENIED : ERR_RENAME_FAILED);
            return false;
        }
    }
    return true;
}

EffectiveRoot::EffectiveRoot()
{
    saved_ = geteuid();
    if (saved_ == 0)
        return;
    if (seteuid(0) != 0) {
        TAVO_LOGERR("Fail to seteuid(0).");
        return;
    }
    switched_ = true;
}

EffectiveRoot::~EffectiveRoot()
{
    if (switched_ && seteuid(saved_) != 0)
        TAVO_LOGERR("Fail to seteuid(%u).", static_cast<unsigned>(saved_));
}

void ReportCacheBuildFailure()
{
    ErrStateKeeper keep;
    TLIBCProcExec(kEventLogTool, "sys", "err", "0x1180050A", nullptr);
}

}  // namespace tavo::accounts
