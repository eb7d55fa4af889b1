// Backup steps of the configuration migration: share lists of backup sets
// turned into folder lists, network backup server names, and the mark
// that has the backup engine convert its data.
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "core/internal/sz_container.h"
#include "migration/steps.h"
#include "tavo/sdk.h"
#include "updater.h"

#undef TAVO_LOG_UNIT
#define TAVO_LOG_UNIT "updater_lib"

namespace {

constexpr const char *kBkpLineFormat = "\t%s=\"%s\"\n";
constexpr const char *kBkpSharesKey = "bkp_shares";
constexpr const char *kBkpFoldersKey = "bkp_folders";
constexpr int kFoldersSize = 4095;
constexpr int kSectionSlots = 1024;
constexpr const char *kDataFormatMark = "/var/spool/update_data_format";
// Moves the shares of one section to its folders. 1 when the section was
// rewritten, 0 when it needed nothing, -1 on failure.
int SectionSharesToFolders(const char *szFile, const char *szSection)
{
    tavo::SzHashPtr hash(TLIBCSzHashAlloc(kSectionSlots));
    if (!hash) {
        TAVO_LOGERR("Out of memory");
        return -1;
    }
    if (tavo::WithAddress(hash, [&](PTLIBSZHASH *pp) { return TLIBCFileGetSection(szFile, szSection, pp); }) < 0)
        return -1;
    const char *szShares = TLIBCSzHashGetValue(hash.get(), kBkpSharesKey);
    if (!TLIBCSzHashGetValue(hash.get(), kBkpFoldersKey)) {
        char szFolders[kFoldersSize] = "";
        if (UPDTConvertBkpShares(szShares, szFolders, sizeof(szFolders)) < 0) {
            TAVO_LOGERR("Fail to convert bkp_share to bkp_folder in %s", szFile);
            return -1;
        }
        if (tavo::WithAddress(hash, [&](PTLIBSZHASH *pp) {
                return TLIBCSzHashSetValue(pp, kBkpFoldersKey, szFolders);
            }) < 0) {
            TAVO_LOGERR("Out of memory");
            return -1;
        }
    } else if (!szShares) {
        return 0;
    }
    TLIBCSzHashRemoveKey(hash.get(), kBkpSharesKey);
    // Comment lines of the body stay as they are, not as keys.
    if (!tavo::DropCommentKeys(hash.get()))
        return -1;
    return TLIBCFileSetSection(szFile, szSection, nullptr, hash.get(), kBkpLineFormat) == 1 ? 1 : -1;
}

}  // namespace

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
    if (folders.size() + 1 > static_cast<size_t>(cbFolders)) {
        TAVO_SETERR(ERR_NOT_ENOUGH_MEMORY);
        return -1;
    }
    memcpy(szFolders, folders.c_str(), folders.size() + 1);
    return 0;
}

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
        char *szNew = strdup(newServer.c_str());
        if (!szNew) {
            retVal = -1;
            continue;
        }
        free(pConf->szServer);
        pConf->szServer = szNew;
        // The compression flag is written as "data_compression": a set
        // that holds it only there keeps it.
        char szFlag[16] = "";
        if (TLIBCFileGetSectionValue(TAVO_NETBKP_CONF, pConf->szSetName, "compression", szFlag, sizeof(szFlag)) != 0 &&
            TLIBCFileGetSectionValue(TAVO_NETBKP_CONF, pConf->szSetName, "data_compression", szFlag,
                                     sizeof(szFlag)) == 0) {
            TLIBCStrTrimSpace(szFlag, nullptr);
            pConf->compression = static_cast<int32_t>(strtol(szFlag, nullptr, 10));
        }
        if (TAVONetBkpConfSetOne(pConf->szSetName, pConf) != 0) {
            TAVO_LOGERR("TAVONetBkpConfSetOne() failed!!\n");
            retVal = -1;
        }
    }
    if (count > 0)
        TAVOBackupConfFreeAll(rgpConf, count, TAVO_BKP_KIND_NET);
    TAVO_LOGERR("%s, retVal: %d", __func__, retVal);
    return retVal;
}

int UpgradeNetBackupDataFormat(void)
{
    const std::string cmd = std::string("/bin/touch ") + kDataFormatMark;
    const char *const argv[] = {"/bin/touch", kDataFormatMark, nullptr};
    int ret = UPDTExecute(cmd.c_str(), argv);
    TAVO_LOGERR("%s", __func__);
    return ret;
}

int UpdateLocalbkp(void)
{
    return UPDT_STEP_NOT_AVAILABLE();
}

int UpdateDelS2SEntryFromCrontab(void)
{
    return UPDT_STEP_NOT_AVAILABLE();
}
