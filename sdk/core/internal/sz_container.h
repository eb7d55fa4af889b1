// Owning string lists and hashes from C++, and the hash's keys in slot
// order, the order in which configuration files receive them.
#ifndef TAVO_CORE_INTERNAL_SZ_CONTAINER_H
#define TAVO_CORE_INTERNAL_SZ_CONTAINER_H

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/internal/key_line.h"
#include "tavo/list.h"

namespace tavo {

struct SzListFree {
    void operator()(PTLIBSZLIST p) const { TLIBCSzListFree(p); }
};
struct SzHashFree {
    void operator()(PTLIBSZHASH p) const { TLIBCSzHashFree(p); }
};
using SzListPtr = std::unique_ptr<TLIBSZLIST, SzListFree>;
using SzHashPtr = std::unique_ptr<TLIBSZHASH, SzHashFree>;

// Calls fn(&p) as the functions that may move a container want it, and
// goes on owning the block p ends up at, also when fn fails.
template <class T, class D, class Fn>
auto WithAddress(std::unique_ptr<T, D> &owner, Fn &&fn)
{
    T *p = owner.release();
    struct Keep {
        std::unique_ptr<T, D> &owner;
        T *&p;
        ~Keep() { owner.reset(p); }
    } keep{owner, p};
    return fn(&p);
}

// The hash's keys in slot order, listed through a list of cbList bytes;
// nothing when listing failed.
inline std::optional<std::vector<std::string>> HashKeysInSlotOrder(const TLIBSZHASH *pHash, int cbList = 0)
{
    SzListPtr list(TLIBCSzListAlloc(cbList));
    if (!list || WithAddress(list, [&](PTLIBSZLIST *pp) { return TLIBCSzHashEnumKey(pHash, pp); }) < 0)
        return std::nullopt;
    std::vector<std::string> keys;
    for (int i = 0; i < list->nItem; ++i)
        keys.emplace_back(TLIBCSzListGet(list.get(), i));
    return keys;
}

// Drops the keys that stand for comment lines ("#key" of a commented-out
// setting, as section reads give them); false when listing failed.
inline bool DropCommentKeys(PTLIBSZHASH pHash)
{
    auto keys = HashKeysInSlotOrder(pHash);
    if (!keys)
        return false;
    for (const auto &key : *keys) {
        if (IsCommentLine(key))
            TLIBCSzHashRemoveKey(pHash, key.c_str());
    }
    return true;
}

}  // namespace tavo

#endif
