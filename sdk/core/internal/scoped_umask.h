// The file creation mask set for the length of a scope.
#ifndef TAVO_INTERNAL_SCOPED_UMASK_H
#define TAVO_INTERNAL_SCOPED_UMASK_H

#include <sys/stat.h>

namespace tavo {

class ScopedUmask {
public:
    explicit ScopedUmask(mode_t mask) : old_(umask(mask)) {}
    ~ScopedUmask() { umask(old_); }
    ScopedUmask(const ScopedUmask &) = delete;
    ScopedUmask &operator=(const ScopedUmask &) = delete;

private:
    mode_t old_;
};

}  // namespace tavo

#endif
