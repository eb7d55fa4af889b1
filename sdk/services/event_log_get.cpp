// Where the log file of a kind is.
#include <cstdio>

#include "services/internal/event_log.h"
#include "tavo/conf.h"
#include "tavo/eventlog.h"
#include "tavo/log.h"

#undef TAVO_LOG_UNIT
#define TAVO_LOG_UNIT "log_get1"

// Writes the log file of the kind into szBuf: the configured value when the lookup returns above
// zero, else the kind's default.
extern "C" int TAVOLogGet1(int logClass, char *szBuf, int cbBuf)
{
    if (TAVO_BAD_ARG_QUIET(szBuf && cbBuf > 0))
        return -1;
    const tavo::EventLogKind *kind = tavo::EventLogKindFind(logClass);
    if (!kind) {
        TAVO_SETERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    if (TLIBCFileGetKeyValue(TAVO_EVENTLOG_CONF, kind->szFileKey, szBuf, cbBuf, 0) > 0)
        return 0;
    // snprintf keeps at most cbBuf - 1 bytes of the default and always terminates it.
    std::snprintf(szBuf, static_cast<size_t>(cbBuf), "%s", kind->szDefaultFile);
    return 0;
}
