// Listing the shares of given kinds.
#include <cerrno>
#include <string_view>

#include "accounts/internal/share_db.h"
#include "core/internal/api_guard.h"

using namespace tavo;
using namespace tavo::accounts;

namespace {

// These are the only mask bits accepted; a mask with any other bit set, or a mask of zero or less,
// is rejected.
constexpr int kEnumMaskAll = TAVO_SHARE_ENUM_ALL | TAVO_SHARE_ENUM_ENCRYPT_ENC | TAVO_SHARE_ENUM_ENCRYPT_DEC;

// The kind bits a share answers to.
int KindsOf(const TAVOSHARE &share)
{
    const std::string_view path = share.szPath;
    const int32_t state = EncryptionState(share.status);
    int kinds = 0;
    // The path prefix picks one location kind. An encrypted share outside /volumeUSB and
    // /volumeSATA gets no location kind, only its encryption kind. An unencrypted "/volume1/docs"
    // is LOCAL.
    if (path.starts_with("/volumeUSB"))
        kinds |= TAVO_SHARE_ENUM_USB;
    else if (path.starts_with("/volumeSATA"))
        kinds |= TAVO_SHARE_ENUM_SATA;
    else if (!IsEncrypted(share.status))
        kinds |= TAVO_SHARE_ENUM_LOCAL;
    if (state == SHARE_STATUS_ENC)
        kinds |= TAVO_SHARE_ENUM_ENCRYPT_ENC;
    if (state == SHARE_STATUS_DEC)
        kinds |= TAVO_SHARE_ENUM_ENCRYPT_DEC;
    return kinds;
}

}  // namespace

extern "C" int TAVOShareEnum(PTLIBSZLIST *ppList, int mask)
{
    // *ppList must already be an allocated list; names are appended to it.
    if (TAVO_BAD_ARG(TAVO_NULL != ppList) || TAVO_BAD_ARG(TAVO_NULL != *ppList) ||
        TAVO_BAD_ARG(0 < mask && 0 == (mask & ~kEnumMaskAll)))
        return -1;
    return CallNoThrow(-1, [&] {
        int count = 0;
        bool ok = ReadShareCache([&](PTAVOBDB pDb) {
            bool failed = false;
            int r = WalkShares(pDb, [&](const TAVOSHARE &share) {
                if (!(KindsOf(share) & mask))
                    return true;
                if (TLIBCSzListPush(ppList, share.szName) < 0) {
                    TAVO_LOGERR("TLIBCSzListPush error. errno=%d/%m", errno);
                    failed = true;
                    return false;
                }
                ++count;
                return true;
            });
            return r == 0 && !failed;
        });
        // The count is the number of names added by this call, not the list's total. On failure -1
        // is returned, and names pushed before the failure stay in *ppList.
        return ok ? count : -1;
    });
}
