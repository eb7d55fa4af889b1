// Leaving a Windows domain for a workgroup: the Samba configuration and
// the joined flag of the system information.
#include <cstring>
#include <string_view>

#include "accounts/internal/account_files.h"
#include "accounts/internal/smb_global.h"
#include "core/internal/api_guard.h"
#include "core/internal/named_lock_guard.h"
#include "core/internal/sz_container.h"
#include "tavo/conf.h"
#include "tavo/lock.h"
#include "tavo/log.h"
#include "tavo/user.h"

using namespace tavo;
using namespace tavo::accounts;

namespace {

// The guard is built with the combined lock word and the lock kind, and waits up to kLockWaitSec
// seconds.
constexpr uint32_t kSmbWriteLock = TLIB_LOCK_SMB | 0x6;  // exclusive, non-blocking
constexpr int kLockWaitSec = 10;
constexpr const char *kSmbKeyFormat = "\t%s=%s\n";

// Accepts a workgroup only when it is non-empty, is terminated inside the szWorkgroup field, and
// holds none of the characters that would break a line, a [section] header or a key=value pair of
// the configuration file; for example "WORK[1]" is refused at '['.
bool UsableWorkgroup(const char *sz)
{
    // strnlen stops at the field size, so a field with no terminator gives len equal to that size,
    // which the len < size test refuses.
    size_t len = strnlen(sz, sizeof(TAVOWINJOIN::szWorkgroup));
    return len > 0 && len < sizeof(TAVOWINJOIN::szWorkgroup) &&
           std::string_view(sz, len).find_first_of("\n\r[]=") == std::string_view::npos;
}

// Edits [global] under the exclusive Samba lock and writes the file only after every in-memory
// change succeeded; returns 0 only when both the write and the unlock succeeded.
int LeaveDomain(const char *szWorkgroup)
{
    NamedLockGuard lock(kSmbWriteLock, kLockWaitSec, TLIB_LOCK_SMB);
    if (!lock.Held()) {
        TAVO_SETERR(ERR_LOCK_FAILED);
        return -1;
    }
    SzHashPtr global = ReadSmbGlobal();
    if (!global)
        return -1;
    // Comment lines stay in the file on their own.
    if (!DropCommentKeys(global.get()))
        return -1;
    TLIBCSzHashRemoveKey(global.get(), "realm");
    TLIBCSzHashRemoveKey(global.get(), "password server");
    // SetValue takes the hash by address and may replace it, so WithAddress lets it update the
    // owning pointer; a failure here returns before the file is written.
    if (WithAddress(global, [](PTLIBSZHASH *pp) { return TLIBCSzHashSetValue(pp, "security", "user"); }) < 0 ||
        WithAddress(global, [&](PTLIBSZHASH *pp) { return TLIBCSzHashSetValue(pp, "workgroup", szWorkgroup); }) < 0)
        return -1;
    // The edited hash replaces the whole [global] section, each key written as a tab, the key,
    // '=', the value and a newline.
    if (TLIBCFileSetSection(kSmbConfFile, "global", nullptr, global.get(), kSmbKeyFormat) < 0)
        return -1;
    // Released explicitly so that an unlock failure is reported as -1 rather than passing
    // unnoticed.
    if (!lock.Release()) {
        TAVO_SETERR(ERR_UNLOCK_FAILED);
        return -1;
    }
    return 0;
}

}  // namespace

extern "C" int TAVOWinJoin1(const TAVOWINJOIN *pJoin)
{
    if (TAVO_BAD_ARG(TAVO_NULL != pJoin) || TAVO_BAD_ARG(UsableWorkgroup(pJoin->szWorkgroup)))
        return -1;
    // Only leaving a domain is handled; a request to join is refused after the arguments are
    // checked.
    if (pJoin->fDomain) {
        TAVO_SETERR(ERR_NOT_SUPPORT);
        return -1;
    }
    return CallNoThrow(-1, [&] { return LeaveDomain(pJoin->szWorkgroup); });
}

extern "C" int TAVOWinDomainJoinedSet(int fJoined)
{
    // Only the system-information flag changes; the Samba configuration is not touched.
    return TLIBCINFOSetKeyValue("domainjoined", fJoined ? "yes" : "no");
}
