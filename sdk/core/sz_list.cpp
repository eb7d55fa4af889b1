// String lists: header, entry offsets and strings in one block. Strings
// fill downward from the block end and are reclaimed only when the block
// is rebuilt by growth.
#include "tavo/list.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "core/internal/malloc_ptr.h"
#include "tavo/log.h"
#include "tavo/unicode.h"

static_assert(sizeof(TLIBSZLIST) == TLIBSZLIST_HEADER_SIZE);
static_assert(offsetof(TLIBSZLIST, offpszItem) == TLIBSZLIST_HEADER_SIZE);

namespace {

constexpr int64_t kHeader = TLIBSZLIST_HEADER_SIZE;
constexpr int64_t kEntry = sizeof(uint32_t);
constexpr int kMinSize = 512;

using ListPtr = tavo::MallocPtr<TLIBSZLIST>;

enum class Order { None, Bytes, Unicode };

// Bit 0x01 wins over bit 0x10, so that every mode value orders one way.
Order order_of(int32_t mode)
{
    if (mode & OP_SORTED)
        return Order::Bytes;
    if (mode & OP_UNICODE_SORTED)
        return Order::Unicode;
    return Order::None;
}

char *base(TLIBSZLIST *p) { return reinterpret_cast<char *>(p); }
const char *base(const TLIBSZLIST *p) { return reinterpret_cast<const char *>(p); }

const char *entry(const TLIBSZLIST *p, int i) { return base(p) + p->offpszItem[i]; }
// An empty entry shares the block's last byte; its string is "".
bool is_empty(const TLIBSZLIST *p, int i) { return p->offpszItem[i] == p->offpchEnd; }

int compare(const char *a, const char *b, Order ord)
{
    if (ord == Order::Unicode)
        return TLIBCUnicodeUTF8StrCaseCmp(a, b);
    int c = strcmp(a, b);
    return (c > 0) - (c < 0);
}

PTLIBSZLIST new_block(int64_t cbSize)
{
    auto *p = static_cast<PTLIBSZLIST>(calloc(1, static_cast<size_t>(cbSize)));
    if (!p) {
        TAVO_LOGERR("calloc(%lld) failed. errno=%d/%m", static_cast<long long>(cbSize), errno);
        TAVO_SETERR(ERR_OUT_OF_MEMORY);
        return nullptr;
    }
    p->nSize = static_cast<int32_t>(cbSize);
    p->nItem = 0;
    p->nFree = static_cast<int32_t>(cbSize - kHeader);
    p->fMode = OP_UNSORTED;
    p->offpchEndOfFree = static_cast<uint32_t>(cbSize);
    p->offpchEnd = static_cast<uint32_t>(cbSize - 1);
    return p;
}

// Copies cb bytes (the string and its NUL) below the strings already
// stored; the caller accounts for them in nFree.
uint32_t store(PTLIBSZLIST p, const char *sz, size_t cb)
{
    p->offpchEndOfFree -= static_cast<uint32_t>(cb);
    memmove(base(p) + p->offpchEndOfFree, sz, cb);
    return p->offpchEndOfFree;
}

// A copy of p in a block doubled as often as needed to have cbNeed bytes
// free, entries in index order. p itself stays untouched, so a string
// about to be stored may still point into it.
PTLIBSZLIST grown_copy(const TLIBSZLIST *p, int64_t cbNeed)
{
    int64_t cbStrings = 0;
    for (int i = 0; i < p->nItem; ++i)
        if (!is_empty(p, i))
            cbStrings += static_cast<int64_t>(strlen(entry(p, i))) + 1;

    int64_t size = p->nSize;
    do {
        size *= 2;
        if (size > INT32_MAX) {
            TAVO_LOGERR("list cannot grow beyond %d bytes (need %lld more)", p->nSize,
                        static_cast<long long>(cbNeed));
            TAVO_SETERR(ERR_OUT_OF_MEMORY);
            return nullptr;
        }
    } while (size - kHeader - kEntry * p->nItem - cbStrings < cbNeed);

    PTLIBSZLIST q = new_block(size);
    if (!q)
        return nullptr;
    q->fMode = p->fMode;
    q->nItem = p->nItem;
    for (int i = 0; i < p->nItem; ++i) {
        if (is_empty(p, i)) {
            q->offpszItem[i] = q->offpchEnd;
        } else {
            const char *sz = entry(p, i);
            q->offpszItem[i] = store(q, sz, strlen(sz) + 1);
        }
    }
    q->nFree = static_cast<int32_t>(q->offpchEndOfFree - kHeader - kEntry * q->nItem);
    return q;
}

// Makes sure p has cbNeed bytes free. A replaced block goes to old rather
// than being freed, for the caller to drop once it has copied what it
// needs from it.
bool reserve(PTLIBSZLIST &p, int64_t cbNeed, ListPtr &old)
{
    if (cbNeed > INT32_MAX) {
        TAVO_LOGERR("list entry of %lld bytes is too large", static_cast<long long>(cbNeed));
        TAVO_SETERR(ERR_OUT_OF_MEMORY);
        return false;
    }
    if (p->nFree >= cbNeed)
        return true;
    PTLIBSZLIST q = grown_copy(p, cbNeed);
    if (!q)
        return false;
    old.reset(p);
    p = q;
    return true;
}

struct Hit {
    bool found;
    int pos;  // the equal entry, or where the string belongs
};

// A failed Unicode comparison ends the search at the current point.
Hit binary_search(const TLIBSZLIST *p, const char *sz, Order ord)
{
    int lo = 0, hi = p->nItem - 1;
    while (lo <= hi) {
        int mid = lo + (hi - lo) / 2;
        int c = compare(sz, entry(p, mid), ord);
        if (c == -2)
            break;
        if (c < 0)
            hi = mid - 1;
        else if (c > 0)
            lo = mid + 1;
        else
            return {true, mid};
    }
    return {false, lo};
}

int linear_search(const TLIBSZLIST *p, const char *sz, Order ord)
{
    for (int i = 0; i < p->nItem; ++i)
        if (!is_empty(p, i) && compare(sz, entry(p, i), ord) == 0)
            return i;
    return -1;
}

void drop_empty(PTLIBSZLIST p)
{
    int n = 0;
    for (int i = 0; i < p->nItem; ++i)
        if (!is_empty(p, i))
            p->offpszItem[n++] = p->offpszItem[i];
    p->nFree += static_cast<int32_t>(kEntry * (p->nItem - n));
    p->nItem = n;
}

void sort_entries(PTLIBSZLIST p, Order ord)
{
    const char *b = base(p);
    // Stable, so that entries the collation holds equal ("a", "A") keep
    // their order; it also stays in bounds if a comparison fails.
    std::stable_sort(p->offpszItem, p->offpszItem + p->nItem, [b, ord](uint32_t x, uint32_t y) {
        return compare(b + x, b + y, ord) == -1;
    });
}

int insert(PTLIBSZLIST *ppList, int idx, const char *sz)
{
    if (TAVO_BAD_ARG(TAVO_NULL != ppList) || TAVO_BAD_ARG(TAVO_NULL != *ppList) ||
        TAVO_BAD_ARG(TAVO_NULL != sz) || TAVO_BAD_ARG(0 <= idx))
        return -1;
    PTLIBSZLIST p = *ppList;
    Order ord = order_of(p->fMode);
    if (ord != Order::None)
        idx = binary_search(p, sz, ord).pos;  // an equal entry: insert before it

    size_t cbStr = strlen(sz) + 1;
    int64_t entries = idx < p->nItem ? 1 : static_cast<int64_t>(idx) - p->nItem + 1;
    int64_t cbNeed = static_cast<int64_t>(cbStr) + kEntry * entries;
    ListPtr old;
    if (!reserve(p, cbNeed, old))
        return -1;

    uint32_t off = store(p, sz, cbStr);
    if (idx < p->nItem) {
        memmove(&p->offpszItem[idx + 1], &p->offpszItem[idx],
                static_cast<size_t>(p->nItem - idx) * kEntry);
        ++p->nItem;
    } else {
        for (int i = p->nItem; i < idx; ++i)
            p->offpszItem[i] = p->offpchEnd;
        p->nItem = idx + 1;
    }
    p->offpszItem[idx] = off;
    p->nFree -= static_cast<int32_t>(cbNeed);
    *ppList = p;
    return idx;
}

bool contains(const TLIBSZLIST *p, const char *sz, bool fCaseless)
{
    Order test = fCaseless ? Order::Unicode : Order::Bytes;
    if (order_of(p->fMode) == test)
        return binary_search(p, sz, test).found;
    return linear_search(p, sz, test) >= 0;
}

}  // namespace

extern "C" {

PTLIBSZLIST TLIBCSzListAlloc(int cbSize)
{
    return new_block(std::max(cbSize, kMinSize));
}

void TLIBCSzListFree(PTLIBSZLIST pList) { free(pList); }

const char *TLIBCSzListGet(const TLIBSZLIST *pList, int idx)
{
    if (TAVO_BAD_ARG(TAVO_NULL != pList) || TAVO_BAD_ARG(0 <= idx && idx < pList->nItem))
        return nullptr;
    return entry(pList, idx);
}

int TLIBCSzListInsert(PTLIBSZLIST *ppList, int idx, const char *sz)
{
    return insert(ppList, idx, sz);
}

int TLIBCSzListPush(PTLIBSZLIST *ppList, const char *sz)
{
    if (TAVO_BAD_ARG(TAVO_NULL != ppList) || TAVO_BAD_ARG(TAVO_NULL != *ppList))
        return -1;
    return insert(ppList, (*ppList)->nItem, sz);
}

int TLIBCSzListUnshift(PTLIBSZLIST *ppList, const char *sz)
{
    return insert(ppList, 0, sz);
}

int TLIBCSzListSet(PTLIBSZLIST *ppList, int idx, const char *sz)
{
    if (TAVO_BAD_ARG(TAVO_NULL != ppList) || TAVO_BAD_ARG(TAVO_NULL != *ppList) ||
        TAVO_BAD_ARG(TAVO_NULL != sz) || TAVO_BAD_ARG(0 <= idx && idx < (*ppList)->nItem))
        return -1;
    PTLIBSZLIST p = *ppList;
    size_t cbNew = strlen(sz) + 1;
    char *szOld = base(p) + p->offpszItem[idx];
    ListPtr old;
    if (cbNew <= strlen(szOld) + 1) {
        memmove(szOld, sz, cbNew);
    } else {
        if (!reserve(p, static_cast<int64_t>(cbNew), old))
            return -1;
        p->offpszItem[idx] = store(p, sz, cbNew);
        p->nFree -= static_cast<int32_t>(cbNew);
        *ppList = p;
    }

    // Look the stored copy up again: sz may point into the old block.
    const char *szStored = entry(p, idx);
    switch (order_of(p->fMode)) {
    case Order::Bytes:
        sort_entries(p, Order::Bytes);
        return TLIBCSzListFind(p, szStored);
    case Order::Unicode:
        sort_entries(p, Order::Unicode);
        return TLIBCSzListCaseFind(p, szStored);
    default:
        return idx;
    }
}

const char *TLIBCSzListRemove(PTLIBSZLIST pList, int idx)
{
    if (TAVO_BAD_ARG(TAVO_NULL != pList) || TAVO_BAD_ARG(0 < pList->nItem) ||
        TAVO_BAD_ARG(0 <= idx && idx < pList->nItem))
        return nullptr;
    const char *sz = entry(pList, idx);
    memmove(&pList->offpszItem[idx], &pList->offpszItem[idx + 1],
            static_cast<size_t>(pList->nItem - idx - 1) * kEntry);
    --pList->nItem;
    pList->nFree += kEntry;
    return sz;
}

const char *TLIBCSzListShift(PTLIBSZLIST pList) { return TLIBCSzListRemove(pList, 0); }

const char *TLIBCSzListPop(PTLIBSZLIST pList)
{
    if (TAVO_BAD_ARG(TAVO_NULL != pList))
        return nullptr;
    return TLIBCSzListRemove(pList, pList->nItem - 1);
}

void TLIBCSzListRemoveAll(PTLIBSZLIST pList)
{
    if (TAVO_BAD_ARG(TAVO_NULL != pList))
        return;
    pList->nItem = 0;
    pList->offpchEndOfFree = static_cast<uint32_t>(pList->nSize);
    pList->nFree = static_cast<int32_t>(pList->nSize - kHeader);
}

int TLIBCSzListFind(const TLIBSZLIST *pList, const char *sz)
{
    if (TAVO_BAD_ARG(TAVO_NULL != pList) || TAVO_BAD_ARG(TAVO_NULL != sz))
        return -1;
    Order ord = order_of(pList->fMode);
    if (TAVO_BAD_ARG(Order::Unicode != ord))
        return -1;
    if (ord == Order::Bytes) {
        Hit hit = binary_search(pList, sz, ord);
        return hit.found ? hit.pos : -1;
    }
    return linear_search(pList, sz, Order::Bytes);
}

int TLIBCSzListCaseFind(const TLIBSZLIST *pList, const char *sz)
{
    if (TAVO_BAD_ARG(TAVO_NULL != pList) || TAVO_BAD_ARG(TAVO_NULL != sz))
        return -1;
    Order ord = order_of(pList->fMode);
    if (TAVO_BAD_ARG(Order::Bytes != ord))
        return -1;
    if (ord == Order::Unicode) {
        Hit hit = binary_search(pList, sz, ord);
        return hit.found ? hit.pos : -1;
    }
    return linear_search(pList, sz, Order::Unicode);
}

int TLIBCSzListSort(PTLIBSZLIST pList, LIST_SORT_OP op)
{
    if (TAVO_BAD_ARG(TAVO_NULL != pList))
        return -1;
    Order from = order_of(pList->fMode);
    Order to = order_of(op);
    // A list already in the wanted order is only re-marked; one in the
    // other sorted order is sorted again, or its searches would miss.
    if (to != Order::None && to != from) {
        drop_empty(pList);
        sort_entries(pList, to);
    }
    pList->fMode = op;
    return 0;
}

PTLIBSZLIST TLIBCSzListOr(PTLIBSZLIST *ppDst, const TLIBSZLIST *pSrc, int flags)
{
    if (TAVO_BAD_ARG(TAVO_NULL != ppDst) || TAVO_BAD_ARG(TAVO_NULL != *ppDst) ||
        TAVO_BAD_ARG(TAVO_NULL != pSrc) ||
        TAVO_BAD_ARG(0 == (*ppDst)->fMode || 0 == pSrc->fMode || (*ppDst)->fMode == pSrc->fMode))
        return nullptr;
    bool fCaseless =
        order_of((*ppDst)->fMode) == Order::Unicode || order_of(pSrc->fMode) == Order::Unicode;

    // Appending to the source itself could move it away while it is read.
    ListPtr srcCopy;
    if (pSrc == *ppDst) {
        srcCopy.reset(static_cast<PTLIBSZLIST>(malloc(static_cast<size_t>(pSrc->nSize))));
        if (!srcCopy) {
            TAVO_LOGERR("malloc(%d) failed. errno=%d/%m", pSrc->nSize, errno);
            TAVO_SETERR(ERR_OUT_OF_MEMORY);
            return nullptr;
        }
        memcpy(srcCopy.get(), pSrc, static_cast<size_t>(pSrc->nSize));
        pSrc = srcCopy.get();
    }

    if (flags == TLIB_LIST_OR_NEW) {
        const TLIBSZLIST *pDst = *ppDst;
        int64_t cb = static_cast<int64_t>(pDst->nSize) + pSrc->nSize - pDst->nFree - pSrc->nFree;
        if (cb > INT32_MAX) {
            TAVO_LOGERR("union of %d and %d bytes is too large", pDst->nSize, pSrc->nSize);
            TAVO_SETERR(ERR_OUT_OF_MEMORY);
            return nullptr;
        }
        ListPtr result(TLIBCSzListAlloc(static_cast<int>(cb)));
        if (!result)
            return nullptr;
        result->fMode = pDst->fMode;
        PTLIBSZLIST p = result.release();
        bool ok = true;
        for (int i = 0; ok && i < pDst->nItem; ++i)
            ok = is_empty(pDst, i) || TLIBCSzListPush(&p, entry(pDst, i)) >= 0;
        // Presence is tested against the destination as it was.
        for (int i = 0; ok && i < pSrc->nItem; ++i)
            ok = is_empty(pSrc, i) || contains(pDst, entry(pSrc, i), fCaseless) ||
                 TLIBCSzListPush(&p, entry(pSrc, i)) >= 0;
        result.reset(p);
        return ok ? result.release() : nullptr;
    }

    drop_empty(*ppDst);
    for (int i = 0; i < pSrc->nItem; ++i) {
        if (is_empty(pSrc, i) || contains(*ppDst, entry(pSrc, i), fCaseless))
            continue;
        if (TLIBCSzListPush(ppDst, entry(pSrc, i)) < 0)
            return nullptr;
    }
    return *ppDst;
}

}  // extern "C"
