// Backup steps of the configuration migration: the old USB backup turned
// into a local backup set, share lists of backup sets turned into folder
// lists, network backup server names, the mark that has the backup engine
// convert its data, and the schedules of share synchronisation.
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "core/internal/named_lock_guard.h"
#include "core/internal/sz_container.h"
#include "migration/err_text.h"
#include "migration/steps.h"
#include "tavo/sdk.h"
#include "updater.h"

#undef TAVO_LOG_UNIT
// Log lines written by this file carry this unit name; the undef first drops any unit an included
// header already set.
#define TAVO_LOG_UNIT "updater_lib"

namespace {

// Each key of a rewritten section is written as a tab, the key, "=", the quoted value and a line
// end, e.g. bkp_folders="/a:/b".
constexpr const char *kBkpLineFormat = "\t%s=\"%s\"\n";
constexpr const char *kBkpSharesKey = "bkp_shares";
constexpr const char *kBkpFoldersKey = "bkp_folders";
// Size of the folder-list buffers, terminator included, so a converted list may hold at most 4094
// characters.
constexpr int kFoldersSize = 4095;
// Slot count handed to the hash and list allocators used for one config file's sections and keys.
constexpr int kSectionSlots = 1024;
// Only the existence of this file matters; UpgradeNetBackupDataFormat creates it with touch.
constexpr const char *kDataFormatMark = "/var/spool/update_data_format";
constexpr const char *kUsbBkpSharesKey = "usbbkpshares";
constexpr const char *kUsbBkpIdKey = "usbbkpid";
constexpr const char *kUsbBkpResultKey = "usbbkpresult";
constexpr const char *kLocalBkpSetName = "MyBackupSet";
constexpr const char *kUsbBkpCmd = "/usr/tavo/bin/tavousbbkp";
constexpr const char *kLocalBkpCmd = "/usr/tavo/bin/tavolocalbkp";
constexpr const char *kS2SConf = "/usr/tavo/etc/S2STask.conf";
constexpr const char *kS2SSyncerCmd = "/usr/tavo/bin/s2s_syncer";
// Room for the share list of the old USB backup, per share the model has.
constexpr long kShareListBytesPerShare = 493;
constexpr int kShareSlots = 512;
// Lock taken while the old USB backup keys are removed from tavoinfo.conf.
constexpr uint32_t kInfoWriteLock = TLIB_LOCK_TAVOINFO | 0x6;
constexpr int kInfoLockWaitSec = 5;

// Logs the file, the key and the current tavo error code.
void LogReadFailure(const char *szFile, const char *szKey)
{
    TAVO_LOGERR("TLIBCFileGetKeyValue() failed!! szFile=[%s], szKey=[%s], tavoerr=[0x%04X]", szFile, szKey,
                TLIBCErrGet());
}

// Moves the shares of one section to its folders. 1 when the section was
// rewritten, 0 when it needed nothing, -1 on failure.
int SectionSharesToFolders(const char *szFile, const char *szSection)
{
    // The guard frees the hash on every return below.
    tavo::SzHashPtr hash(TLIBCSzHashAlloc(kSectionSlots));
    if (!hash) {
        TAVO_LOGERR("Out of memory");
        return -1;
    }
    // The library call takes the pointer's address, so WithAddress hands that in and the guard
    // owns whatever pointer is left there afterwards.
    if (tavo::WithAddress(hash, [&](PTLIBSZHASH *pp) { return TLIBCFileGetSection(szFile, szSection, pp); }) < 0)
        return -1;
    // Either lookup gives null when its key is absent from the section.
    const char *szShares = TLIBCSzHashGetValue(hash.get(), kBkpSharesKey);
    const char *szOldFolders = TLIBCSzHashGetValue(hash.get(), kBkpFoldersKey);
    // An empty folder list beside shares was written by a set change that
    // knew no shares: the shares still say what the set backs up.
    if (!szOldFolders || (!*szOldFolders && szShares && *szShares)) {
        char szFolders[kFoldersSize] = "";
        // Shares "a,b" become folders "/a:/b".
        if (UPDTConvertBkpShares(szShares, szFolders, sizeof(szFolders)) < 0) {
            TAVO_LOGERR("Fail to convert bkp_share to bkp_folder in %s", szFile);
            return -1;
        }
        // Adds bkp_folders, or replaces the empty value it had.
        if (tavo::WithAddress(hash, [&](PTLIBSZHASH *pp) {
                return TLIBCSzHashSetValue(pp, kBkpFoldersKey, szFolders);
            }) < 0) {
            TAVO_LOGERR("Out of memory");
            return -1;
        }
    } else if (!szShares) {
        // Folders are present and there are no shares, so the section is left unwritten.
        return 0;
    }
    // When a non-empty folder list was already present, it is kept and the shares are simply
    // dropped.
    TLIBCSzHashRemoveKey(hash.get(), kBkpSharesKey);
    // Comment lines of the body stay as they are, not as keys.
    if (!tavo::DropCommentKeys(hash.get()))
        return -1;
    // The whole section is written back; any result of the set call other than 1 counts as
    // failure.
    return TLIBCFileSetSection(szFile, szSection, nullptr, hash.get(), kBkpLineFormat) == 1 ? 1 : -1;
}

// A key that must be readable (absent is fine); false after logging.
bool ReadKey(const char *szFile, const char *szKey, char *szBuf, int cbBuf)
{
    // Flag 0; any non-negative result counts as success, including a key that is not present.
    if (TLIBCFileGetKeyValue(szFile, szKey, szBuf, cbBuf, 0) >= 0)
        return true;
    LogReadFailure(szFile, szKey);
    return false;
}

// The names of the local shares joined with ","; as far as it got when
// they cannot all be listed.
std::string LocalShareList()
{
    tavo::SzListPtr list(TLIBCSzListAlloc(kShareSlots));
    if (!list) {
        TAVO_LOGERR("Out of memory!! size=[%d]", kShareSlots);
        return "";
    }
    // A failed enumeration is only logged; whatever the list holds is still joined below.
    if (tavo::WithAddress(list, [](PTLIBSZLIST *pp) { return TAVOShareEnum(pp, TAVO_SHARE_ENUM_LOCAL); }) < 0)
        TAVO_LOGERR("Fail to enum local shares!! tavoerr=[0x%04X]", TLIBCErrGet());
    if (list->nItem == 0)
        return "";
    std::vector<const char *> names;
    for (int i = 0; i < list->nItem; ++i)
        names.push_back(TLIBCSzListGet(list.get(), i));
    char *szJoined = nullptr;
    size_t cbJoined = 0;
    // The join allocates szJoined, which both paths release with free after it has been copied,
    // e.g. {"a","b"} gives "a,b".
    if (TLIBStrJoin(names.data(), static_cast<int>(names.size()), ",", &szJoined, &cbJoined) != 0) {
        TAVO_LOGERR("TLIBStrJoin() failed!! tavoerr=[0x%04X]", TLIBCErrGet());
        free(szJoined);
        return "";
    }
    std::string joined = szJoined;
    free(szJoined);
    return joined;
}

// The old USB backup's keys leave tavoinfo.conf; a failure is logged.
void RemoveUsbBkpKeys()
{
    // The lock is kept until all three keys have been handled and is released when the guard
    // leaves scope.
    tavo::NamedLockGuard lock(kInfoWriteLock, kInfoLockWaitSec, TLIB_LOCK_TAVOINFO);
    for (const char *szKey : {kUsbBkpSharesKey, kUsbBkpIdKey, kUsbBkpResultKey}) {
        // When the lock was not obtained, the file is not touched and each of the three keys logs
        // a failure.
        if (!lock.Held() || TLIBCFileRemoveKey(TAVO_INFO_CONF, szKey) < 0)
            TAVO_LOGERR("File to remove the line [%s]!! szFile=[%s],  tavoerr=[0x%04X]", szKey, TAVO_INFO_CONF,
                        TLIBCErrGet());
    }
}

// The old USB backup's schedule runs the local set from now on; a
// failure is logged, the set stands.
void MoveUsbBkpSchedule()
{
    TAVOSCHEDULE schedule{};
    // A negative result is an error and 0 means the USB backup had no schedule, so there is
    // nothing to move.
    int r = TAVOScheduleGet(kUsbBkpCmd, &schedule);
    if (r < 0) {
        TAVO_LOGERR("Failed to get backup schedule. szCmd=[%s] errno=[0x%04X]", kUsbBkpCmd, TLIBCErrGet());
        return;
    }
    if (r == 0)
        return;
    // Only the command changes, and the rest of the schedule is kept, e.g.
    // /usr/tavo/bin/tavolocalbkp -a "MyBackupSet"; snprintf cuts the command to the field's size.
    snprintf(schedule.szCommand, sizeof(schedule.szCommand), "%s -a \"%s\"", kLocalBkpCmd, kLocalBkpSetName);
    if (TAVOScheduleSet(&schedule, 0) != 0) {
        // The old schedule stays rather than none.
        TAVO_LOGERR("TAVOScheduleSet() failed!! szCmd=[%s], errno=[0x%04X]", schedule.szCommand, TLIBCErrGet());
        return;
    }
    // The old entry is removed only after the new one was set; if the removal fails, both entries
    // remain.
    if (TAVOScheduleRemove(kUsbBkpCmd) != 0)
        TAVO_LOGERR("TAVOScheduleRemove() failed!! szCmd=[%s], tavoerr=[0x%04X]", kUsbBkpCmd, TLIBCErrGet());
}

}  // namespace

// Turns comma-separated share names into colon-separated absolute folders: "a,b" gives "/a:/b",
// and an empty list gives "" rather than "/". On any failure szFolders is left untouched.
int UPDTConvertBkpShares(const char *szShares, char *szFolders, int cbFolders)
{
    if (!szShares || !szFolders || cbFolders <= 0) {
        TAVO_SETERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    std::string folders;
    if (*szShares)
        folders += '/';
    for (const char *p = szShares; *p; ++p) {
        if (*p == ',')
            folders += ":/";
        else
            folders += *p;
    }
    // "/a:/b" is 5 characters, so it needs cbFolders of at least 6.
    if (folders.size() + 1 > static_cast<size_t>(cbFolders)) {
        TAVO_SETERR(ERR_NOT_ENOUGH_MEMORY);
        return -1;
    }
    memcpy(szFolders, folders.c_str(), folders.size() + 1);
    return 0;
}

// A missing file counts as success. The first failing section stops the walk, and sections already
// rewritten stay rewritten.
int UPDTBkpConfSharesToFolders(const char *szFile)
{
    if (TLIBCFileExist(szFile) != 1)
        return 0;
    tavo::SzListPtr sections(TLIBCSzListAlloc(kSectionSlots));
    if (!sections) {
        TAVO_LOGERR("Out of memory");
        return -1;
    }
    if (tavo::WithAddress(sections, [&](PTLIBSZLIST *pp) { return TLIBCFileEnumSection(szFile, pp); }) < 0) {
        TAVO_LOGERR("TLIBCFileEnumSection(%s) failed, tavoerr=[0x%04X]", szFile, TLIBCErrGet());
        return -1;
    }
    for (int i = 0; i < sections->nItem; ++i) {
        if (SectionSharesToFolders(szFile, TLIBCSzListGet(sections.get(), i)) < 0)
            return -1;
    }
    return 0;
}

// The three files are converted in this order, and the first failure leaves the later ones
// unconverted.
int UpdateBkpSharesToFolders(void)
{
    if (UPDTBkpConfSharesToFolders(TAVO_LOCALBKP_CONF) < 0) {
        TAVO_LOGERR("Failed to UpdateLocalBkpConf");
        return -1;
    }
    if (UPDTBkpConfSharesToFolders(TAVO_NETBKP_CONF) < 0) {
        TAVO_LOGERR("Failed to UpdateNetBkpConf");
        return -1;
    }
    if (UPDTBkpConfSharesToFolders(TAVO_NETBKPS3_CONF) < 0) {
        TAVO_LOGERR("Failed to UpdateS3BkpConf");
        return -1;
    }
    return 0;
}

int UpdateNetbkpConfigServerName(void)
{
    int retVal = 0;
    void **rgpConf = nullptr;
    // A negative count gives -1 and skips the loop.
    int count = TAVOBackupConfGetAll(TAVO_BKP_KIND_NET, &rgpConf);
    if (count < 0) {
        TAVO_LOGERR("TAVOBackupConfGetAll() failed!!\n");
        retVal = -1;
    }
    for (int i = 0; i < count; ++i) {
        auto *pConf = static_cast<TAVONETBKPCONF *>(rgpConf[i]);
        const std::string server = pConf->szServer ? pConf->szServer : "";
        std::string_view name(server);
        if (name.starts_with('*'))
            name.remove_prefix(1);
        const std::string newServer = name == (pConf->szIP ? pConf->szIP : "") ? "" : std::string(name);
        // A set whose name is already clean is left as it is.
        if (newServer == server)
            continue;
        // The old name is released with free, so its replacement is allocated with strdup.
        char *szNew = strdup(newServer.c_str());
        if (!szNew) {
            retVal = -1;
            // The set is left unchanged and the other sets are still processed.
            continue;
        }
        free(pConf->szServer);
        pConf->szServer = szNew;
        // The compression flag is written as "data_compression": a set
        // that holds it only there keeps it.
        char szFlag[16] = "";
        // A result of 0 means the key was found, so the fallback is read only when "compression"
        // is absent from the set's section.
        if (TLIBCFileGetSectionValue(TAVO_NETBKP_CONF, pConf->szSetName, "compression", szFlag, sizeof(szFlag)) != 0 &&
            TLIBCFileGetSectionValue(TAVO_NETBKP_CONF, pConf->szSetName, "data_compression", szFlag,
                                     sizeof(szFlag)) == 0) {
            TLIBCStrTrimSpace(szFlag, nullptr);
            // A value that is not a number parses as 0.
            pConf->compression = static_cast<int32_t>(strtol(szFlag, nullptr, 10));
        }
        // The whole configuration is written back under its set name.
        if (TAVONetBkpConfSetOne(pConf->szSetName, pConf) != 0) {
            TAVO_LOGERR("TAVONetBkpConfSetOne() failed!!\n");
            retVal = -1;
        }
    }
    // Nothing is freed when the read failed or found no sets.
    if (count > 0)
        TAVOBackupConfFreeAll(rgpConf, count, TAVO_BKP_KIND_NET);
    // Written at error level whatever the outcome.
    TAVO_LOGERR("%s, retVal: %d", __func__, retVal);
    return retVal;
}

int UpgradeNetBackupDataFormat(void)
{
    const std::string cmd = std::string("/bin/touch ") + kDataFormatMark;
    const char *const argv[] = {"/bin/touch", kDataFormatMark, nullptr};
    // The result of UPDTExecute is returned unchanged.
    int ret = UPDTExecute(cmd.c_str(), argv);
    TAVO_LOGERR("%s", __func__);
    return ret;
}

// Builds the local set MyBackupSet from the old USB backup's keys in tavoinfo.conf. Every early
// return leaves err at -1; only the full path sets it to 0, and that includes the return taken
// when the local backup config already exists.
int UpdateLocalbkp(void)
{
    int err = -1;
    [&] {
        if (TLIBCFileExist(TAVO_LOCALBKP_CONF) == 1)
            return;
        char szMaxShares[32] = "";
        if (!ReadKey(TAVO_INFO_CONF_DEFAULT, "maxshares", szMaxShares, sizeof(szMaxShares)))
            return;
        // For example, maxshares 256 gives 256 * 493 = 126208 bytes; a missing or non-numeric
        // value gives 0 and is refused.
        const long cbShares = strtol(szMaxShares, nullptr, 10) * kShareListBytesPerShare;
        if (cbShares <= 0 || cbShares > INT_MAX) {
            TAVO_LOGERR("out of memory!! size=[%ld]", cbShares);
            return;
        }
        std::string shares(static_cast<size_t>(cbShares), '\0');
        int r = TLIBCFileGetKeyValue(TAVO_INFO_CONF, kUsbBkpSharesKey, shares.data(), static_cast<int>(cbShares), 0);
        if (r < 0) {
            LogReadFailure(TAVO_INFO_CONF, kUsbBkpSharesKey);
            return;
        }
        // A positive result marks the key as found, and the string is trimmed to its text;
        // otherwise it is emptied.
        shares.resize(r > 0 ? strlen(shares.c_str()) : 0);
        if (shares.empty())
            shares = LocalShareList();
        char szFolders[kFoldersSize] = "";
        if (UPDTConvertBkpShares(shares.c_str(), szFolders, sizeof(szFolders)) < 0) {
            TAVO_LOGERR("Fail to convert bkp_shares to bkp_folders!! tavoerr=[0x%04X]", TLIBCErrGet());
            return;
        }
        char szId[28] = "";
        char szResult[64] = "";
        if (!ReadKey(TAVO_INFO_CONF, kUsbBkpIdKey, szId, sizeof(szId)) ||
            !ReadKey(TAVO_INFO_CONF, kUsbBkpResultKey, szResult, sizeof(szResult)))
            return;
        // The id begins with the time of the backup.
        std::string lastTime;
        int year, month, day, hour, minute, second;
        // An id "YYYYMMDDhhmmss-..." gives "YYYY/MM/DD hh:mm", dropping the seconds; an id that
        // does not parse leaves the last time empty.
        if (sscanf(szId, "%04d%02d%02d%02d%02d%02d-", &year, &month, &day, &hour, &minute, &second) == 6) {
            char szTime[32];
            snprintf(szTime, sizeof(szTime), "%04d/%02d/%02d %02d:%02d", year, month, day, hour, minute);
            lastTime = szTime;
        }
        // The string fields point at local buffers, which stay valid only for the set call below.
        TAVOLOCALBKPCONF conf{};
        conf.destType = TAVO_LOCALBKP_DEST_USBBKP;
        conf.szSetName = const_cast<char *>(kLocalBkpSetName);
        conf.szDestId = szId;
        conf.szDestShare = const_cast<char *>("usbbackup");
        conf.szFolders = szFolders;
        conf.szApps = const_cast<char *>("");
        conf.szLastTime = lastTime.data();
        conf.szLastResult = szResult;
        conf.maxConfVersion = 1;
        conf.incrBkp = 0;
        if (TAVOLocalBkpConfSetOne(nullptr, &conf) != 0) {
            TAVO_LOGERR("TAVOLocalBkpConfSetOne() failed!! tavoerr=[0x%04X]", TLIBCErrGet());
            return;
        }
        // The old keys and schedule are changed only after the set was saved, so a failed save
        // keeps the USB configuration in place; failures here are only logged and err still
        // becomes 0.
        RemoveUsbBkpKeys();
        MoveUsbBkpSchedule();
        err = 0;
    }();
    TAVO_LOGERR("%s, err=%d", __func__, err);
    return err;
}

// Only on models whose default info file has support_s2s="yes". Removes the schedule of each task
// named by a section of S2STask.conf. A missing task file is logged and still returns 0, while a
// failed removal sets -1 without stopping the loop.
int UpdateDelS2SEntryFromCrontab(void)
{
    int err = 0;
    [&] {
        if (TLIBCFileCheckKeyValue(TAVO_INFO_CONF_DEFAULT, "support_s2s", "yes", 0) != 1)
            return;
        tavo::SzListPtr tasks(TLIBCSzListAlloc(kShareSlots));
        if (!tasks) {
            TAVO_LOGERR("Out of memory!!, tavoerr=[0x%04X %s:%d]", TLIBCErrGet(), UPDTErrFileText(),
                        TLIBCErrGetLine());
            err = -1;
            return;
        }
        if (tavo::WithAddress(tasks, [](PTLIBSZLIST *pp) { return TLIBCFileEnumSection(kS2SConf, pp); }) < 0) {
            TAVO_LOGERR("Not found S2S tasks!!, tavoerr=[0x%04X %s:%d]", TLIBCErrGet(), UPDTErrFileText(),
                        TLIBCErrGetLine());
            return;
        }
        for (int i = 0; i < tasks->nItem; ++i) {
            // The command must match the scheduled one exactly, e.g. /usr/tavo/bin/s2s_syncer sync
            // "task1".
            const std::string cmd =
                std::string(kS2SSyncerCmd) + " sync \"" + TLIBCSzListGet(tasks.get(), i) + "\"";
            if (TAVOScheduleRemove(cmd.c_str()) != 0) {
                TAVO_LOGERR("TAVOScheduleRemove() failed!! szCmd=[%s], tavoerr=[0x%04X %s:%d]", cmd.c_str(),
                            TLIBCErrGet(), UPDTErrFileText(), TLIBCErrGetLine());
                err = -1;
            }
        }
    }();
    TAVO_LOGERR("%s, err: %d", __func__, err);
    return err;
}
