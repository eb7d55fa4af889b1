// Ownership of blocks that the C API hands out and takes back with free().
#ifndef TAVO_CORE_INTERNAL_MALLOC_PTR_H
#define TAVO_CORE_INTERNAL_MALLOC_PTR_H

#include <cstdlib>
#include <memory>

namespace tavo {

struct FreeDeleter {
    void operator()(void *p) const noexcept { std::free(p); }
};

template <class T>
using MallocPtr = std::unique_ptr<T, FreeDeleter>;

}  // namespace tavo

#endif
