// Making folders and copying files with system calls, never a shell.
#ifndef TAVO_INTERNAL_FILE_COPY_H
#define TAVO_INTERNAL_FILE_COPY_H

#include <sys/types.h>

#include <functional>
#include <string_view>

namespace tavo {

// Makes the folder and its missing parents with mode (less the umask), as
// "mkdir -p" does; an existing folder is fine. False with errno
// (ENOTDIR when something else stands in the way).
bool MakeDirs(std::string_view dir, mode_t mode);

// Copies szSrc over szDst through a temporary file next to szDst that is
// synced and renamed into place, so szDst is the old file or the whole
// copy: an existing szDst keeps its owner and mode, a new one gets the
// caller's user and szSrc's permission bits. False, recorded
// (ERR_OPEN_FAILED, ERR_READ_FAILED, ERR_WRITE_FAILED, ERR_RENAME_FAILED).
bool CopyFileReplacing(const char *szSrc, const char *szDst);

// Reads fd to its end and hands each piece to sink. False when a read
// fails (ERR_READ_FAILED recorded) or sink returns false (having recorded
// why).
bool CopyFdTo(int fd, const std::function<bool(std::string_view)> &sink);

}  // namespace tavo

#endif
