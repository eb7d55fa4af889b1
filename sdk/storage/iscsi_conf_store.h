// The four iSCSI configuration files held in memory while they change,
// and written together: every file's new text is complete and synced
// before the first of them replaces its original.
#ifndef TAVO_STORAGE_ISCSI_CONF_STORE_H
#define TAVO_STORAGE_ISCSI_CONF_STORE_H

#include <array>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tavo::iscsi {

enum FileKind { kTargetFile, kLunFile, kAclFile, kMappingFile, kFileKinds };

using Keys = std::vector<std::pair<std::string, std::string>>;

// One sectioned file: the lines before its first section, then its
// sections with their lines as read (comments and all).
class ConfFile {
public:
    explicit ConfFile(const char *szPath) : path_(szPath) {}
    const std::string &Path() const { return path_; }
    // Reads the file once; a missing file has no sections. False
    // (recorded) when it cannot be read.
    bool Load();
    // The section becomes the keys ("\t<key>=<value>" lines); a section of
    // that name is replaced (later ones of the name go), else appended.
    void Set(const std::string &name, const Keys &keys);
    // Drops every section of the name; false when there was none.
    bool Remove(const std::string &name);
    // Whether a section has the key with the value.
    bool HasValue(std::string_view key, std::string_view value) const;
    bool Changed() const { return changed_; }
    std::string Text() const;

private:
    struct Section {
        std::string name;
        std::vector<std::string> lines;
    };
    std::string path_;
    bool loaded_ = false;
    bool changed_ = false;
    std::vector<std::string> head_;
    std::vector<Section> sections_;
};

// A set of changes under the iSCSI configuration lock. While a batch is
// open in this process the iSCSI operations change it instead of the
// files; Commit writes what changed (nothing on failure), Abort or the
// end of the batch's scope drops it.
class Batch {
public:
    Batch();
    ~Batch();
    Batch(const Batch &) = delete;
    Batch &operator=(const Batch &) = delete;

    // Takes the lock and makes this the open batch; false (recorded) when
    // the lock cannot be had or a batch is already open.
    bool Begin();
    // Writes the changed files: all of them complete through temporary
    // files, then renamed into place (targets and mappings last, as their
    // files tell that a configuration exists). False (recorded) when a
    // file could not be written; none was replaced unless a rename failed.
    bool Commit();
    void Abort();

    // The file of a kind, loaded; null (recorded) when it cannot be read.
    ConfFile *File(FileKind kind);

    // The open batch of this process, or null.
    static Batch *Current();

private:
    void End();
    std::array<ConfFile, kFileKinds> files_;
    bool open_ = false;
};

}  // namespace tavo::iscsi

#endif
