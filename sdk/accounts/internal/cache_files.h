// The files of a cache: several record databases under one base path,
// opened together, checked against their sources, built into temporary
// files and renamed into place.
#ifndef TAVO_ACCOUNTS_INTERNAL_CACHE_FILES_H
#define TAVO_ACCOUNTS_INTERNAL_CACHE_FILES_H

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/internal/file_identity.h"
#include "tavo/bdb.h"

namespace tavo::accounts {

struct CacheFile {
    const char *szSuffix;  // after the base: ".name.2668"
    mode_t mode;           // 0600 for files holding secrets
    const char *szSource;  // text file it is synchronised with; null: none checked
};

struct CacheLayout {
    const char *szBase;                // the live cache: "/tmp/.db.user"
    std::span<const CacheFile> files;  // in the handle's field order
    std::span<const size_t> installOrder;  // indexes, in rename order
};

// Outcome of opening the files.
enum class CacheOpen { Usable, Rebuild, Failed };

// Opens every file under szBase with flags into rgpDb (all null on
// failure). A file that cannot be opened is created only under the live
// base, and marked deprecated so that it gets rebuilt.
CacheOpen OpenCacheFiles(const CacheLayout &layout, const char *szBase, int flags, PTAVOBDB *const rgpDb[]);
// Closes and clears every handle; false when a close reported a lost
// write (its code recorded).
bool CloseCacheFiles(const CacheLayout &layout, PTAVOBDB *const rgpDb[]);

// What opening the live cache calls and names in its lines.
struct CacheOps {
    const char *szWhat;        // "user" in "user db is still not ready after rebuild"
    const char *szRebuild;     // "TAVOUserDBRebuild"
    const char *szOpenFile;    // "TAVOUserDBOpenFile"
    int (*rebuild)(void);
};

// Opens the live cache, rebuilding it first when it must be (see
// CacheNeedsRebuild). 0, or -1 with every handle null.
int OpenLiveCache(const CacheLayout &layout, const CacheOps &ops, int flags, PTAVOBDB *const rgpDb[]);

// Whether the cache file at path may be used as it is (*pst gets its
// lstat): false, logged, for a file that is missing, too small to be a
// database, or not a regular file of root's.
bool CacheFileUsable(const std::string &path, struct stat *pst);

// Whether the open live cache must be rebuilt: a file that is missing,
// too small to be a database, not a regular file of root's or marked
// deprecated, or a source that changed since it was synchronised. Only a
// source that cannot be examined fails (-1, ERR_PATH_NOT_FOUND,
// ERR_OUT_OF_MEMORY, ERR_ACCESS_DENIED or ERR_STAT_FAILED); else 1 or 0.
int CacheNeedsRebuild(const CacheLayout &layout, PTAVOBDB *const rgpDb[]);

// What a cache records of a source file: the file's identity when it was
// read in or written, and whether a change right after could have kept
// that identity (see ChangeCouldGoUnseen), in which case the record never
// counts as current.
struct SourceStamp {
    FileIdentity id;
    bool settled = false;
};

// The files of one build: "<base>.tmp.<pid>" + suffix, made fresh (any
// file left at those names is removed first) with their final modes.
class CacheBuild {
public:
    explicit CacheBuild(const CacheLayout &layout);
    ~CacheBuild();  // closes and removes what was not installed
    CacheBuild(const CacheBuild &) = delete;
    CacheBuild &operator=(const CacheBuild &) = delete;

    bool Create();
    PTAVOBDB Db(size_t i) const { return db_.at(i); }
    // Takes the stamps of the sources; call before they are read.
    bool NoteSources();
    // Records the stamps taken in their databases.
    bool Stamp();
    // Closes the files and renames them over the live cache in the
    // layout's order (as root when the process is not).
    bool Install();

private:
    std::string PathOf(size_t i) const;
    const CacheLayout &layout_;
    std::string base_;
    std::vector<PTAVOBDB> db_;
    std::vector<std::optional<SourceStamp>> stamps_;
    bool created_ = false;
};

// The stamp of szSource as it is now. fOwnWrite: this process has just
// written the file under the writers' lock, so what it holds is known.
// Nothing when it cannot be examined (ERR_PATH_NOT_FOUND,
// ERR_OUT_OF_MEMORY, ERR_ACCESS_DENIED or ERR_STAT_FAILED, logged).
std::optional<SourceStamp> TakeSourceStamp(const char *szSource, bool fOwnWrite);
// Records the stamp in the database (and the whole-second time as the
// configuration time).
bool StampSource(PTAVOBDB pDb, const SourceStamp &stamp);
// Stamps a source that this process has just written in its place,
// under the writers' lock: the next lookup finds the cache current.
bool StampOwnWrite(PTAVOBDB pDb, const char *szSource);
// The stamp recorded in the database; nothing when there is none.
std::optional<SourceStamp> StoredStamp(PTAVOBDB pDb);
// Whether the source as stat(2) gives it now is what the stamp recorded.
bool StampIsCurrent(const std::optional<SourceStamp> &stamp, const struct stat &st);
// 1 when the source changed since its database was synchronised (or the
// record cannot tell), 0 when fresh; -1 when the source cannot be
// examined (codes as TakeSourceStamp).
int SourceIsStale(PTAVOBDB pDb, const char *szSource);
// stat(2) of a source, its failure logged and recorded as TakeSourceStamp.
bool StatSource(const char *szSource, struct stat *pst);

// Makes the effective user root for the scope when it is not (logged when
// that fails), as the caches and the password files belong to root.
class EffectiveRoot {
public:
    EffectiveRoot();
    ~EffectiveRoot();
    EffectiveRoot(const EffectiveRoot &) = delete;
    EffectiveRoot &operator=(const EffectiveRoot &) = delete;

private:
    uid_t saved_ = 0;
    bool switched_ = false;
};

// Runs the event-log tool for a cache that could not be built.
void ReportCacheBuildFailure();

}  // namespace tavo::accounts

#endif
