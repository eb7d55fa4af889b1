// The [global] section of the file server's configuration, which the
// domain settings live in.
#ifndef TAVO_ACCOUNTS_INTERNAL_SMB_GLOBAL_H
#define TAVO_ACCOUNTS_INTERNAL_SMB_GLOBAL_H

#include "core/internal/sz_container.h"

namespace tavo::accounts {

// The section's keys, or null with the error state set. Callers that
// write the section back hold the file server's write lock around both.
SzHashPtr ReadSmbGlobal();

}  // namespace tavo::accounts

#endif
