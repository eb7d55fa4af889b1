// Adding a blocked address to the auto-block deny list.
#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <climits>
#include <cstring>
#include <ctime>
#include <string>
#include <string_view>

#include "core/internal/api_guard.h"
#include "core/internal/file_rewrite.h"
#include "core/internal/unique_handles.h"
#include "services/internal/autoblock_list.h"
#include "tavo/autoblock.h"
#include "tavo/conf.h"
#include "tavo/eventlog.h"
#include "tavo/log.h"
#include "tavo/notify.h"
#include "tavo/str.h"

using namespace tavo;

namespace {

// Rewrites the list without expired records and other records of ip, with
// ip blocked at `now` at its end. False (recorded) on failure, the list
// untouched; *pfListed tells whether ip was blocked before.
bool RewriteDenyList(const TAVOAUTOBLOCK &rule, std::string_view ip, time_t now, bool *pfListed)
{
    // Created when missing, so that concurrent writers meet at its lock,
    // which closing releases.
    UniqueFd list(TAVOAutoBlockFileOpen(TAVO_AUTOBLOCK_DENY_FILE, O_RDWR | O_CREAT, LOCK_EX | LOCK_NB));
    if (!list) {
        TAVO_LOGERR("Fail to open [%s], errno=[%d/%m]", TAVO_AUTOBLOCK_DENY_FILE, errno);
        return false;
    }
    // The temporary file is private to this call (a unique name) and takes
    // the list's owner and mode before it replaces it.
    FileRewrite rw(TAVO_AUTOBLOCK_DENY_FILE);
    if (!rw.Open() || !rw.Begin()) {
        TAVO_LOGERR("Fail to open [%s.XXXXXX], errno=[%d/%m]", TAVO_AUTOBLOCK_DENY_FILE, errno);
        return false;
    }
    bool fListed = false;
    bool ok = DenyListWalk(list.Get(), rule.expireDay, now, [&](const unsigned char *rec) {
        if (DenyRecordIP(rec) == ip) {
            fListed = true;
            return true;
        }
        return rw.Write({reinterpret_cast<const char *>(rec), TAVO_AUTOBLOCK_RECORD_SIZE});
    });
    if (!ok) {
        TAVO_LOGERR("AutoBlockIMmapProcess() failed, tavoerr=[0x%04X]", TLIBCErrGet());
        return false;
    }
    DenyRecord added = DenyRecordMake(static_cast<uint32_t>(now), ip);
    if (!rw.Write({reinterpret_cast<const char *>(added.data()), added.size()}) || !rw.Commit())
        return false;
    *pfListed = fListed;
    return true;
}

// The block time as ctime() writes it, without the newline.
std::string BlockTimeText(time_t t)
{
    char buf[64] = "";
    if (!ctime_r(&t, buf) || TLIBCStrTrimSpace(buf, nullptr) < 0) {
        TAVO_LOGERR("TLIBCStrTrimSpace() failed! szInput[%s], tavoerr=[0x%04X]", buf, TLIBCErrGet());
        return "00:00:00";
    }
    return buf;
}

// The event and the "AutoBlockAdd" notification of a new block; their
// failures are logged, the block stands.
void AnnounceBlock(const TAVOAUTOBLOCK &rule, const char *szIP, time_t now)
{
    const std::string when = std::to_string(static_cast<long long>(now));
    TAVOLogSet1(TAVOLOG_CLASS_SYS, TAVOLOG_LEVEL_WARN, TAVO_AUTOBLOCK_EVENT_ADD, szIP, when.c_str(), "", "");

    char szHost[HOST_NAME_MAX + 1] = "";
    if (gethostname(szHost, sizeof(szHost)) != 0) {
        TAVO_LOGERR("Fail to get host name, errno=[%d/%m]", errno);
        TAVO_SETERR(ERR_SYS_UNKNOWN);
        return;
    }
    szHost[sizeof(szHost) - 1] = '\0';
    const std::string blockTime = BlockTimeText(now);
    const std::string attempts = std::to_string(rule.attempts);
    const std::string attemptMin = std::to_string(rule.attemptMin);
    const TAVONOTIFYVALUE values[] = {
        {"%HOSTNAME%", szHost},
        {"%AUTOBLOCK_TIME%", blockTime.c_str()},
        {"%CLIENT_IP%", szIP},
        {"%AUTOBLOCK_ATTEMPTS%", attempts.c_str()},
        {"%AUTOBLOCK_ATTEMPT_MIN%", attemptMin.c_str()},
    };
    TAVONotifySend("AutoBlockAdd", values, static_cast<int>(sizeof(values) / sizeof(values[0])));
}

}  // namespace

extern "C" int TAVOAutoBlockIPAdd(const char *szIP)
{
    // An address that does not fit the record's field is refused, never cut.
    if (TAVO_BAD_ARG(TAVO_NULL != szIP) ||
        TAVO_BAD_ARG(0 < strlen(szIP) && strlen(szIP) < TAVO_AUTOBLOCK_IP_SIZE))
        return -1;
    return CallNoThrow(-1, [&] {
        const time_t now = time(nullptr);
        TAVOAUTOBLOCK rule{};
        if (TAVOAutoBlockConfGet(&rule) < 0) {
            TAVO_LOGERR("Fail to get original auto block configuration from %s, tavoerr=[0x%04X]",
                        TAVO_INFO_CONF, TLIBCErrGet());
            return -1;
        }
        bool fListed = false;
        if (!RewriteDenyList(rule, szIP, now, &fListed))
            return -1;
        // After the list is in place and unlocked: a slow notifier never
        // holds up the login services.
        if (!fListed)
            AnnounceBlock(rule, szIP, now);
        return 0;
    });
}
