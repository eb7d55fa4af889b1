// String lists kept as single records, under their upper-cased names.
#include "tavo/bdb.h"

#include <cstdlib>
#include <string>

#include "core/internal/api_guard.h"
#include "core/internal/bdb_library.h"
#include "core/internal/malloc_ptr.h"
#include "core/internal/sz_container.h"
#include "tavo/log.h"
#include "tavo/unicode.h"

namespace {

// "#" (when fHash is 1) and the upper-cased name, with its NUL. Empty on
// failure, with the error state set.
std::string ListKey(const char *szName, int fHash)
{
    // The first call with no buffer only measures the upper-cased length in bytes, without the
    // NUL. Example: "abc" with fHash 1 becomes the 5-byte key "#ABC\0".
    int len = TLIBCUnicodeUTF8StrUpper(szName, nullptr, 0);
    if (len < 0)
        return {};
    std::string key(fHash == 1 ? "#" : "");
    size_t offName = key.size();
    // Room for len bytes plus the NUL that the upper-casing writes.
    key.resize(offName + static_cast<size_t>(len) + 1);
    // A different length on the second pass counts as failure.
    if (TLIBCUnicodeUTF8StrUpper(szName, key.data() + offName, len + 1) != len)
        return {};
    return key;  // the NUL written by the upper-casing is part of the key
}

}  // namespace

extern "C" {

int TLIBCListDBSet1(PTAVOBDB pDb, const char *szName, const TLIBSZLIST *pList, int fHash)
{
    if (TAVO_BAD_ARG(TAVO_NULL != pDb) || TAVO_BAD_ARG(TAVO_NULL != szName) ||
        TAVO_BAD_ARG(TAVO_NULL != pList))
        return -1;
    return tavo::CallNoThrow(-1, [&] {
        std::string key = ListKey(szName, fHash);
        if (key.empty()) {
            TAVO_LOGERR("upper-casing [%s] failed. tavoerr=0x%04X", szName, TLIBCErrGet());
            return -1;
        }
        // The packed buffer is freed on return. The stored length is pList->nSize, the same size
        // given to the packer.
        tavo::SzListPtr packed(TLIBCListDBPack(pList, pList->nSize));
        if (!packed)
            return -1;
        return TLIBCBdbSet(pDb, key.data(), key.size(), packed.get(),
                           static_cast<size_t>(pList->nSize));
    });
}

// Uses the "#" prefix. Lists written with fHash 0 can only be read back through TLIBCListDBGet1
// with fHash 0.
int TLIBCListDBSet(PTAVOBDB pDb, const char *szName, const TLIBSZLIST *pList)
{
    return TLIBCListDBSet1(pDb, szName, pList, 1);
}

PTLIBSZLIST TLIBCListDBGet1(PTAVOBDB pDb, const char *szName, int fHash)
{
    if (TAVO_BAD_ARG(TAVO_NULL != pDb) || TAVO_BAD_ARG(TAVO_NULL != szName))
        return nullptr;
    return tavo::CallNoThrow<PTLIBSZLIST>(nullptr, [&]() -> PTLIBSZLIST {
        std::string key = ListKey(szName, fHash);
        if (key.empty()) {
            TAVO_LOGERR("upper-casing [%s] failed. tavoerr=0x%04X", szName, TLIBCErrGet());
            return nullptr;
        }
        void *pBuf = nullptr;
        size_t cbBuf = 0;
        int r = TLIBCBdbGet(pDb, key.data(), key.size(), &pBuf, &cbBuf);
        tavo::MallocPtr<void> buf(pBuf);
        if (r != 0)
            return nullptr;
        // The byte count is narrowed to int for the unpacker.
        return TLIBCListDBUnpack(static_cast<const TAVOPACKEDLIST *>(buf.get()),
                                 static_cast<int>(cbBuf));
    });
}

PTLIBSZLIST TLIBCListDBGet(PTAVOBDB pDb, const char *szName)
{
    return TLIBCListDBGet1(pDb, szName, 1);
}

}  // extern "C"
