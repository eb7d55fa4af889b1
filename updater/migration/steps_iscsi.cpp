// iSCSI configuration steps of the configuration migration: the old
// single file of targets split into targets, LUNs, access entries and
// mappings.
#include <sys/stat.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/internal/api_guard.h"
#include "core/internal/sz_container.h"
#include "migration/steps.h"
#include "storage/iscsi_conf_store.h"
#include "tavo/sdk.h"

#undef TAVO_LOG_UNIT
#define TAVO_LOG_UNIT "updater_lib"

namespace {

// The old single file; it is renamed to the backup name only after the new files are committed.
constexpr const char *kOldConf = "/etc/iscsitrg.conf";
constexpr const char *kOldConfBackup = "/etc/iscsitrg.conf.bak";
// Valid tids run from 1 to this value inclusive; a section outside the range is skipped, not
// failed.
constexpr int kMaxTid = 256;
// Authority passed with the default ACL entry that every migrated target gets.
constexpr int kDefaultAclAuthority = 3;

// A section missing any of these keys is skipped and does not stop the migration. Keys outside
// this list, such as max_sessions, pre_alloc and lun, are optional and have defaults.
constexpr const char *kRequiredKeys[] = {
    "tid",    "name",     "enabled",         "rootpath",        "bytes",      "authen",      "username",      "password",
    "mutual", "mutual_username", "mutual_password", "hdr_chksum", "data_chksum", "send_seg_bytes", "recv_seg_bytes"};

bool RegularFile(const char *szPath)
{
    struct stat st;
    return stat(szPath, &st) == 0 && S_ISREG(st.st_mode);
}

bool IsYes(const char *sz)
{
    return sz && std::strcmp(sz, "yes") == 0;
}

// Gives "" for a missing key, so strtol yields 0 and strcmp never sees a null pointer.
const char *Value(const TLIBSZHASH *pHash, const char *szKey)
{
    const char *sz = TLIBCSzHashGetValue(pHash, szKey);
    return sz ? sz : "";
}

// snprintf truncates to cbDst-1 characters and always terminates, so an overlong old value is cut
// short.
void Copy(char *szDst, size_t cbDst, const char *szSrc)
{
    std::snprintf(szDst, cbDst, "%s", szSrc);
}

// The migration carries on past kSkipped. After kFailed it carries on but writes nothing at the
// end. kNamesExhausted ends it at once.
enum class SectionResult { kDone, kSkipped, kFailed, kNamesExhausted };

// Migrates one old section into the open batch; a failure removes what
// was added for it.
SectionResult MigrateSection(const TLIBSZHASH *pSection, int index, int maxTargets,
                             int &nameIndex)
{
    for (size_t k = 0; k < std::size(kRequiredKeys); ++k) {
        if (!TLIBCSzHashGetValue(pSection, kRequiredKeys[k])) {
            TAVO_LOGERR("Failed to get %s in %s, the %d section %d item is NULL, errno=0X%X", kRequiredKeys[k], kOldConf,
                        index, static_cast<int>(k), static_cast<unsigned>(TLIBCErrGet()));
            return SectionResult::kSkipped;
        }
    }
    const char *szIqn = Value(pSection, "name");
    int tid = static_cast<int>(std::strtol(Value(pSection, "tid"), nullptr, 10));
    if (tid < 1 || tid > kMaxTid) {
        TAVO_LOGERR("Failed, In-Valid tid %d, for %s in %s", tid, szIqn, kOldConf);
        return SectionResult::kSkipped;
    }

    TAVOISCSITARGET target;
    std::memset(&target, 0, sizeof(target));
    // Searches upward from nameIndex, which is shared across sections. Example: with Target-1 and
    // Target-2 taken and nameIndex 1, the loop settles on Target-3 and leaves nameIndex at 3.
    // nameIndex is not advanced past a free name, so the next section starts its search at that
    // same number.
    for (;;) {
        std::snprintf(target.szName, sizeof(target.szName), "Target-%d", nameIndex);
        int exists = TAVOISCSITargetNameExist(target.szName);
        if (exists < 0) {
            TAVO_LOGERR("Failed to Check target Name:%s Exist or Not", target.szName);
            return SectionResult::kSkipped;
        }
        if (exists == 0)
            break;
        ++nameIndex;
    }
    // Checked after the search, so the free name found may lie past the limit. Example: maxTargets
    // 10 with Target-1 to Target-10 taken gives nameIndex 11 and kNamesExhausted.
    if (nameIndex > maxTargets) {
        TAVO_LOGERR("Failed to generate Target Name for %s in %s, targetNameIndex:%d exceed max_targets:%d", szIqn,
                    kOldConf, nameIndex, maxTargets);
        return SectionResult::kNamesExhausted;
    }

    TAVOISCSILUN lun;
    std::memset(&lun, 0, sizeof(lun));
    const char *szPath = Value(pSection, "rootpath");
    // Only prefixes are compared: an empty path or one starting with "/dev" becomes a block LUN,
    // one starting with "/volume" a file LUN, and any other path skips the section.
    if (*szPath == '\0' || std::strncmp(szPath, "/dev", 4) == 0) {
        lun.kind = TAVO_ISCSI_LUN_BLOCK;
    } else if (std::strncmp(szPath, "/volume", 7) == 0) {
        lun.kind = TAVO_ISCSI_LUN_FILE;
    } else {
        TAVO_LOGERR("unknown device type: [%s]", szPath);
        return SectionResult::kSkipped;
    }

    target.tid = tid;
    target.fEnabled = IsYes(Value(pSection, "enabled"));
    target.fHdrDigest = IsYes(Value(pSection, "hdr_chksum"));
    target.fDataDigest = IsYes(Value(pSection, "data_chksum"));
    Copy(target.szIqn, sizeof(target.szIqn), szIqn);
    target.recvSegBytes = static_cast<int>(std::strtol(Value(pSection, "recv_seg_bytes"), nullptr, 10));
    target.sendSegBytes = static_cast<int>(std::strtol(Value(pSection, "send_seg_bytes"), nullptr, 10));
    const char *szSessions = TLIBCSzHashGetValue(pSection, "max_sessions");
    // max_sessions is optional and defaults to 1.
    target.maxSessions = szSessions ? static_cast<int>(std::strtol(szSessions, nullptr, 10)) : 1;
    // authen "no" gives no authentication. Otherwise mutual "no" gives CHAP, and any other mutual
    // value gives mutual CHAP.
    if (std::strcmp(Value(pSection, "authen"), "no") == 0)
        target.authType = TAVO_ISCSI_AUTH_NONE;
    else
        target.authType = std::strcmp(Value(pSection, "mutual"), "no") == 0 ? TAVO_ISCSI_AUTH_CHAP
                                                                             : TAVO_ISCSI_AUTH_MUTUAL;
    Copy(target.szUser, sizeof(target.szUser), Value(pSection, "username"));
    Copy(target.szPassword, sizeof(target.szPassword), Value(pSection, "password"));
    Copy(target.szMutualUser, sizeof(target.szMutualUser), Value(pSection, "mutual_username"));
    Copy(target.szMutualPassword, sizeof(target.szMutualPassword), Value(pSection, "mutual_password"));

    // The LUN takes the target's tid as its id, and the IQN as its name.
    lun.lid = tid;
    lun.fPreAlloc = IsYes(TLIBCSzHashGetValue(pSection, "pre_alloc"));
    lun.cbSize = std::strtoull(Value(pSection, "bytes"), nullptr, 10);
    Copy(lun.szName, sizeof(lun.szName), szIqn);
    Copy(lun.szPath, sizeof(lun.szPath), szPath);
    const char *szMapped = TLIBCSzHashGetValue(pSection, "lun");
    // The mapped LUN number defaults to 0 when the section has no lun key.
    int mapped = szMapped ? static_cast<int>(std::strtol(szMapped, nullptr, 10)) : 0;

    // The order is target, ACL, LUN, mapping. Each failure removes what earlier steps added for
    // this section, so a failed section leaves nothing behind in the batch.
    if (TAVOISCSIConfTargetAdd(&target) < 0) {
        TAVO_LOGERR("Failed to Update target tid:%d, iqn:%s", tid, szIqn);
        return SectionResult::kFailed;
    }
    if (TAVOISCSIConfAclAdd(tid, TAVO_ISCSI_DEFAULT_ACL, kDefaultAclAuthority) < 0) {
        TAVO_LOGERR("Failed to Update acl of target tid:%d", tid);
        if (TAVOISCSIConfTargetRemove(&target) < 0)
            TAVO_LOGERR("Failed to RollBack target tid:%d", tid);
        return SectionResult::kFailed;
    }
    if (TAVOISCSIConfLunAdd(&lun) < 0) {
        TAVO_LOGERR("Failed to Update lun lid:%d name:%s", lun.lid, lun.szName);
        if (TAVOISCSIConfTargetRemove(&target) < 0)
            TAVO_LOGERR("Failed to RollBack target tid:%d", tid);
        if (TAVOISCSIConfAclRemove(tid, TAVO_ISCSI_DEFAULT_ACL) < 0)
            TAVO_LOGERR("Failed to RollBack acl of target tid:%d", tid);
        return SectionResult::kFailed;
    }
    if (TAVOISCSIConfMappingAdd(tid, lun.lid, mapped) < 0) {
        TAVO_LOGERR("Failed to Update mapping lun lid:%d to target tid:%d as mapped_lun:%d", lun.lid, tid, mapped);
        if (TAVOISCSIConfTargetRemove(&target) < 0)
            TAVO_LOGERR("Failed to RollBack target tid:%d", tid);
        if (TAVOISCSIConfAclRemove(tid, TAVO_ISCSI_DEFAULT_ACL) < 0)
            TAVO_LOGERR("Failed to RollBack acl of target tid:%d", tid);
        if (TAVOISCSIConfLunRemove(&lun) < 0)
            TAVO_LOGERR("Failed to RollBack lun lid:%d", lun.lid);
        return SectionResult::kFailed;
    }
    return SectionResult::kDone;
}

// The whole split. Every change goes into one batch that is written only
// when every target went through, so a failure leaves the old file and
// none of the new ones.
int MigrateIscsiConf()
{
    tavo::SzListPtr sections(TLIBCSzListAlloc(1024));
    if (!sections) {
        TAVO_LOGERR("Failed to TLIBCSzListAlloc, errno=0X%X", static_cast<unsigned>(TLIBCErrGet()));
        return -1;
    }
    if (tavo::WithAddress(sections, [](PTLIBSZLIST *pp) { return TLIBCFileEnumSection(kOldConf, pp); }) < 0) {
        TAVO_LOGERR("Failed to TLIBCFileEnumSection %s, errno=0X%X", kOldConf, static_cast<unsigned>(TLIBCErrGet()));
        return -1;
    }
    // A missing or empty key leaves szMax empty, which parses to 0 and is rejected below.
    char szMax[32] = "";
    if (TLIBCFileGetKeyValue(TAVO_INFO_CONF, "max_iscsitrgs", szMax, sizeof(szMax), 0) < 0) {
        TAVO_LOGERR("Failed to get max_iscsitrgs from %s", TAVO_INFO_CONF);
        return -1;
    }
    int maxTargets = static_cast<int>(std::strtol(szMax, nullptr, 10));
    if (maxTargets < 1) {
        TAVO_LOGERR("INVALID VALUE max_iscsitrgs:%d", maxTargets);
        return -1;
    }

    // Begin takes the iSCSI action lock, per its error text. Returning without Commit drops every
    // change made since.
    tavo::iscsi::Batch batch;
    if (!batch.Begin()) {
        TAVO_LOGERR("failed to lock iscsi action, tavoerr=[0x%04X %s:%d]", TLIBCErrGet(),
                    TLIBCErrGetFile() ? TLIBCErrGetFile() : "", TLIBCErrGetLine());
        return -1;
    }
    int nameIndex = 1;
    bool failed = false;
    // A section that cannot be allocated or read is only logged and skipped.
    for (int i = 0; i < sections->nItem; ++i) {
        const char *szSection = TLIBCSzListGet(sections.get(), i);
        tavo::SzHashPtr section(TLIBCSzHashAlloc(1024));
        if (!section ||
            tavo::WithAddress(section, [&](PTLIBSZHASH *pp) { return TLIBCFileGetSection(kOldConf, szSection, pp); }) <
                0) {
            TAVO_LOGERR("Failed to get section '%s' of %s, errno=0X%X", szSection, kOldConf,
                        static_cast<unsigned>(TLIBCErrGet()));
            continue;
        }
        SectionResult r = MigrateSection(section.get(), i, maxTargets, nameIndex);
        if (r == SectionResult::kNamesExhausted)
            return -1;  // the batch is dropped: nothing was written
        if (r == SectionResult::kFailed)
            failed = true;
    }
    if (failed)
        return -1;  // the old file stays for the next run, no new file was written
    if (!batch.Commit()) {
        TAVO_LOGERR("Failed to write the iSCSI configuration, tavoerr=[0x%04X]", TLIBCErrGet());
        return -1;
    }
    // A failed rename is only logged and still returns 0. The new target and mapping files now
    // exist, so UpdateMigrateISCSIConf does not run the migration again.
    if (rename(kOldConf, kOldConfBackup) != 0)
        TAVO_LOGERR("Failed to Re-Name %s to %s", kOldConf, kOldConfBackup);
    return 0;
}

}  // namespace

// Runs the migration only when the old file is a regular file and neither new file is. CallNoThrow
// gets -1 as its fallback; otherwise err keeps its initial -1.
int UpdateMigrateISCSIConf(void)
{
    int err = -1;
    // Nothing to migrate, or already migrated.
    if (RegularFile(kOldConf) && !RegularFile(TAVO_ISCSI_TARGET_CONF) && !RegularFile(TAVO_ISCSI_MAPPING_CONF))
        err = tavo::CallNoThrow(-1, [] { return MigrateIscsiConf(); });
    TAVO_LOGERR("%s, err=%d", __func__, err);
    return err;
}
