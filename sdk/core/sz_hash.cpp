// String hashes: header, slots and an upward-filling string area in one
// block, with open addressing. The slot order is what callers enumerate
// (and what ends up as line order in configuration files), so hashing,
// probing and growth must stay exactly as they are.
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

static_assert(sizeof(TLIBSZPAIR) == 8);
static_assert(offsetof(TLIBSZHASH, pPairs) == 20);

namespace {

constexpr int64_t kHeader = offsetof(TLIBSZHASH, pPairs);
constexpr int64_t kSlot = sizeof(TLIBSZPAIR);
constexpr int kFirstSlots = 31;
constexpr int kMinArea = 512;

using HashPtr = tavo::MallocPtr<TLIBSZHASH>;

char *base(TLIBSZHASH *h) { return reinterpret_cast<char *>(h); }
const char *base(const TLIBSZHASH *h) { return reinterpret_cast<const char *>(h); }

bool is_free(const TLIBSZPAIR &s) { return s.offKey == 0 && s.offVal == 0; }
const char *key_of(const TLIBSZHASH *h, int i) { return base(h) + h->pPairs[i].offKey; }

// Sum of the key's 4-byte groups read big-endian, the last short group
// padded with zero bytes at the low end, modulo the slot count.
int hash_slot(const char *szKey, int32_t nHash)
{
    const auto *k = reinterpret_cast<const unsigned char *>(szKey);
    uint32_t sum = 0;
    uint32_t word = 0;
    int n = 0;
    for (; *k; ++k) {
        word = word << 8 | *k;
        if (++n == 4) {
            sum += word;
            word = 0;
            n = 0;
        }
    }
    if (n)
        sum += word << (8 * (4 - n));
    return static_cast<int>(sum % static_cast<uint32_t>(nHash));
}

// The slot holding szKey, or -1. Tombstones are passed over; an empty
// slot ends the search.
int find_slot(const TLIBSZHASH *h, const char *szKey)
{
    int start = hash_slot(szKey, h->nHash);
    for (int i = start;;) {
        const TLIBSZPAIR &s = h->pPairs[i];
        if (is_free(s))
            return -1;
        if (s.offKey && strcmp(key_of(h, i), szKey) == 0)
            return i;
        i = (i + 1) % h->nHash;
        if (i == start)
            return -1;
    }
}

// The slot for storing szKey: its own slot when present (fExists), else
// the home slot when empty, else the first keyless slot met while probing
// on from it.
int choose_slot(const TLIBSZHASH *h, const char *szKey, bool &fExists)
{
    fExists = false;
    int start = hash_slot(szKey, h->nHash);
    const TLIBSZPAIR &home = h->pPairs[start];
    if (is_free(home))
        return start;
    if (home.offKey && strcmp(key_of(h, start), szKey) == 0) {
        fExists = true;
        return start;
    }
    int firstKeyless = -1;
    for (int i = (start + 1) % h->nHash; i != start; i = (i + 1) % h->nHash) {
        const TLIBSZPAIR &s = h->pPairs[i];
        if (!s.offKey) {
            if (firstKeyless < 0)
                firstKeyless = i;
            if (is_free(s))
                break;
        } else if (strcmp(key_of(h, i), szKey) == 0) {
            fExists = true;
            return i;
        }
    }
    // Only a removed key at home is left when every other slot is taken.
    if (firstKeyless < 0 && !home.offKey)
        firstKeyless = start;
    return firstKeyless;
}

uint32_t store(PTLIBSZHASH h, const char *sz, size_t cb)
{
    uint32_t off = h->offNextFree;
    memmove(base(h) + off, sz, cb);
    h->offNextFree += static_cast<uint32_t>(cb);
    return off;
}

PTLIBSZHASH new_hash(int64_t nHash, int64_t nSize)
{
    int64_t cb = kHeader + kSlot * nHash + nSize;
    if (nHash > INT32_MAX || nSize > INT32_MAX || cb > INT32_MAX) {
        TAVO_LOGERR("hash of %lld slots and %lld bytes is too large",
                    static_cast<long long>(nHash), static_cast<long long>(nSize));
        TAVO_SETERR(ERR_OUT_OF_MEMORY);
        return nullptr;
    }
    auto *h = static_cast<PTLIBSZHASH>(calloc(1, static_cast<size_t>(cb)));
    if (!h) {
        TAVO_LOGERR("calloc(%lld) failed. errno=%d/%m", static_cast<long long>(cb), errno);
        TAVO_SETERR(ERR_OUT_OF_MEMORY);
        return nullptr;
    }
    h->nSize = static_cast<int32_t>(nSize);
    h->nFree = static_cast<int32_t>(nSize);
    h->nHash = static_cast<int32_t>(nHash);
    h->nPair = 0;
    h->offNextFree = static_cast<uint32_t>(kHeader + kSlot * nHash);
    return h;
}

// Stores a key known to be absent; the caller has made room.
int add_pair(PTLIBSZHASH h, const char *szKey, const char *szValue)
{
    bool fExists;
    int slot = choose_slot(h, szKey, fExists);
    if (slot < 0)
        return -1;
    size_t cbKey = strlen(szKey) + 1, cbVal = strlen(szValue) + 1;
    h->pPairs[slot].offKey = store(h, szKey, cbKey);
    h->pPairs[slot].offVal = store(h, szValue, cbVal);
    h->nFree -= static_cast<int32_t>(cbKey + cbVal);
    ++h->nPair;
    return slot;
}

// Applies the growth rule for cbNeed more string bytes. Returns h itself
// when nothing changes, else a rebuilt copy (h is left for the caller to
// free, as the strings being stored may point into it); null on failure.
PTLIBSZHASH make_room(PTLIBSZHASH h, int64_t cbNeed)
{
    // The ratios are single precision on purpose: they decide when the
    // slot table grows, and so the slot order.
    float freeSlots = static_cast<float>(h->nHash - h->nPair) / static_cast<float>(h->nHash);
    int64_t nHash = freeSlots < 0.25f ? 4 * static_cast<int64_t>(h->nHash) - 5 : h->nHash;
    int64_t nSize = h->nSize;
    if (h->nFree <= cbNeed) {
        int64_t perPair = h->nPair
            ? static_cast<int64_t>(static_cast<float>(h->nSize) / static_cast<float>(h->nPair))
            : cbNeed;
        nSize = h->nSize + cbNeed + static_cast<int64_t>(h->nHash - h->nPair) * perPair;
    }
    if (nHash == h->nHash && nSize == h->nSize)
        return h;

    HashPtr q(new_hash(nHash, nSize));
    if (!q)
        return nullptr;
    for (int i = 0; i < h->nHash; ++i) {
        if (!h->pPairs[i].offKey)
            continue;  // removed keys are not carried over
        if (add_pair(q.get(), key_of(h, i), base(h) + h->pPairs[i].offVal) < 0) {
            TAVO_LOGERR("rebuilt hash has no slot for [%s]", key_of(h, i));
            TAVO_SETERR(ERR_UNKNOWN);
            return nullptr;
        }
    }
    return q.release();
}

}  // namespace

extern "C" {

PTLIBSZHASH TLIBCSzHashAlloc(int cbSize)
{
    return new_hash(kFirstSlots, std::max(cbSize, kMinArea));
}

void TLIBCSzHashFree(PTLIBSZHASH pHash) { free(pHash); }

int TLIBCSzHashSetValue(PTLIBSZHASH *ppHash, const char *szKey, const char *szValue)
{
    if (!ppHash || !*ppHash || !szKey || !szValue)
        return -1;
    PTLIBSZHASH h = *ppHash;
    bool fExists;
    int slot = choose_slot(h, szKey, fExists);
    size_t cbVal = strlen(szValue) + 1;
    int64_t cbNeed = static_cast<int64_t>(cbVal);
    if (fExists) {
        char *szOld = base(h) + h->pPairs[slot].offVal;
        if (strlen(szOld) + 1 >= cbVal) {
            memmove(szOld, szValue, cbVal);
            return slot;
        }
    } else {
        cbNeed += static_cast<int64_t>(strlen(szKey)) + 1;
    }

    PTLIBSZHASH q = make_room(h, cbNeed);
    if (!q)
        return -1;
    HashPtr old;  // freed last: szKey or szValue may point into it
    if (q != h) {
        old.reset(h);
        h = q;
        *ppHash = h;
        slot = choose_slot(h, szKey, fExists);
    }
    if (slot < 0) {
        TAVO_LOGERR("no free slot for [%s]", szKey);
        TAVO_SETERR(ERR_UNKNOWN);
        return -1;
    }
    if (fExists) {
        h->pPairs[slot].offVal = store(h, szValue, cbVal);
        h->nFree -= static_cast<int32_t>(cbVal);
    } else {
        size_t cbKey = strlen(szKey) + 1;
        h->pPairs[slot].offKey = store(h, szKey, cbKey);
        h->pPairs[slot].offVal = store(h, szValue, cbVal);
        h->nFree -= static_cast<int32_t>(cbKey + cbVal);
        ++h->nPair;
    }
    return slot;
}

const char *TLIBCSzHashGetValue(const TLIBSZHASH *pHash, const char *szKey)
{
    if (!pHash || !szKey)
        return nullptr;
    int slot = find_slot(pHash, szKey);
    return slot < 0 ? nullptr : base(pHash) + pHash->pPairs[slot].offVal;
}

const char *TLIBCSzHashRemoveKey(PTLIBSZHASH pHash, const char *szKey)
{
    if (TAVO_BAD_ARG_QUIET(TAVO_NULL != pHash && TAVO_NULL != szKey))
        return nullptr;
    int slot = find_slot(pHash, szKey);
    if (slot < 0)
        return nullptr;
    // The value stays as the tombstone's mark, so probing goes past it.
    pHash->pPairs[slot].offKey = 0;
    --pHash->nPair;
    return base(pHash) + pHash->pPairs[slot].offVal;
}

void TLIBCSzHashRemoveAll(PTLIBSZHASH pHash)
{
    if (TAVO_BAD_ARG_QUIET(TAVO_NULL != pHash))
        return;
    for (int i = 0; i < pHash->nHash; ++i)
        pHash->pPairs[i].offKey = 0;
    pHash->nPair = 0;
    pHash->nFree = pHash->nSize;
    pHash->offNextFree = static_cast<uint32_t>(kHeader + kSlot * pHash->nHash);
}

int TLIBCSzHashEnumKey(const TLIBSZHASH *pHash, PTLIBSZLIST *ppList)
{
    if (TAVO_BAD_ARG_QUIET(TAVO_NULL != pHash))
        return -1;
    int n = 0;
    for (int i = 0; i < pHash->nHash; ++i) {
        if (!pHash->pPairs[i].offKey)
            continue;
        if (ppList && TLIBCSzListPush(ppList, key_of(pHash, i)) < 0)
            return -1;
        ++n;
    }
    return n;
}

}  // extern "C"
