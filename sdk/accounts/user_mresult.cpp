// The multi-result record of batch stores: one result code per item and
// whether a plug-in stage failed.
#include <cstdlib>
#include <cstring>

#include "tavo/log.h"
#include "tavo/user.h"

namespace {

// A fresh record has this size, which is what SizeFor gives for 16 items, so batches of up to 16
// need no reallocation in TAVOMResultPrepare.
constexpr size_t kNewSize = 80;

// Bytes a record needs for n result codes: 16 plus 4 per item, so 3 items need 28 bytes.
size_t SizeFor(uint32_t n)
{
    return 16 + 4 * static_cast<size_t>(n);
}

}  // namespace

extern "C" {

PTAVOMRESULT TAVOMResultAlloc(void)
{
    // calloc zeroes the block, so a new record starts with no items and no plug-in failure.
    auto *p = static_cast<PTAVOMRESULT>(std::calloc(1, kNewSize));
    if (!p) {
        TAVO_SETERR(ERR_OUT_OF_MEMORY);
        return nullptr;
    }
    p->cbAlloc = kNewSize;
    return p;
}

void TAVOMResultFree(PTAVOMRESULT pMResult)
{
    std::free(pMResult);
}

int TAVOMResultPrepare(PTAVOMRESULT *ppMResult, uint32_t n, TAVOERR errStart)
{
    // The limit on n keeps SizeFor(n) within a uint32_t, as the size is stored in cbAlloc.
    if (TAVO_BAD_ARG(TAVO_NULL != ppMResult) || TAVO_BAD_ARG(TAVO_NULL != *ppMResult) ||
        TAVO_BAD_ARG(n <= (UINT32_MAX - 16) / 4))
        return -1;
    PTAVOMRESULT pMResult = *ppMResult;
    if (pMResult->cbAlloc < SizeFor(n)) {
        // realloc may move the record, so the caller's pointer is updated. On failure the old
        // record stays with the caller unchanged.
        auto *p = static_cast<PTAVOMRESULT>(std::realloc(pMResult, SizeFor(n)));
        if (!p) {
            TAVO_SETERR(ERR_OUT_OF_MEMORY);
            return -1;
        }
        pMResult = p;
        pMResult->cbAlloc = static_cast<uint32_t>(SizeFor(n));
        *ppMResult = pMResult;
    }
    pMResult->nItems = n;
    pMResult->fPluginFail = 0;
    // Every item starts at errStart, so an item the caller never sets keeps that code.
    for (uint32_t i = 0; i < n; ++i)
        pMResult->rgErr[i] = errStart;
    return 0;
}

int TAVOMResultSet(PTAVOMRESULT pMResult, uint32_t idx, TAVOERR err)
{
    if (TAVO_BAD_ARG(TAVO_NULL != pMResult) || TAVO_BAD_ARG(idx < pMResult->nItems))
        return -1;
    pMResult->rgErr[idx] = err;
    return 0;
}

int TAVOMResultIsSuccess(const TAVOMRESULT *pMResult)
{
    // A missing or empty record counts as failure. Otherwise the result is 1 only when every item
    // holds ERR_SUCCESS.
    if (!pMResult || pMResult->nItems == 0)
        return 0;
    for (uint32_t i = 0; i < pMResult->nItems; ++i)
        if (pMResult->rgErr[i] != ERR_SUCCESS)
            return 0;
    return 1;
}

int TAVOMResultIsPluginSuccess(const TAVOMRESULT *pMResult)
{
    // Only a record whose flag equals exactly 1 reports failure. A null record reports success.
    return pMResult && pMResult->fPluginFail == 1 ? 0 : 1;
}

}  // extern "C"
