// The FTP server's own address blocks moved into the auto-block service.
#include "core/internal/named_lock_guard.h"
#include "core/internal/sz_container.h"
#include "migration/steps.h"
#include "tavo/sdk.h"

#undef TAVO_LOG_UNIT
#define TAVO_LOG_UNIT "updater_lib"

namespace {

// The daemon whose rules of hosts.deny are the FTP server's blocks.
constexpr const char *kFtpDaemon = "ftpd";
// Key of tavoinfo.conf; when it is "yes", the FTP server's automatic-blocking rule is carried over
// to the auto-block service. Once at least one address is listed, the key is removed whatever its
// value.
constexpr const char *kFtpAutoDenyKey = "ftpipautodeny";
constexpr int kListSlots = 512;
// The rule the FTP server's automatic blocking had.
constexpr TAVOAUTOBLOCK kFtpAutoDenyRule = {5, 10, 0};
constexpr uint32_t kInfoWriteLock = TLIB_LOCK_TAVOINFO | 0x6;
constexpr int kInfoLockWaitSec = 5;

}  // namespace

// Returns 0 at once when the FTP daemon lists no blocked address, and then leaves the
// ftpipautodeny key in place. Otherwise the steps run in order: rule, key removal, address adds,
// FTP list delete. A failed rule set or key removal is only logged and does not change the result;
// only the enumeration, an add or the final delete make it -1.
int AutoBlockConvertFTPBlockIP(void)
{
    int err = -1;
    [&] {
        tavo::SzListPtr list(TLIBCSzListAlloc(kListSlots));
        if (!list) {
            TAVO_LOGERR("Out of memory!!");
            return;
        }
        // The enumeration gets the address of the list pointer rather than the list; a negative
        // count is a failure.
        int count = tavo::WithAddress(list, [](PTLIBSZLIST *pp) { return ConnSecurityDenyIPEnum(kFtpDaemon, pp); });
        if (count < 0) {
            TAVO_LOGERR("Failed to get FTP blocked ip list.");
            return;
        }
        if (count == 0) {
            err = 0;
            return;
        }
        if (TLIBCFileCheckKeyValue(TAVO_INFO_CONF, kFtpAutoDenyKey, "yes", 0) == 1 &&
            TAVOAutoBlockConfSet(&kFtpAutoDenyRule) != 0)
            TAVO_LOGERR("Failed to set autoblock config.");
        {
            tavo::NamedLockGuard lock(kInfoWriteLock, kInfoLockWaitSec, TLIB_LOCK_TAVOINFO);
            if (!lock.Held() || TLIBCFileRemoveKey(TAVO_INFO_CONF, kFtpAutoDenyKey) < 0)
                TAVO_LOGERR("Failed to remove %s, tavoerr=[0x%04X]", kFtpAutoDenyKey, TLIBCErrGet());
        }
        bool allAdded = true;
        for (int i = 0; i < list->nItem; ++i) {
            const char *szIP = TLIBCSzListGet(list.get(), i);
            if (TAVOAutoBlockIPAdd(szIP) != 0) {
                TAVO_LOGERR("TAVOAutoBlockIPAdd() failed!! szIP=[%s], tavoerr=[0x%04X]", szIP, TLIBCErrGet());
                allAdded = false;
            }
        }
        // The FTP server's own list goes only once every address is
        // blocked by the auto-block list instead.
        if (!allAdded)
            return;
        // Reached only when every add succeeded, so no address is left unblocked in both lists.
        if (ConnSecurityDenyIPDelete(kFtpDaemon, list.get()) < 0) {
            TAVO_LOGERR("Failed to delete FTP blocked hosts. tavoerr=[0x%04X]", TLIBCErrGet());
            return;
        }
        err = 0;
    }();
    TAVO_LOGERR("%s, err: %d", __func__, err);
    return err;
}

// Converts the FTP server's blocks; -1 when the conversion fails.
int UpdateConvertFTPBlockIP(void)
{
    int err = 0;
    if (AutoBlockConvertFTPBlockIP() < 0) {
        TAVO_LOGERR("Failed to convert FTP block IP of Autoblock");
        err = -1;
    }
    TAVO_LOGERR("%s, err: %d", __func__, err);
    return err;
}
