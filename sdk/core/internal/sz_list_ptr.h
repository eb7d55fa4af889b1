// Ownership of string lists and hashes inside the SDK.
#ifndef TAVO_INTERNAL_SZ_LIST_PTR_H
#define TAVO_INTERNAL_SZ_LIST_PTR_H

#include <memory>

#include "tavo/list.h"

namespace tavo {

struct SzListFreer {
    void operator()(PTLIBSZLIST p) const noexcept { TLIBCSzListFree(p); }
};
using SzListPtr = std::unique_ptr<TLIBSZLIST, SzListFreer>;

struct SzHashFreer {
    void operator()(PTLIBSZHASH p) const noexcept { TLIBCSzHashFree(p); }
};
using SzHashPtr = std::unique_ptr<TLIBSZHASH, SzHashFreer>;

}  // namespace tavo

#endif
