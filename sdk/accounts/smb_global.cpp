// Reading the [global] section of smb.conf.
#include "accounts/internal/smb_global.h"

#include "accounts/internal/account_files.h"
#include "tavo/conf.h"

namespace tavo::accounts {

SzHashPtr ReadSmbGlobal()
{
    SzHashPtr global(TLIBCSzHashAlloc(1024));
    // Null when the hash cannot be allocated or the [global] section cannot be read.
    if (!global ||
        WithAddress(global, [](PTLIBSZHASH *pp) { return TLIBCFileGetSection(kSmbConfFile, "global", pp); }) < 0)
        return nullptr;
    return global;
}

}  // namespace tavo::accounts
