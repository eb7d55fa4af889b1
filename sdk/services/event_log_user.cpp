// The acting user of a recorded event.
#include <unistd.h>

#include <cstdlib>

#include "core/internal/err_state.h"
#include "core/internal/utf8_prefix.h"
#include "services/internal/event_log.h"
#include "tavo/user.h"

namespace tavo {

namespace {

// The name of the account with this uid in the user database, empty when
// there is none.
std::string AccountNameOfUid(uid_t uid)
{
    // uid 0 is root's. Asking the cache for it would make the event-log
    // tool, which reports a cache that cannot be built, depend on that
    // very cache.
    if (uid == 0)
        return "root";
    // A failed lookup is no failure of the recording.
    ErrStateKeeper keep;
    PTAVOUSER pUser = nullptr;
    std::string name = TAVOUserGetByUid(static_cast<uint32_t>(uid), &pUser) == 0 ? pUser->szName : "";
    TAVOUserFree(pUser);
    return name;
}

}  // namespace

std::string EventLogUserName()
{
    const char *szEnv = std::getenv("USERNAME");
    std::string name = szEnv ? std::string(szEnv) : AccountNameOfUid(geteuid());
    if (name == "root")
        name = "SYSTEM";
    return std::string(Utf8Prefix(name, kEventUserMax));
}

}  // namespace tavo
