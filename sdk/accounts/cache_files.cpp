// Opening, checking, building and installing the files of a cache.
#include "accounts/internal/cache_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <string_view>

#include "accounts/internal/account_files.h"
#include "accounts/internal/record_text.h"
#include "core/internal/err_state.h"
#include "core/internal/malloc_ptr.h"
#include "core/internal/scoped_umask.h"
#include "core/internal/unique_handles.h"
#include "tavo/log.h"
#include "tavo/proc.h"

namespace tavo::accounts {

namespace {

// The source's stamp, beside the whole-second time that the configuration
// time record holds.
constexpr std::string_view kStampKey{"#TAVO@SYNC@SOURCE", sizeof("#TAVO@SYNC@SOURCE")};

// The stored form: the identity's fields, then 1 when settled, each as
// 64 bits in the machine's byte order.
struct StoredStampRecord {
    // These fields are in the same order as FileIdentity, both where StampSource fills them and
    // where StoredStamp reads them back.
    uint64_t dev, ino;
    int64_t size, mtimeSec, mtimeNsec, ctimeSec, ctimeNsec;
    // Only exactly 1 reads back as settled, so any other stored value makes the stamp unusable.
    int64_t settled;
};

// Clock ticks a build waits at most for a source to settle.
constexpr int kSettleWaits = 3;

// Files are made with no access for others before their mode is set, so
// that no reader can open a file of secrets in between.
constexpr mode_t kCreationMask = 077;

// Errno values without their own SDK code all become ERR_STAT_FAILED.
TAVOERR StatError(int err)
{
    switch (err) {
    case ENOENT: return ERR_PATH_NOT_FOUND;
    case ENOMEM: return ERR_OUT_OF_MEMORY;
    case EACCES: return ERR_ACCESS_DENIED;
    default: return ERR_STAT_FAILED;
    }
}

}  // namespace

bool StatSource(const char *szSource, struct stat *pst)
{
    if (stat(szSource, pst) == 0)
        return true;
    int err = errno;
    TAVO_LOGERR("stat(%s) failed. errno=%d/%m", szSource, err);
    TAVO_SETERR(StatError(err));
    return false;
}

std::optional<SourceStamp> TakeSourceStamp(const char *szSource, bool fOwnWrite)
{
    struct stat st;
    if (!StatSource(szSource, &st))
        return std::nullopt;
    // A file changed within the current clock tick is read once the tick
    // is over, so that its stamp can count as current: a few milliseconds
    // at most, against a second build at the next lookup.
    for (int wait = 0; !fOwnWrite && wait < kSettleWaits && ChangeCouldGoUnseen(st); ++wait) {
        struct timespec tick;
        // If the clock resolution cannot be read, waiting stops. The stamp is then stored as
        // unsettled if the change could still go unseen.
        if (clock_getres(CLOCK_REALTIME_COARSE, &tick) != 0)
            break;
        // The wait lasts one resolution step of the coarse clock.
        nanosleep(&tick, nullptr);
        if (!StatSource(szSource, &st))
            return std::nullopt;
    }
    // An unsettled stamp never counts as current in StampIsCurrent, so the next lookup rebuilds
    // rather than trusting it.
    return SourceStamp{IdentityOf(st), fOwnWrite || !ChangeCouldGoUnseen(st)};
}

bool StampSource(PTAVOBDB pDb, const SourceStamp &stamp)
{
    const FileIdentity &id = stamp.id;
    StoredStampRecord record{id.dev,      id.ino,      id.size, id.mtimeSec, id.mtimeNsec, id.ctimeSec,
                             id.ctimeNsec, stamp.settled ? 1 : 0};
    // Both writes must succeed. The configuration time gets the modification seconds narrowed to
    // 32 bits, and the full identity goes under kStampKey.
    return TLIBCBdbConfSyncTimeSet(pDb, static_cast<int32_t>(id.mtimeSec)) == 0 &&
           TLIBCBdbSet(pDb, kStampKey.data(), kStampKey.size(), &record, sizeof(record)) == 0;
}

bool StampOwnWrite(PTAVOBDB pDb, const char *szSource)
{
    // The process wrote the source itself, so there is no waiting and the stamp is settled at
    // once.
    std::optional<SourceStamp> stamp = TakeSourceStamp(szSource, true);
    return stamp && StampSource(pDb, *stamp);
}

std::optional<SourceStamp> StoredStamp(PTAVOBDB pDb)
{
    void *pBuf = nullptr;
    size_t cb = 0;
    int r = TLIBCBdbGet(pDb, kStampKey.data(), kStampKey.size(), &pBuf, &cb);
    // MallocPtr frees the buffer the database returned on every path below.
    MallocPtr<void> buf(pBuf);
    // A missing record or one of another size means no stamp, which SourceIsStale reports as
    // stale.
    if (r != 0 || cb != sizeof(StoredStampRecord))
        return std::nullopt;
    StoredStampRecord record;
    std::memcpy(&record, buf.get(), sizeof(record));
    return SourceStamp{{record.dev, record.ino, record.size, record.mtimeSec, record.mtimeNsec, record.ctimeSec,
                        record.ctimeNsec},
                       record.settled == 1};
}

bool StampIsCurrent(const std::optional<SourceStamp> &stamp, const struct stat &st)
{
    // Any difference in device, inode, size or either time pair makes the stamp old.
    return stamp && stamp->settled && stamp->id == IdentityOf(st);
}

int SourceIsStale(PTAVOBDB pDb, const char *szSource)
{
    struct stat st;
    if (!StatSource(szSource, &st))
        return -1;
    // The result is 1 when stale, 0 when current, and -1 when the source cannot be stat'ed, with
    // the error set.
    return StampIsCurrent(StoredStamp(pDb), st) ? 0 : 1;
}

CacheOpen OpenCacheFiles(const CacheLayout &layout, const char *szBase, int flags, PTAVOBDB *const rgpDb[])
{
    // Only the live cache gets missing files created. Opening a temporary base that fails is an
    // error.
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
            // The error is saved before closing, because closing the files already opened could
            // replace it.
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
        // Every handle is closed and nulled even after a failed close, so the array never keeps a
        // stale pointer.
        if (*rgpDb[i] && TLIBCBdbClose(*rgpDb[i]) != 0)
            ok = false;
        *rgpDb[i] = nullptr;
    }
    return ok;
}

bool CacheFileUsable(const std::string &path, struct stat *pst)
{
    // A database file is at least its meta page and its root page.
    constexpr off_t kMinDbSize = 8192;
    if (lstat(path.c_str(), pst) != 0) {
        TAVO_LOGERR("stat(%s) failed, so rebuild db. (errno=%s)", path.c_str(), strerror(errno));
        return false;
    }
    // The size must be at least 8192: 8191 bytes fail and 8192 pass.
    if (pst->st_size <= kMinDbSize - 1) {
        TAVO_LOGERR("st_size(%s)=%lld, so rebuild db.", path.c_str(), static_cast<long long>(pst->st_size));
        return false;
    }
    if (!S_ISREG(pst->st_mode) || pst->st_uid != 0) {
        // Anyone may create files in /tmp: only root's own are trusted.
        TAVO_LOGERR("[%s] is not a file of root (uid %u), so rebuild db.", path.c_str(),
                    static_cast<unsigned>(pst->st_uid));
        return false;
    }
    return true;
}

int CacheNeedsRebuild(const CacheLayout &layout, PTAVOBDB *const rgpDb[])
{
    bool fRebuild = false;
    for (size_t i = 0; i < layout.files.size(); ++i) {
        std::string path = std::string(layout.szBase) + layout.files[i].szSuffix;
        struct stat st;
        // All files are checked before deciding, so each unusable one is logged.
        if (!CacheFileUsable(path, &st) || TLIBCBdbDeprecatedGet(*rgpDb[i]) > 0)
            fRebuild = true;
    }
    for (size_t i = 0; i < layout.files.size(); ++i) {
        // Files without a source have nothing to go stale.
        if (!layout.files[i].szSource)
            continue;
        // Each file's stamp is read from that file's own database.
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
        // A result of 0 means the open files are used as they are; -1 closes them but keeps the
        // error from the check.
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
    // The files are closed before the rebuild, which replaces them under the same names.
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
    // Files that have to be created again right after a rebuild mean the rebuild left no usable
    // cache.
    if (state == CacheOpen::Rebuild) {
        TAVO_LOGERR("%s db is still not ready after rebuild", ops.szWhat);
        CloseCacheFiles(layout, rgpDb);
        TAVO_SETERR(ERR_BDB_FILE_DEPRECATED);
        return -1;
    }
    return 0;
}

// The build files sit beside the live ones: a base "B" in process 4321 gives "B.tmp.4321" plus
// each suffix.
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
        // After Install has renamed the files, their temporary names no longer exist, so the
        // installed files are not touched here.
        if (created_)
            unlink(PathOf(i).c_str());
    }
}

std::string CacheBuild::PathOf(size_t i) const
{
    return base_ + layout_.files[i].szSuffix;
}

namespace {

// The files of builds whose process is gone (killed half-way): their names
// end in a number that no running process has.
void RemoveDeadBuilds(const CacheLayout &layout)
{
    const std::string base = layout.szBase;
    const size_t slash = base.rfind('/');
    // For a base "dir/name", the folder is "dir" and the prefix is "name.tmp.".
    const std::string folder = base.substr(0, slash), prefix = base.substr(slash + 1) + ".tmp.";
    DirStream dir(opendir(folder.c_str()));
    if (!dir)
        return;
    while (struct dirent *e = readdir(dir.get())) {
        std::string_view name = e->d_name;
        if (name.substr(0, prefix.size()) != prefix)
            continue;
        std::string_view rest = name.substr(prefix.size());
        // For example, "name.tmp.4321.db" gives pid 4321 and leaves ".db" to compare with the
        // layout's suffixes.
        size_t digits = rest.find_first_not_of("0123456789");
        long pid = 0;
        auto [end, ec] = std::from_chars(rest.data(), rest.data() + std::min(digits, rest.size()), pid);
        // The current process's own files are left to Create, which unlinks them one by one.
        if (ec != std::errc() || pid <= 0 || pid == getpid())
            continue;
        bool known = false;
        for (const CacheFile &f : layout.files)
            known = known || rest.substr(end - rest.data()) == f.szSuffix;
        // Signal 0 only probes the process. Files are removed only on ESRCH, so a process that
        // exists but belongs to another user keeps its files.
        if (known && kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH)
            unlink((folder + "/" + std::string(name)).c_str());
    }
}

}  // namespace

bool CacheBuild::Create()
{
    // created_ is set before anything else, so the destructor also removes the files of a Create
    // that failed part way.
    created_ = true;
    RemoveDeadBuilds(layout_);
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
            // The file is made under umask 077, and its final mode is set only after the checks
            // below.
            db_[i] = TLIBCBdbOpen(path.c_str(), O_RDWR | O_CREAT, 0);
        }
        if (!db_[i]) {
            TAVO_LOGERR("TLIBCBdbOpen [%s] failed. tavoerr=0x%04X", path.c_str(), TLIBCErrGet());
            return false;
        }
        struct stat st;
        // lstat does not follow links. The path must be a regular file owned by this effective
        // user before its mode is widened.
        if (lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid() ||
            chmod(path.c_str(), layout_.files[i].mode) != 0) {
            TAVO_LOGERR("[%s] is not the file this build made.", path.c_str());
            TAVO_SETERR(ERR_CREATE_FAILED);
            return false;
        }
    }
    return true;
}

bool CacheBuild::NoteSources()
{
    // There is one slot per file, and files without a source keep nullopt and are never stamped.
    stamps_.assign(layout_.files.size(), std::nullopt);
    for (size_t i = 0; i < layout_.files.size(); ++i) {
        if (!layout_.files[i].szSource)
            continue;
        // Each stamp describes the source as it was when noted. A change made after this gives a
        // different identity, so the cache is seen as stale later.
        stamps_[i] = TakeSourceStamp(layout_.files[i].szSource, false);
        if (!stamps_[i])
            return false;
    }
    return true;
}

bool CacheBuild::Stamp()
{
    for (size_t i = 0; i < layout_.files.size(); ++i) {
        // Without NoteSources, stamps_ is empty and nothing is stamped.
        if (i < stamps_.size() && stamps_[i] && !StampSource(db_[i], *stamps_[i]))
            return false;
    }
    return true;
}

bool CacheBuild::Install()
{
    for (size_t i = 0; i < layout_.files.size(); ++i) {
        // Every database is closed before any rename, so nothing writes to a file once it has its
        // live name.
        int r = TLIBCBdbClose(db_[i]);
        db_[i] = nullptr;
        if (r != 0)
            return false;
    }
    // The live files are root's, so the renames run as effective root.
    EffectiveRoot root;
    // If a rename fails, the files renamed before it stay installed and the rest stay under their
    // temporary names.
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
    // An effective uid that is already 0 needs no switch and nothing to restore.
    if (saved_ == 0)
        return;
    if (seteuid(0) != 0) {
        TAVO_LOGERR("Fail to seteuid(0).");
        return;
    }
    // switched_ is set only after a successful seteuid, so the destructor restores only a switch
    // that really happened.
    switched_ = true;
}

EffectiveRoot::~EffectiveRoot()
{
    if (switched_ && seteuid(saved_) != 0)
        TAVO_LOGERR("Fail to seteuid(%u).", static_cast<unsigned>(saved_));
}

void ReportCacheBuildFailure()
{
    // The keeper is held while the event log tool runs with its fixed arguments.
    ErrStateKeeper keep;
    TLIBCProcExec(kEventLogTool, "sys", "err", "0x1180050A", nullptr);
}

}  // namespace tavo::accounts
