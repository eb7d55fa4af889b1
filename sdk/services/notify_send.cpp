// Handing a notification to the notification program.
#include "tavo/notify.h"

#include <string>
#include <vector>

#include "core/internal/api_guard.h"
#include "tavo/log.h"
#include "tavo/proc.h"

// Runs the notification program with the event, then one tag argument and one value argument per
// entry. It returns 0 only when the program exits with status 0.
extern "C" int TAVONotifySend(const char *szEvent, const TAVONOTIFYVALUE *rgValue, int cValue)
{
    if (TAVO_BAD_ARG(TAVO_NULL != szEvent) || TAVO_BAD_ARG(0 <= cValue) ||
        TAVO_BAD_ARG(0 == cValue || TAVO_NULL != rgValue))
        return -1;
    return tavo::CallNoThrow(-1, [&] {
        std::vector<std::string> args{TAVO_NOTIFY_PROGRAM, szEvent};
        for (int i = 0; i < cValue; ++i) {
            // A null tag fails the whole call before the program runs. A null value is passed as
            // an empty argument, so tags and values stay paired.
            if (!rgValue[i].szTag) {
                TAVO_SETERR(ERR_BAD_PARAMETERS);
                return -1;
            }
            args.emplace_back(rgValue[i].szTag);
            args.emplace_back(rgValue[i].szValue ? rgValue[i].szValue : "");
        }
        // argv points into the strings held by args, so args must stay unchanged until the exec
        // below. The final null ends the list.
        std::vector<char *> argv;
        for (auto &arg : args)
            argv.push_back(arg.data());
        argv.push_back(nullptr);
        int status = TLIBCProcExecv(TAVO_NOTIFY_PROGRAM, argv.data(), 1);
        if (status != 0) {
            TAVO_LOGERR("Failed to send notification [%s], status=%d", szEvent, status);
            TAVO_SETERR(ERR_OP_FAILURE);
            return -1;
        }
        return 0;
    });
}
