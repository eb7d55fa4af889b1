// Unpacking a list read from a database record: whatever the bytes, the
// unpacked list can be read whole, grown and packed again.
#include <cstdlib>
#include <cstring>
#include <vector>

#include "tavo/list.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > (1u << 20))
        return 0;
    // A record's bytes, aligned as a block from the database is.
    std::vector<uint64_t> block((size + 7) / 8 + 1);
    std::memcpy(block.data(), data, size);
    PTLIBSZLIST pList = TLIBCListDBUnpack(reinterpret_cast<const TAVOPACKEDLIST *>(block.data()),
                                          static_cast<int>(size));
    if (!pList)
        return 0;
    size_t total = 0;
    for (int i = 0; i < pList->nItem; ++i) {
        const char *sz = TLIBCSzListGet(pList, i);
        if (!sz)
            std::abort();
        total += std::strlen(sz);
    }
    TLIBCSzListPush(&pList, "one more");
    PTAVOPACKEDLIST pPacked = TLIBCListDBPack(pList, pList->nSize);
    if (pPacked) {
        PTLIBSZLIST pAgain = TLIBCListDBUnpack(pPacked, pPacked->nSize);
        if (!pAgain || pAgain->nItem != pList->nItem)
            std::abort();
        TLIBCSzListFree(pAgain);
        free(pPacked);
    }
    TLIBCSzListFree(pList);
    return static_cast<int>(total & 0);
}
