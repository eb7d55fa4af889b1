// Free ids for new or renewed accounts.
#ifndef TAVO_ACCOUNTS_INTERNAL_ID_ASSIGN_H
#define TAVO_ACCOUNTS_INTERNAL_ID_ASSIGN_H

#include <cstdint>

#include "tavo/user.h"

namespace tavo::accounts {

// A gid between kGidFirst and kGidLast after "#CURRENT_GID", wrapping;
// false with ERR_TOO_MANY_GROUPS when all are taken.
bool FreeGroupId(PTAVOGROUPDB pGroupDb, int32_t *pGid);

}  // namespace tavo::accounts

#endif
