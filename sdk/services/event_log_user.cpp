// The acting user of a recorded event.
#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

#include "core/internal/utf8_prefix.h"
#include "services/internal/event_log.h"

namespace tavo {

namespace {

// The name of the account with this uid, empty when there is none.
// Asks the name service directly for now; moves to the SDK's user
// database (TAVOUserGet...) once that is in place.
std::string AccountNameOfUid(uid_t uid)
{
    long cb = sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buf(cb > 0 ? static_cast<size_t>(cb) : 1024);
    for (;;) {
        struct passwd pw;
        struct passwd *found = nullptr;
        int err = getpwuid_r(uid, &pw, buf.data(), buf.size(), &found);
        if (err == ERANGE && buf.size() < (1u << 20)) {
            buf.resize(buf.size() * 2);
            continue;
        }
        return err == 0 && found && found->pw_name ? found->pw_name : "";
    }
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
