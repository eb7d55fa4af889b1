// After the flash: the system archive and the packages move from the
// update folder onto the data volume, where the next start unpacks them;
// the partition backups go at the end of every run.
#include <unistd.h>

#include <cstdio>
#include <initializer_list>

#include "tavo/sdk.h"
#include "updater.h"

#undef TAVO_LOG_UNIT
#define TAVO_LOG_UNIT "updater"

namespace {

bool Exists(const char *szPath)
{
    return access(szPath, F_OK) == 0;
}

// mv of a package item onto the volume. "--": a volume given as an option
// is never taken for one of mv's options.
int MoveOntoVolume(const char *szCmd, const char *szFrom, const char *szTo)
{
    const char *argv[] = {"/bin/mv", "-f", "--", szFrom, szTo, nullptr};
    return UPDTExecute(szCmd, argv);
}

}  // namespace

int UPDTMoveUpgradeFiles(const char *szUpdateDir, const char *szVolume, const UPDT_PATCH_VERSION *pPatch)
{
    if (!szUpdateDir || !szVolume || !pPatch) {
        UPDTCleanUpgradeFiles();
        return -1;
    }
    char szFrom[4096], szTo[4096], szCmd[4096];
    snprintf(szFrom, sizeof(szFrom), "%s/hda1.tgz", szUpdateDir);
    if (Exists(szFrom)) {
        TAVO_LOGERR("Move hda1.tgz to TavoUpgrade.tar.gz");
        snprintf(szTo, sizeof(szTo), "%s/TavoUpgrade.tar.gz", szVolume);
        snprintf(szCmd, sizeof(szCmd), "/bin/mv -f %s/hda1.tgz %s/TavoUpgrade.tar.gz", szUpdateDir,
                 szVolume);
        if (MoveOntoVolume(szCmd, szFrom, szTo) < 0) {
            TAVO_LOGERR("UPDTExecute(%s) fail.", szCmd);
            UPDTCleanUpgradeFiles();
            return -1;
        }
    }
    UPDTProgressSet('C', 70);

    snprintf(szFrom, sizeof(szFrom), "%s/packages", szUpdateDir);
    if (Exists(szFrom)) {
        snprintf(szTo, sizeof(szTo), "%s/TavoUpgradePackages", szVolume);
        snprintf(szCmd, sizeof(szCmd), "/bin/mv -f %s/packages %s/TavoUpgradePackages", szUpdateDir,
                 szVolume);
        if (MoveOntoVolume(szCmd, szFrom, szTo) < 0)
            TAVO_LOGERR("mv packages to %s/TavoUpgradePackages fail.", szVolume);
    }
    return 0;
}

void UPDTCleanUpgradeFiles(void)
{
    char szPath[4096];
    for (const char *name : {"TavoUpgrade.tar", "TavoUpgrade.tar.gz"}) {
        snprintf(szPath, sizeof(szPath), "%s/%s", gszVolume, name);
        if (Exists(szPath) && unlink(szPath) != 0)
            TAVO_LOGERR("unlink %s fail [%m]", szPath);
    }
    snprintf(szPath, sizeof(szPath), "%s/TavoUpgradePackages", gszVolume);
    if (Exists(szPath) && TLIBCProcExec("/bin/rm", "-rf", "--", szPath, nullptr) != 0)
        TAVO_LOGERR("remove %s fail [%m]", szPath);
}

void UPDTRemoveBackup(void)
{
    // The journal goes first: a journal must never outlive the saved
    // partitions it points the next run to.
    UPDTJournalRemove();
    char szPath[4096];
    snprintf(szPath, sizeof(szPath), "%s/%s", gszUpdateDir, UPDT_BACKUP_FOLDER);
    int ret = TLIBCProcExec("/bin/rm", "-rf", szPath, nullptr);
    if (ret != 0)
        TAVO_LOGERR("fail to remove %s [%d]", szPath, ret);
}
