// Keeps C++ exceptions from crossing the SDK's C interface.
#ifndef TAVO_INTERNAL_API_GUARD_H
#define TAVO_INTERNAL_API_GUARD_H

#include <new>

#include "tavo/log.h"

namespace tavo {

// Runs fn; an exception becomes ERR_OUT_OF_MEMORY (allocation) or
// ERR_UNKNOWN and the result failValue.
template <class T, class Fn>
T CallNoThrow(T failValue, Fn &&fn) noexcept
{
    try {
        return fn();
    } catch (const std::bad_alloc &) {
        TAVO_SETERR(ERR_OUT_OF_MEMORY);
    } catch (...) {
        TAVO_SETERR(ERR_UNKNOWN);
    }
    return failValue;
}

}  // namespace tavo

#endif
