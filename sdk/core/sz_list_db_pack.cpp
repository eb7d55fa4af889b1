// Stored form of a list. The block keeps offsets rather than pointers, so
// packing and unpacking are copies; unpacking checks a block read from a
// database file before anything indexes into it.
#include "tavo/list.h"

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "core/internal/malloc_ptr.h"
#include "tavo/log.h"

namespace {

constexpr int64_t kHeader = TLIBSZLIST_HEADER_SIZE;
constexpr int64_t kEntry = sizeof(uint32_t);

void *copy_block(const void *p, int cb)
{
    void *q = malloc(static_cast<size_t>(cb));
    if (!q) {
        TAVO_LOGERR("malloc(%d) failed. errno=%d/%m", cb, errno);
        TAVO_SETERR(ERR_OUT_OF_MEMORY);
        return nullptr;
    }
    memcpy(q, p, static_cast<size_t>(cb));
    return q;
}

// Whether a block of cb bytes is a list that can be read without leaving
// it: header figures agree with each other and every entry is a string
// inside the string area. Its last byte is NUL, so every such string ends
// inside the block.
bool is_sound(const TLIBSZLIST *p, int cb)
{
    if (cb <= kHeader || p->nSize != cb || p->nItem < 0)
        return false;
    int64_t cbIndex = kHeader + kEntry * p->nItem;
    if (p->offpchEnd != static_cast<uint32_t>(cb - 1) ||
        reinterpret_cast<const char *>(p)[cb - 1] != '\0' ||
        p->offpchEndOfFree < cbIndex || p->offpchEndOfFree > static_cast<uint32_t>(cb) ||
        p->nFree != p->offpchEndOfFree - cbIndex)
        return false;
    for (int i = 0; i < p->nItem; ++i)
        if (p->offpszItem[i] < p->offpchEndOfFree || p->offpszItem[i] > p->offpchEnd)
            return false;
    return true;
}

}  // namespace

extern "C" {

PTAVOPACKEDLIST TLIBCListDBPack(const TLIBSZLIST *pList, int cbSize)
{
    // Only the whole block makes a record: fewer bytes would cut strings
    // off, more would read past the list.
    if (TAVO_BAD_ARG(TAVO_NULL != pList) || TAVO_BAD_ARG(0 != cbSize) ||
        TAVO_BAD_ARG(pList->nSize == cbSize))
        return nullptr;
    return static_cast<PTAVOPACKEDLIST>(copy_block(pList, cbSize));
}

PTLIBSZLIST TLIBCListDBUnpack(const TAVOPACKEDLIST *pPacked, int cbSize)
{
    if (TAVO_BAD_ARG(TAVO_NULL != pPacked) || TAVO_BAD_ARG(0 < cbSize))
        return nullptr;
    // Checked in an aligned copy: a record fetched from a database need not be.
    tavo::MallocPtr<TLIBSZLIST> p(static_cast<PTLIBSZLIST>(copy_block(pPacked, cbSize)));
    if (!p)
        return nullptr;
    if (!is_sound(p.get(), cbSize)) {
        TAVO_LOGERR("Damaged list record (%d bytes)", cbSize);
        TAVO_SETERR(ERR_FORMAT_ERROR);
        return nullptr;
    }
    return p.release();
}

}  // extern "C"
