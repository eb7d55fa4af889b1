// tavo-session: creates and ends login sessions of the web pages. Only
// root may run it: the login step of the web desktop and the tests call
// it after they have checked who the user is.
//
//   tavo-session create USER [LANG]   prints the session id and the JSON token
//   tavo-session remove ID            ends a session
//   tavo-session sweep                removes every ended session
#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <string>
#include <string_view>

#include "account_lookup.h"
#include "tavo/cgi/session_store.h"
#include "tavo/cgi/web_man.h"
#include "tavo/log.h"

namespace {

int Usage()
{
    std::fputs("usage: tavo-session create USER [LANG] | remove ID | sweep\n", stderr);
    return 2;
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc < 2)
        return Usage();
    std::string_view command = argv[1];
    if (geteuid() != 0) {
        std::fputs("tavo-session: only root may manage sessions\n", stderr);
        return 1;
    }
    tavo::cgi::SessionStore store;
    const std::time_t now = std::time(nullptr);
    try {
        if (command == "create" && (argc == 3 || argc == 4)) {
            std::string user = argv[2];
            std::string lang = argc == 4 ? argv[3] : "";
            if (!lang.empty() && !tavo::cgi::IsUILanguage(lang)) {
                std::fprintf(stderr, "tavo-session: unknown UI language %s\n", lang.c_str());
                return 1;
            }
            auto account = tavo::cgi::LookupAccount(user, now);
            if (!account || account->expired) {
                std::fprintf(stderr, "tavo-session: no usable account %s\n", user.c_str());
                return 1;
            }
            auto made = store.Create(account->name, lang, now);
            if (!made) {
                std::fputs("tavo-session: cannot create the session (see the system log)\n", stderr);
                return 1;
            }
            std::printf("%s\n%s\n", made->id.c_str(), made->token.c_str());
            return 0;
        }
        if (command == "remove" && argc == 3)
            return store.Remove(argv[2]) ? 0 : 1;
        if (command == "sweep" && argc == 2) {
            std::printf("%d\n", store.Sweep(now));
            return 0;
        }
    } catch (const std::exception &) {
        std::fputs("tavo-session: out of memory\n", stderr);
        return 1;
    }
    return Usage();
}
