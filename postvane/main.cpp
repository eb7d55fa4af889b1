// postvane: the web server runs it once per request of the mail server's
// administration pages.
#include <syslog.h>

#include <exception>

#include "postvane_handler.h"

int main()
{
    openlog("postvane", 0, LOG_USER);
    try {
        PostvaneHandler handler(nullptr);
        handler.Process();
    } catch (const std::exception &) {
        // Process answers its own failures; only building the handler
        // can get here, and there is nobody to answer.
        TAVO_LOGERR("out of memory");
    }
    return 0;
}
