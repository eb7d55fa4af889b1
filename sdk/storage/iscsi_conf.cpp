// The iSCSI configuration operations: targets, LUNs, access entries and
// mappings as sections of their files.
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <string_view>

#include "core/internal/api_guard.h"
#include "storage/iscsi_conf_store.h"
#include "tavo/iscsi.h"
#include "tavo/lock.h"
#include "tavo/log.h"

using namespace tavo;
using namespace tavo::iscsi;

namespace {

// Chooses only which message Change logs when it cannot begin a batch.
enum class LockName { kTarget, kAction };

const char *ErrFile()
{
    const char *sz = TLIBCErrGetFile();
    return sz ? sz : "";
}

// Runs change on the open batch, or on one of its own that it commits.
// The configuration lock is held meanwhile.
int Change(LockName lockName, const std::function<int(Batch &)> &change)
{
    // A batch the caller already opened is reused and not committed here; otherwise a private one
    // is begun, and committed only when change returns 0 or more.
    return CallNoThrow(-1, [&] {
        Batch own;
        Batch *batch = Batch::Current();
        if (!batch) {
            if (!own.Begin()) {
                if (lockName == LockName::kTarget)
                    TAVO_LOGERR("failed to lock iscsi target, tavoerr=[0x%04X %s:%d]", TLIBCErrGet(), ErrFile(),
                                TLIBCErrGetLine());
                else
                    TAVO_LOGERR("failed to lock iscsi action, tavoerr=[0x%04X %s:%d]", TLIBCErrGet(), ErrFile(),
                                TLIBCErrGetLine());
                return -1;
            }
            batch = &own;
        }
        int ret = change(*batch);
        // A negative result from change skips the commit.
        if (batch == &own && ret >= 0 && !own.Commit())
            return -1;
        return ret;
    });
}

// A text that can stand in a section line: no line break, no bracket
// that would end a header.
bool LineSafe(const char *sz, size_t cbMax)
{
    // strnlen stops at cbMax, so a field with no terminator inside its buffer fails the len <
    // cbMax test.
    size_t len = strnlen(sz, cbMax);
    return len < cbMax && std::string_view(sz, len).find_first_of("\r\n") == std::string_view::npos;
}

bool NameSafe(const char *sz, size_t cbMax)
{
    // Names become part of section headers, e.g. through AclSection, so brackets are refused as
    // well.
    return LineSafe(sz, cbMax) && std::string_view(sz).find_first_of("[]") == std::string_view::npos;
}

const char *YesNo(int f)
{
    return f ? "yes" : "no";
}

// For example, tid 3 gives iSCSI_T3; LunSection and AclSection follow the same pattern, e.g.
// AclSection(3, "host") gives iSCSI_ACL_T3_host.
std::string TargetSection(int tid)
{
    return "iSCSI_T" + std::to_string(tid);
}

std::string LunSection(int lid)
{
    return "iSCSI_L" + std::to_string(lid);
}

std::string AclSection(int tid, const char *szAcl)
{
    return "iSCSI_ACL_T" + std::to_string(tid) + "_" + szAcl;
}

// Every text field must fit its buffer with no line break, the name must also be bracket-free, and
// authType must lie between NONE and MUTUAL.
bool GoodTarget(const TAVOISCSITARGET *p)
{
    return p && p->tid > 0 && NameSafe(p->szName, sizeof(p->szName)) && LineSafe(p->szIqn, sizeof(p->szIqn)) &&
           LineSafe(p->szUser, sizeof(p->szUser)) && LineSafe(p->szPassword, sizeof(p->szPassword)) &&
           LineSafe(p->szMutualUser, sizeof(p->szMutualUser)) &&
           LineSafe(p->szMutualPassword, sizeof(p->szMutualPassword)) && p->authType >= TAVO_ISCSI_AUTH_NONE &&
           p->authType <= TAVO_ISCSI_AUTH_MUTUAL;
}

bool GoodLun(const TAVOISCSILUN *p)
{
    return p && p->lid > 0 && LineSafe(p->szName, sizeof(p->szName)) && LineSafe(p->szPath, sizeof(p->szPath));
}

}  // namespace

// Even this lookup goes through a batch; it returns 1 when any target has this name, 0 when none
// does, and -1 on failure.
extern "C" int TAVOISCSITargetNameExist(const char *szName)
{
    if (TAVO_BAD_ARG(TAVO_NULL != szName))
        return -1;
    return Change(LockName::kTarget, [&](Batch &batch) {
        ConfFile *targets = batch.File(kTargetFile);
        if (!targets)
            return -1;
        return targets->HasValue("name", szName) ? 1 : 0;
    });
}

extern "C" int TAVOISCSIConfTargetAdd(const TAVOISCSITARGET *pTarget)
{
    if (TAVO_BAD_ARG(GoodTarget(pTarget)))
        return -1;
    const TAVOISCSITARGET &t = *pTarget;
    return Change(LockName::kTarget, [&](Batch &batch) {
        ConfFile *targets = batch.File(kTargetFile);
        if (!targets)
            return -1;
        // Credentials are written only for the auth types that use them; otherwise empty values
        // are stored.
        const bool chap = t.authType != TAVO_ISCSI_AUTH_NONE;
        const bool mutual = t.authType == TAVO_ISCSI_AUTH_MUTUAL;
        // The section is named by tid alone; this call does not check other targets for the same
        // name, which TAVOISCSITargetNameExist answers.
        targets->Set(TargetSection(t.tid), {{"tid", std::to_string(t.tid)},
                                            {"name", t.szName},
                                            {"iqn", t.szIqn},
                                            {"enabled", YesNo(t.fEnabled)},
                                            {"authen", YesNo(chap)},
                                            {"username", chap ? t.szUser : ""},
                                            {"password", chap ? t.szPassword : ""},
                                            {"mutual", YesNo(mutual)},
                                            {"mutual_username", mutual ? t.szMutualUser : ""},
                                            {"mutual_password", mutual ? t.szMutualPassword : ""},
                                            {"hdr_chksum", YesNo(t.fHdrDigest)},
                                            {"data_chksum", YesNo(t.fDataDigest)},
                                            {"send_seg_bytes", std::to_string(t.sendSegBytes)},
                                            {"recv_seg_bytes", std::to_string(t.recvSegBytes)},
                                            {"max_sessions", std::to_string(t.maxSessions)},
                                            {"bkp_obj", t.fBackup ? "1" : "0"}});
        return 0;
    });
}

extern "C" int TAVOISCSIConfTargetRemove(const TAVOISCSITARGET *pTarget)
{
    // Only tid is read from the record; it names the section to remove.
    if (TAVO_BAD_ARG(TAVO_NULL != pTarget) || TAVO_BAD_ARG(0 < pTarget->tid))
        return -1;
    return Change(LockName::kTarget, [&](Batch &batch) {
        ConfFile *targets = batch.File(kTargetFile);
        if (!targets)
            return -1;
        targets->Remove(TargetSection(pTarget->tid));
        return 0;
    });
}

extern "C" int TAVOISCSIConfAclAdd(int tid, const char *szAclName, int authority)
{
    // The ACL name becomes part of the section name, so it must fit 256 bytes with no line break
    // or bracket; authority is stored as given.
    if (TAVO_BAD_ARG(0 < tid) || TAVO_BAD_ARG(TAVO_NULL != szAclName && NameSafe(szAclName, 256)))
        return -1;
    return Change(LockName::kAction, [&](Batch &batch) {
        ConfFile *acl = batch.File(kAclFile);
        if (!acl)
            return -1;
        acl->Set(AclSection(tid, szAclName), {{"authority", std::to_string(authority)}});
        return 0;
    });
}

extern "C" int TAVOISCSIConfAclRemove(int tid, const char *szAclName)
{
    // The section removed is named from tid and the ACL name as AclSection builds it.
    if (TAVO_BAD_ARG(0 < tid) || TAVO_BAD_ARG(TAVO_NULL != szAclName))
        return -1;
    return Change(LockName::kAction, [&](Batch &batch) {
        ConfFile *acl = batch.File(kAclFile);
        if (!acl)
            return -1;
        acl->Remove(AclSection(tid, szAclName));
        return 0;
    });
}

extern "C" int TAVOISCSIConfLunAdd(const TAVOISCSILUN *pLun)
{
    if (TAVO_BAD_ARG(GoodLun(pLun)))
        return -1;
    const TAVOISCSILUN &l = *pLun;
    return Change(LockName::kAction, [&](Batch &batch) {
        ConfFile *luns = batch.File(kLunFile);
        if (!luns)
            return -1;
        // The largest 64-bit value has 20 decimal digits, so 32 bytes always hold it with the
        // terminator.
        char szBytes[32];
        std::snprintf(szBytes, sizeof(szBytes), "%" PRIu64, l.cbSize);
        luns->Set(LunSection(l.lid), {{"lid", std::to_string(l.lid)},
                                      {"name", l.szName},
                                      {"rootpath", l.szPath},
                                      {"bytes", szBytes},
                                      {"pre_alloc", YesNo(l.fPreAlloc)},
                                      {"bkp_obj", l.fBackup ? "1" : "0"},
                                      {"vaai_support", YesNo(l.fVaai)}});
        return 0;
    });
}

extern "C" int TAVOISCSIConfLunRemove(const TAVOISCSILUN *pLun)
{
    // Only lid is read from the record; it names the section to remove.
    if (TAVO_BAD_ARG(TAVO_NULL != pLun) || TAVO_BAD_ARG(0 < pLun->lid))
        return -1;
    return Change(LockName::kAction, [&](Batch &batch) {
        ConfFile *luns = batch.File(kLunFile);
        if (!luns)
            return -1;
        luns->Remove(LunSection(pLun->lid));
        return 0;
    });
}

extern "C" int TAVOISCSIConfMappingAdd(int tid, int lid, int mappedLun)
{
    // mappedLun may be 0, while tid and lid must be positive.
    if (TAVO_BAD_ARG(0 < tid) || TAVO_BAD_ARG(0 < lid) || TAVO_BAD_ARG(0 <= mappedLun))
        return -1;
    return Change(LockName::kAction, [&](Batch &batch) {
        ConfFile *mappings = batch.File(kMappingFile);
        if (!mappings)
            return -1;
        // One section name per target and LUN pair, e.g. tid 2 with lid 5 gives iSCSI_MAP_T2_L5,
        // so mapping the same pair again uses the same section.
        mappings->Set("iSCSI_MAP_T" + std::to_string(tid) + "_L" + std::to_string(lid),
                      {{"tid", std::to_string(tid)}, {"lid", std::to_string(lid)}, {"lun", std::to_string(mappedLun)}});
        return 0;
    });
}
