// The network-service manager: applying changed settings to the network
// services. Only what the auto-block rule needs is known: the FTP
// server's reload.
#include "tavo/netservice.h"

#include <sys/file.h>

#include "core/internal/named_lock_guard.h"
#include "tavo/conf.h"
#include "tavo/lock.h"
#include "tavo/log.h"
#include "tavo/proc.h"

namespace {

constexpr int kManagerLockSeconds = 5;
constexpr int kInfoLockSeconds = 10;

// "runftpd" is "yes"; a lock that cannot be had counts as not running.
bool FtpRunning()
{
    tavo::NamedLockGuard info(TLIB_LOCK_TAVOINFO | LOCK_SH | LOCK_NB, kInfoLockSeconds, TLIB_LOCK_TAVOINFO);
    return info.Held() && TLIBCFileCheckKeyValue(TAVO_INFO_CONF, "runftpd", "yes", 0) == 1;
}

}  // namespace

extern "C" int TLIBNetService(uint32_t services, int action)
{
    if (services != TLIB_NETSERVICE_FTP || action != TLIB_NETSERVICE_RELOAD) {
        TAVO_SETERR(ERR_NOT_SUPPORT);
        return -1;
    }
    tavo::NamedLockGuard manager(TLIB_LOCK_SRVMGR | LOCK_EX | LOCK_NB, kManagerLockSeconds, TLIB_LOCK_SRVMGR);
    if (!manager.Held()) {
        TAVO_FLASHLOG("lock failed");
        return -1;
    }
    // The daemon rereads its settings on SIGHUP; none running is no failure.
    if (FtpRunning())
        TLIBCProcExec("/usr/bin/killall", "-HUP", "ftpd", nullptr);
    return 0;
}
