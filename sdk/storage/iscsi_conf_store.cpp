// The iSCSI configuration files in memory, and writing them together.
#include "storage/iscsi_conf_store.h"

#include <memory>

#include "core/internal/file_rewrite.h"
#include "core/internal/line_reader.h"
#include "tavo/conf.h"
#include "tavo/iscsi.h"
#include "tavo/lock.h"
#include "tavo/log.h"

namespace tavo::iscsi {

namespace {

// Begin takes this lock with kLockWaitSec; End releases it by TLIB_LOCK_SPACE alone.
constexpr uint32_t kConfLock = TLIB_LOCK_SPACE | 0x6;  // exclusive, non-blocking
constexpr int kLockWaitSec = 10;

// Set by Begin and cleared by End; Begin refuses while it is non-null, so a process has at most
// one open batch.
Batch *gCurrent = nullptr;

// "[name]" of a header line, else nothing.
bool HeaderName(std::string_view line, std::string &name)
{
    std::string_view text = TrimBlanks(WithoutNewline(line));
    if (!TLIBCFileLineIsSection(text.data(), static_cast<int>(text.size())))
        return false;
    text.remove_prefix(1);
    // Everything between '[' and the last ']' is trimmed, so "  [ t1 ]  \n" gives "t1".
    text = TrimBlanks(text.substr(0, text.rfind(']')));
    name.assign(text);
    return true;
}

}  // namespace

bool ConfFile::Load()
{
    // Loading once keeps earlier Set and Remove changes; reading again would append the disk's
    // sections to the ones already held.
    if (loaded_)
        return true;
    FileRewrite file(path_.c_str());
    std::vector<std::string> lines;
    // A missing file is not an error and loads with no lines; only other open failures return
    // false.
    if (!file.Open() && !file.Missing())
        return false;
    if (!file.ReadLines(lines))
        return false;
    for (std::string &line : lines) {
        // Without a newline the last line would run into the "[name]" header that Text writes
        // after it.
        if (!line.empty() && line.back() != '\n')
            line += '\n';
        std::string name;
        // Header lines are not kept; Text writes each header again as "[name]\n", so its original
        // spacing is lost.
        if (HeaderName(line, name))
            sections_.push_back({name, {}});
        else if (sections_.empty())
            head_.push_back(std::move(line));
        else
            sections_.back().lines.push_back(std::move(line));
    }
    loaded_ = true;
    return true;
}

void ConfFile::Set(const std::string &name, const Keys &keys)
{
    std::vector<std::string> lines;
    for (const auto &[key, value] : keys)
        lines.push_back("\t" + key + "=" + value + "\n");
    bool placed = false;
    // With sections A, B, A, C, Set("A", ...) gives the first A the new lines and erases the
    // second, leaving A, B, C; erase returns the next iterator, so the loop does not advance after
    // it.
    for (auto it = sections_.begin(); it != sections_.end();) {
        if (it->name != name) {
            ++it;
        } else if (!placed) {
            it->lines = lines;
            placed = true;
            ++it;
        } else {
            it = sections_.erase(it);
        }
    }
    if (!placed)
        sections_.push_back({name, std::move(lines)});
    // The file is marked even when the new lines equal the old ones, so Commit rewrites it.
    changed_ = true;
}

bool ConfFile::Remove(const std::string &name)
{
    size_t before = sections_.size();
    std::erase_if(sections_, [&](const Section &s) { return s.name == name; });
    if (sections_.size() == before)
        return false;
    changed_ = true;
    return true;
}

bool ConfFile::HasValue(std::string_view key, std::string_view value) const
{
    for (const Section &s : sections_) {
        for (const std::string &line : s.lines) {
            // Both sides of the first '=' are trimmed, so "\tlun = 3\n" matches key "lun" and
            // value "3"; lines before the first section are not searched.
            std::string_view text = TrimBlanks(WithoutNewline(line));
            size_t eq = text.find('=');
            if (eq != std::string_view::npos && TrimBlanks(text.substr(0, eq)) == key &&
                TrimBlanks(text.substr(eq + 1)) == value)
                return true;
        }
    }
    return false;
}

std::string ConfFile::Text() const
{
    std::string text;
    for (const std::string &line : head_)
        text += line;
    for (const Section &s : sections_) {
        text += "[" + s.name + "]\n";
        for (const std::string &line : s.lines)
            text += line;
    }
    return text;
}

// File indexes this array by FileKind, so the order must follow the enum.
Batch::Batch()
    : files_{ConfFile(TAVO_ISCSI_TARGET_CONF), ConfFile(TAVO_ISCSI_LUN_CONF), ConfFile(TAVO_ISCSI_ACL_CONF),
             ConfFile(TAVO_ISCSI_MAPPING_CONF)}
{
}

Batch::~Batch()
{
    // A batch dropped without Commit releases the lock and discards its changes.
    End();
}

Batch *Batch::Current()
{
    return gCurrent;
}

bool Batch::Begin()
{
    if (open_ || gCurrent) {
        TAVO_SETERR(ERR_BAD_PARAMETERS);
        return false;
    }
    // On failure nothing is set, so End has nothing to release.
    if (TLIBCFileLock(kConfLock, kLockWaitSec) != 0)
        return false;
    open_ = true;
    gCurrent = this;
    return true;
}

ConfFile *Batch::File(FileKind kind)
{
    // Each file is loaded at its first request; files never requested stay unchanged and Commit
    // skips them.
    ConfFile &file = files_[kind];
    return file.Load() ? &file : nullptr;
}

bool Batch::Commit()
{
    // Logical units and access entries first: the target and mapping
    // files are what tells that a configuration exists.
    constexpr FileKind kOrder[] = {kLunFile, kAclFile, kMappingFile, kTargetFile};
    // Holds the rewrites whose complete text has been written; none is renamed until every changed
    // file got this far.
    std::vector<std::unique_ptr<FileRewrite>> ready;
    bool ok = true;
    for (FileKind kind : kOrder) {
        const ConfFile &file = files_[kind];
        if (!file.Changed())
            continue;
        auto out = std::make_unique<FileRewrite>(file.Path().c_str());
        if ((!out->Open() && !out->Missing()) || !out->Begin() || !out->Write(file.Text()) || !out->Finish()) {
            ok = false;
            break;
        }
        ready.push_back(std::move(out));
    }
    // Renames follow kOrder; after a failed rename the later files keep their old text while the
    // earlier ones stay replaced.
    for (auto &out : ready) {
        if (!ok)
            break;
        ok = out->Rename();
    }
    // The lock is released whether or not the commit worked; Commit does not retry.
    End();
    return ok;
}

void Batch::Abort()
{
    End();
}

void Batch::End()
{
    // Ending twice is harmless, as Commit, Abort and the destructor all end the batch.
    if (!open_)
        return;
    open_ = false;
    gCurrent = nullptr;
    TLIBCFileUnlock(TLIB_LOCK_SPACE);
}

}  // namespace tavo::iscsi
