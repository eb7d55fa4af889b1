// Lines of the time daemon's configuration, found by a text they contain.
#include <syslog.h>

#include <string_view>

#include "tavo/conf.h"
#include "tavo/fileutil.h"
#include "tavo/log.h"
#include "tavo/timeconf.h"

// With szLine null, deletes the line matched by szKey from ntp.conf. Otherwise it replaces that
// line, or adds szLine when no line matched. It returns 0 on success and -1 after logging the
// error.
extern "C" int TAVOTimeUpdateConf(const char *szKey, const char *szLine)
{
    // A line break in szLine is refused, so each call writes exactly one line.
    if (!szKey || !*szKey || (szLine && std::string_view(szLine).find_first_of("\r\n") != std::string_view::npos)) {
        TAVO_SETERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    if (!szLine) {
        // Nothing to delete in a file that is not there.
        if (!TLIBCFileExist(TAVO_NTP_CONF))
            return 0;
        if (TLIBCFileSetLine(TAVO_NTP_CONF, szKey, nullptr, 0) < 0) {
            syslog(LOG_ERR, "%s (%d) Failed to remove line in ntp.conf (0x%x)", TAVO_LOG_UNIT, __LINE__,
                   static_cast<unsigned>(TLIBCErrGet()));
            return -1;
        }
        return 0;
    }
    int set = TLIBCFileSetLine(TAVO_NTP_CONF, szKey, szLine, 0);
    if (set < 0) {
        syslog(LOG_ERR, "%s (%d) Failed to set line in ntp.conf (0x%x)", TAVO_LOG_UNIT, __LINE__,
               static_cast<unsigned>(TLIBCErrGet()));
        return -1;
    }
    // A result of 0 means no existing line matched szKey, so szLine is added instead of replaced.
    if (set == 0 && TLIBCFileAddLine(TAVO_NTP_CONF, nullptr, szLine, TLIB_MATCH_AFTER) < 0) {
        syslog(LOG_ERR, "%s (%d) Failed to add line in ntp.conf (0x%x)", TAVO_LOG_UNIT, __LINE__,
               static_cast<unsigned>(TLIBCErrGet()));
        return -1;
    }
    return 0;
}
