// The package folder, its configuration lock and atomic file replacement.
#include "internal/package_files.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "internal/mail_config.h"
#include "libpostvane/package.h"
#include "tavo/log.h"
#include "tavo/proc.h"

namespace {

// A function-local static, set to kPostvanePackageRoot on first use. SetRoot changes it for every
// path built afterwards.
std::string &RootSetting()
{
    static std::string root = kPostvanePackageRoot;
    return root;
}

bool WriteAll(int fd, std::string_view text)
{
    // Loops over partial writes and retries when a write is interrupted (EINTR).
    while (!text.empty()) {
        ssize_t n = write(fd, text.data(), text.size());
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        text.remove_prefix(static_cast<size_t>(n));
    }
    return true;
}

}  // namespace

std::string PostvanePackage::Root()
{
    return RootSetting();
}

void PostvanePackage::SetRoot(const std::string &root)
{
    RootSetting() = root;
}

namespace pvlib {

std::string PackagePath(std::string_view rel)
{
    return RootSetting() + "/" + std::string(rel);
}

bool PackageInstalled()
{
    struct stat st {};
    // The package counts as installed when its Postfix folder exists and is a directory.
    if (stat(PackagePath(kPostfixDir).c_str(), &st) == 0 && S_ISDIR(st.st_mode))
        return true;
    TAVO_LOGERR("Mail server package not found");
    return false;
}

// fd_ is set only once the flock is held; on any failure before that it is left unset, so no lock
// is held.
ConfigLock::ConfigLock(bool exclusive)
{
    std::string dir = PackagePath(kStateDir);
    // The state folder holds secrets: root's only.
    if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
        TAVO_LOGERR("Cannot create %s errno=%d/%m", dir.c_str(), errno);
        return;
    }
    std::string path = PackagePath(kLockFile);
    int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) {
        TAVO_LOGERR("Cannot open %s errno=%d/%m", path.c_str(), errno);
        return;
    }
    int rc;
    do {
        // Shared for readers and exclusive for writers. The call blocks until the lock is granted
        // and is retried if interrupted.
        rc = flock(fd, exclusive ? LOCK_EX : LOCK_SH);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) {
        TAVO_LOGERR("Cannot lock %s errno=%d/%m", path.c_str(), errno);
        close(fd);
        return;
    }
    fd_ = fd;
}

ConfigLock::~ConfigLock()
{
    if (fd_ >= 0)
        close(fd_);  // releases the flock
}

namespace {

// The rest of fd into text; false (logged) on a read error.
bool ReadAll(int fd, const std::string &path, std::string &text)
{
    // Appends to text, so callers clear it first.
    char buf[8192];
    for (;;) {
        ssize_t n = read(fd, buf, sizeof(buf));
        if (n == 0)
            return true;
        if (n < 0) {
            if (errno == EINTR)
                continue;
            TAVO_LOGERR("Cannot read %s errno=%d/%m", path.c_str(), errno);
            return false;
        }
        text.append(buf, static_cast<size_t>(n));
    }
}

}  // namespace

bool ReadWholeFile(const std::string &path, std::string &text, bool *missing)
{
    text.clear();
    if (missing)
        *missing = false;
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        // With a missing pointer, a missing file is success with empty text; without one, a
        // missing file is an error.
        if (errno == ENOENT && missing) {
            *missing = true;
            return true;
        }
        TAVO_LOGERR("Cannot open %s errno=%d/%m", path.c_str(), errno);
        return false;
    }
    bool ok = ReadAll(fd, path, text);
    close(fd);
    return ok;
}

bool ReadAccountFile(const std::string &path, uid_t uid, std::string &text, bool &ignored)
{
    text.clear();
    ignored = false;
    // No link is followed, and opening a FIFO does not wait for a writer.
    int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        // A missing file or a link returns true with empty text, so the account reads as having no
        // settings.
        ignored = errno == ENOENT || errno == ELOOP;
        if (errno == ELOOP)
            TAVO_LOGERR("Ignoring the link %s", path.c_str());
        else if (!ignored)
            TAVO_LOGERR("Cannot open %s errno=%d/%m", path.c_str(), errno);
        return ignored;
    }
    struct stat st {};
    bool ok = fstat(fd, &st) == 0;
    // A file that is not regular or is not owned by uid is ignored, but ok stays true, so the call
    // succeeds with empty text.
    if (ok && (!S_ISREG(st.st_mode) || st.st_uid != uid)) {
        TAVO_LOGERR("Ignoring %s: not a file of its account", path.c_str());
        ignored = true;
    } else if (ok) {
        ok = ReadAll(fd, path, text);
    } else {
        TAVO_LOGERR("Cannot stat %s errno=%d/%m", path.c_str(), errno);
    }
    close(fd);
    return ok;
}

bool ReadPackageFile(const char *rel, std::string &text, const std::string &fallback)
{
    bool missing = false;
    if (!ReadWholeFile(PackagePath(rel), text, &missing))
        return false;
    if (missing)
        text = fallback;
    return true;
}

FileBatch::~FileBatch()
{
    // Staged files go with their TempFile.
    for (const Entry &e : entries_) {
        // Adopted temporaries (no TempFile) that were never committed are removed. Commit clears
        // entries_, so nothing is removed after it.
        if (!e.file)
            unlink(e.tmp.c_str());
    }
}

bool FileBatch::Stage(const std::string &path, std::string_view text, Mode mode, const Owner *owner)
{
    // A folder of the package that is still missing (first use).
    size_t slash = path.rfind('/');
    // Only the last folder is created, and errors are ignored. If the parent is still missing,
    // creating the temporary file fails below.
    if (slash != std::string::npos && slash > 0)
        mkdir(path.substr(0, slash).c_str(), 0755);
    auto file = std::make_unique<tavo::TempFile>(path);
    if (!file->Create(0600)) {
        TAVO_LOGERR("Cannot create a temporary file for %s errno=%d/%m", path.c_str(), errno);
        return false;
    }
    // By default the new file belongs to the running process.
    uid_t uid = getuid();
    gid_t gid = getgid();
    mode_t perm = 0600;
    if (mode == Mode::Keep) {
        // Only a file's own owner and mode are kept: a link (which the
        // rename replaces) would lend its target's.
        struct stat st {};
        if (lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
            uid = st.st_uid;
            gid = st.st_gid;
            perm = st.st_mode & 07777;
        } else {
            // A new file, or one that is not a regular file, gets 0644.
            perm = 0644;
        }
    }
    // An explicit owner overrides the kept owner but not the mode.
    if (owner) {
        uid = owner->uid;
        gid = owner->gid;
    }
    const int fd = file->Fd();
    // The owner first: changing it may clear set-id bits the mode restores.
    bool ok = WriteAll(fd, text) && fsync(fd) == 0 && fchown(fd, uid, gid) == 0 && fchmod(fd, perm) == 0 &&
              file->Link();
    if (!ok) {
        TAVO_LOGERR("Cannot write the new %s errno=%d/%m", path.c_str(), errno);
        return false;
    }
    // The file stays pending until Commit puts it in place.
    entries_.push_back({{}, path, std::move(file)});
    return true;
}

void FileBatch::Adopt(const std::string &tmpPath, const std::string &path)
{
    entries_.push_back({tmpPath, path, nullptr});
}

bool FileBatch::Commit()
{
    bool ok = true;
    for (const Entry &e : entries_) {
        // Entries are placed in staging order. After the first failure no later entry is placed,
        // and adopted temporaries are unlinked. Files placed before the failure stay in place.
        if (ok && !(e.file ? e.file->Place() : rename(e.tmp.c_str(), e.path.c_str()) == 0)) {
            TAVO_LOGERR("Cannot rename the new %s errno=%d/%m", e.path.c_str(), errno);
            ok = false;
        }
        if (!ok && !e.file)
            unlink(e.tmp.c_str());
    }
    entries_.clear();
    return ok;
}

bool RunPackageTool(const char *name, const std::vector<std::string> &args)
{
    std::string prog = PackagePath(std::string(kToolDir) + "/" + name);
    std::vector<char *> argv;
    argv.push_back(prog.data());
    // argv needs char pointers, so the arguments are copied to strings that outlive the call.
    std::vector<std::string> copy = args;
    for (std::string &a : copy)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    int rc = TLIBCProcExecv(prog.c_str(), argv.data(), 1);
    if (rc != 0) {
        TAVO_LOGERR("%s exited with %d", prog.c_str(), rc);
        return false;
    }
    return true;
}

bool StageCompiledMap(FileBatch &batch, const char *tool, const std::string &path, std::string_view text)
{
    // A table compiled again differs in its bytes: an unchanged one is
    // left as it is.
    bool missing = false;
    std::string existing;
    struct stat st {};
    if (!ReadWholeFile(path, existing, &missing))
        return false;
    // The source text is unchanged and its compiled table exists, so nothing is staged.
    if (!missing && existing == text && stat((path + ".db").c_str(), &st) == 0)
        return true;
    std::string mainPath = PackagePath(kMainCf);
    if (!ReadWholeFile(mainPath, existing, &missing))
        return false;
    // The tool is pointed at the package's Postfix folder with -c, so main.cf is written there
    // first if it is missing.
    if (missing) {
        std::string main;
        FileBatch first;
        if (!ReadMainCf(main) || !first.Stage(mainPath, main) || !first.Commit())
            return false;
    }
    // Compiled from a temporary copy, so that a table the tool refuses
    // replaces nothing.
    std::string tmpl = path + ".XXXXXX";
    // Reserves a unique name beside the target. It is closed at once and later replaced through
    // source.Stage.
    int fd = mkostemp(tmpl.data(), O_CLOEXEC);
    if (fd < 0) {
        TAVO_LOGERR("Cannot create a temporary file for %s errno=%d/%m", path.c_str(), errno);
        return false;
    }
    close(fd);
    // Adopted before compiling, so if anything below fails, the batch's destructor removes both
    // temporaries. On Commit, the compiled table is placed before its source.
    batch.Adopt(tmpl + ".db", path + ".db");
    batch.Adopt(tmpl, path);
    FileBatch source;
    if (!source.Stage(tmpl, text) || !source.Commit())
        return false;
    // The hash: table is compiled to tmpl plus .db, the name adopted above. Both files are made
    // readable with 0644.
    return chmod(tmpl.c_str(), 0644) == 0 && RunPackageTool(tool, {"-c", PackagePath(kPostfixDir), "hash:" + tmpl}) &&
           chmod((tmpl + ".db").c_str(), 0644) == 0;
}

}  // namespace pvlib
