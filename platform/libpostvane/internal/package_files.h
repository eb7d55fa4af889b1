// Files of the package folder: where they are, the package's configuration
// lock, whole-file reads, the settings classes' load and pending changes,
// and atomic replacement of several files at once.
#ifndef LIBPOSTVANE_INTERNAL_PACKAGE_FILES_H
#define LIBPOSTVANE_INTERNAL_PACKAGE_FILES_H

#include <sys/types.h>

#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/internal/temp_file.h"

namespace pvlib {

// Root + "/" + rel.
std::string PackagePath(std::string_view rel);

// Paths of the files the library keeps, relative to the package root.
inline constexpr const char *kPostfixDir = "etc/postfix";
inline constexpr const char *kMainCf = "etc/postfix/main.cf";
inline constexpr const char *kMasterCf = "etc/postfix/master.cf";
inline constexpr const char *kAliasesMap = "etc/postfix/aliases";
inline constexpr const char *kRelayPasswordMap = "etc/postfix/sasl_passwd";
inline constexpr const char *kWhiteListMap = "etc/postfix/white_list";
inline constexpr const char *kDovecotProtocols = "etc/dovecot/protocols.conf";
inline constexpr const char *kStateDir = "etc/postvane";
inline constexpr const char *kRelayState = "etc/postvane/relay.conf";
inline constexpr const char *kAliasState = "etc/postvane/aliases.conf";
inline constexpr const char *kSpamState = "etc/postvane/spamfilter.conf";
inline constexpr const char *kLockFile = "etc/postvane/.lock";
inline constexpr const char *kMailLogDb = "var/maillog.sqlite";
inline constexpr const char *kToolDir = "sbin";

// The package configuration lock (flock on the lock file): shared while
// files are read, exclusive while they are replaced. Held until scope exit.
class ConfigLock {
public:
    explicit ConfigLock(bool exclusive);
    ~ConfigLock();
    ConfigLock(const ConfigLock &) = delete;
    ConfigLock &operator=(const ConfigLock &) = delete;
    bool Held() const { return fd_ >= 0; }

private:
    int fd_ = -1;
};

// Whole file into text. A missing file gives true with missing set and
// empty text; any other failure false (logged).
bool ReadWholeFile(const std::string &path, std::string &text, bool *missing = nullptr);

// A file of a folder that an account controls (its home): read only when
// it is a regular file owned by uid, since root would otherwise read
// whatever a planted link or another's file points at. A missing file, a
// link or a file of another kind or owner gives true with ignored set and
// empty text (logged unless missing); a read failure false (logged).
bool ReadAccountFile(const std::string &path, uid_t uid, std::string &text, bool &ignored);

// The package file rel into text, or fallback when it does not exist yet;
// false (logged) when it cannot be read.
bool ReadPackageFile(const char *rel, std::string &text, const std::string &fallback = {});

// True when the package's configuration folders exist; else false, logged.
bool PackageInstalled();

// How every settings class reads and changes its files: body runs under
// the configuration lock (exclusive when it replaces files) once the
// package is found installed. 0 when body returns true; -1 when the
// package is missing, the lock cannot be had, body fails or memory runs
// out.
template <class Body>
int UnderConfigLock(bool exclusive, Body body)
try {
    if (!PackageInstalled())
        return -1;
    ConfigLock lock(exclusive);
    return lock.Held() && body() ? 0 : -1;
} catch (const std::bad_alloc &) {
    return -1;
}

// What a settings class read or saved becomes its state, with no changes
// pending. 0.
template <class State, class Changes>
int KeepState(State &into, Changes &changes, State &&state)
{
    into = std::move(state);
    changes.clear();
    return 0;
}

// load() of a settings class: read(state) under the shared lock; when it
// succeeds the result becomes into, with no changes pending, and loaded
// is set. As UnderConfigLock.
template <class State, class Changes, class Read>
int LoadUnderLock(State &into, Changes &changes, bool &loaded, Read read)
{
    return UnderConfigLock(false, [&] {
        State state;
        if (!read(state))
            return false;
        KeepState(into, changes, std::move(state));
        loaded = true;
        return true;
    });
}

// A settings class's change: applied to its state and kept to be replayed
// on save. False when change refuses or memory runs out.
template <class State, class Changes, class Change>
bool ApplyChange(State &state, Changes &changes, Change &&change)
try {
    if (!change(state))
        return false;
    changes.push_back(std::forward<Change>(change));
    return true;
} catch (const std::bad_alloc &) {
    return false;
}

// The pending changes replayed, in order, on what is stored now (other
// writers may have changed it since load). False when one refuses.
template <class Changes, class State>
bool ReplayChanges(const Changes &changes, State &state)
{
    for (const auto &change : changes) {
        if (!change(state))
            return false;
    }
    return true;
}

// Replaces several files together: each is first written in full to a
// temporary file next to it and synced; only when all are written are they
// renamed over the originals. Until then (and when Commit fails before the
// first rename) nothing has changed; temporary files never stay behind.
class FileBatch {
public:
    enum class Mode {
        Keep,    // an existing file's owner and mode; 0644 for a new one (or a link)
        Secret,  // always 0600, owned by the caller
    };
    FileBatch() = default;
    ~FileBatch();
    FileBatch(const FileBatch &) = delete;
    FileBatch &operator=(const FileBatch &) = delete;

    // owner (when given) overrides the owner Mode chooses.
    struct Owner {
        uid_t uid;
        gid_t gid;
    };
    bool Stage(const std::string &path, std::string_view text, Mode mode = Mode::Keep,
               const Owner *owner = nullptr);
    // A file made by someone else (e.g. a map compiled by a tool) to be
    // renamed over path with the others; removed if the batch is dropped.
    void Adopt(const std::string &tmpPath, const std::string &path);
    bool Commit();

private:
    struct Entry {
        std::string tmp, path;                // an adopted file
        std::unique_ptr<tavo::TempFile> file;  // or a staged one
    };
    std::vector<Entry> entries_;
};

// Runs a tool of the package ("<root>/sbin/NAME") with its arguments,
// without a shell; true when it exits with 0.
bool RunPackageTool(const char *name, const std::vector<std::string> &args);

// Stages a Postfix lookup table at path (absolute): text is written to a
// temporary file beside it and compiled by the package's tool ("postalias"
// or "postmap") into a hash table; both files (0644) replace path and
// "path.db" when the batch commits; a table whose text is unchanged is
// left alone. False (logged) when the tool refuses
// the table, and nothing is replaced then. The tool reads main.cf of the
// package's Postfix folder, which is first written from the defaults when
// there is none yet.
bool StageCompiledMap(FileBatch &batch, const char *tool, const std::string &path, std::string_view text);

}  // namespace pvlib

#endif
