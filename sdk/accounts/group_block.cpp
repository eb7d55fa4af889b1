// The one-block group record.
#include <cstdlib>
#include <cstring>

#include "tavo/group.h"
#include "tavo/log.h"

extern "C" {

// Builds the record in one malloc: the struct, then cMem+1 member pointers, then every string. For
// name "staff" and members "ann","bo", cbText is 6+4+3=13, and the block is
// sizeof(TAVOGROUP)+3*sizeof(char*)+13 bytes.
int TAVOGroupAlloc2(const char *szName, int32_t nGid, const char *const *rgszMem, AUTH_TYPE authType,
                    PTAVOGROUP *ppGroup)
{
    if (TAVO_BAD_ARG(TAVO_NULL != szName) || TAVO_BAD_ARG(TAVO_NULL != ppGroup))
        return -1;
    size_t cMem = 0, cbText = std::strlen(szName) + 1;
    // A null rgszMem counts as an empty member list.
    for (const char *const *p = rgszMem; p && *p; ++p, ++cMem)
        cbText += std::strlen(*p) + 1;
    const size_t cbNeed = sizeof(TAVOGROUP) + (cMem + 1) * sizeof(char *) + cbText;
    auto *pGroup = static_cast<PTAVOGROUP>(std::malloc(cbNeed));
    if (!pGroup) {
        TAVO_SETERR(ERR_OUT_OF_MEMORY);
        return -1;
    }
    char *pBlock = reinterpret_cast<char *>(pGroup);
    pGroup->rgszMem = reinterpret_cast<char **>(pBlock + sizeof(TAVOGROUP));
    // Strings start right after the pointer array, including its null terminator slot.
    char *pNext = reinterpret_cast<char *>(pGroup->rgszMem + cMem + 1);
    auto place = [&](const char *sz) {
        size_t cb = std::strlen(sz) + 1;
        char *p = pNext;
        std::memcpy(p, sz, cb);
        pNext += cb;
        return p;
    };
    pGroup->szName = place(szName);
    for (size_t i = 0; i < cMem; ++i)
        pGroup->rgszMem[i] = place(rgszMem[i]);
    // The null entry ends the member list for readers that walk rgszMem.
    pGroup->rgszMem[cMem] = nullptr;
    pGroup->nGid = nGid;
    pGroup->authType = authType;
    pGroup->nAlloc = cbNeed;
    *ppGroup = pGroup;
    return 0;
}

void TAVOGroupFree(PTAVOGROUP pGroup)
{
    // The strings and the pointer array live in the same block, so this one free releases the
    // whole record.
    std::free(pGroup);
}

}  // extern "C"
