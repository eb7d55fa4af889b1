// The replacement of a file while it is being written. It is an unnamed
// file in the file's folder (O_TMPFILE) that gets a name only when it is
// complete and at once takes the file's place (link, then rename), so a
// crash while it is written leaves nothing behind. Where the file system
// has no unnamed files it is a named one from the start. Either way its
// name is "<file>.~tmp" and six characters, and the writer holds an
// exclusive flock on it until it is in place: a file of that name that
// nobody holds is a crash's leftover, which Create() removes before it
// makes the next replacement of the same file.
#ifndef TAVO_INTERNAL_TEMP_FILE_H
#define TAVO_INTERNAL_TEMP_FILE_H

#include <sys/types.h>

#include <string>

#include "core/internal/unique_handles.h"

namespace tavo {

class TempFile {
public:
    explicit TempFile(std::string target) : target_(std::move(target)) {}
    ~TempFile() { Discard(); }
    TempFile(const TempFile &) = delete;
    TempFile &operator=(const TempFile &) = delete;

    // Removes the leftovers of the target, then makes the temporary file
    // with the mode (before the umask). False with errno kept.
    bool Create(mode_t mode = 0600);
    int Fd() const { return fd_.Get(); }
    // Gives the complete file its temporary name (the descriptor and the
    // lock stay), so that several files can be made ready before any of
    // them replaces its original. False with errno kept.
    bool Link();
    // Link() when not done yet, then renames it over the target and lets
    // go of it. False with errno kept; the temporary file is then removed.
    bool Place();
    // Removes the temporary file (nothing happens once it is in place).
    void Discard();

    const std::string &Target() const { return target_; }

private:
    bool CreateNamed(mode_t mode);

    std::string target_;
    std::string name_;  // the temporary name, once the file has one
    UniqueFd fd_;
};

// Removes the crash leftovers of target's replacements: files named as a
// temporary file of it that no writer holds.
void RemoveTempLeftovers(const std::string &target);

}  // namespace tavo

#endif
