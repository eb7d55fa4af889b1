// postvane-login: the web server runs it once per login, logout or
// session request of the mail administration pages.
#include <syslog.h>

#include "login_handler.h"

int main()
{
    openlog("postvane-login", 0, LOG_AUTHPRIV);
    postvane::login::LoginHandler handler;
    handler.Process();
    return 0;
}
