// Group steps of the configuration migration: the mail submission group,
// the administrators group, the reserved gid and the domain's
// administrators in the Samba configuration.
#include <cerrno>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "migration/account_steps.h"
#include "migration/err_text.h"
#include "migration/file_replace.h"
#include "migration/steps.h"
#include "tavo/sdk.h"

#undef TAVO_LOG_UNIT
#define TAVO_LOG_UNIT "updater_lib"

namespace {

constexpr const char *kAdminGroup = "administrators";
constexpr int32_t kAdminGid = 101;
constexpr int32_t kReservedGid = 102;
constexpr int32_t kLocalGidFirst = 65536;
constexpr int kMaxRenameTries = 1023;
constexpr uint32_t kEventAdminGroupRenamed = 0x11800602;

std::vector<std::string> SplitMembers(std::string_view text)
{
    std::vector<std::string> members;
    for (;;) {
        size_t comma = text.find(',');
        members.emplace_back(text.substr(0, comma));
        if (comma == std::string_view::npos)
            return members;
        text.remove_prefix(comma + 1);
    }
}

// Where the member list of a group line starts: after its third ":".
std::optional<size_t> MembersAt(std::string_view line)
{
    size_t at = 0;
    for (int i = 0; i < 3; ++i) {
        at = line.find(':', at);
        if (at == std::string_view::npos)
            return std::nullopt;
        ++at;
    }
    return at;
}

bool HasMember(std::string_view line, const char *szName)
{
    std::optional<size_t> at = MembersAt(line);
    if (!at)
        return false;
    for (const std::string &m : SplitMembers(line.substr(*at)))
        if (m == szName)
            return true;
    return false;
}

// The group line with "admin" among its members: in front of the member
// "nobody" when there is one, else last. Nothing for a line that is no
// group line.
std::optional<std::string> WithAdmin(std::string_view line)
{
    std::optional<size_t> at = MembersAt(line);
    if (!at)
        return std::nullopt;
    std::string_view list = line.substr(*at);
    std::vector<std::string> members = list.empty() ? std::vector<std::string>{} : SplitMembers(list);
    size_t nobody = members.size();
    for (size_t i = 0; i < members.size(); ++i)
        if (members[i] == "nobody")
            nobody = i;
    members.insert(members.begin() + static_cast<long>(nobody), "admin");
    std::string out(line.substr(0, *at));
    for (size_t i = 0; i < members.size(); ++i)
        out += (i ? "," : "") + members[i];
    return out;
}

// The first name "administrators<n>" (n from 1) of no group; the last one
// tried when all are taken.
std::string FreeAdminGroupName()
{
    std::string name;
    for (int n = 1; n <= kMaxRenameTries; ++n) {
        name = std::string(kAdminGroup) + std::to_string(n);
        int32_t gid = 0;
        if (TAVOGroupGetGID(name.c_str(), &gid) != 0 && TLIBCErrGet() == ERR_NO_SUCH_GROUP)
            return name;
    }
    return name;
}

// Moves a local "administrators" group above the system gids out of the
// way. -1 when that failed.
int RenameHighAdminGroup()
{
    int32_t gid = 0;
    if (TAVOGroupGetGID(kAdminGroup, &gid) != 0 || gid < kLocalGidFirst)
        return 0;
    const std::string newName = FreeAdminGroupName();
    PTAVOGROUP pGroup = nullptr;
    if (TAVOGroupGet(kAdminGroup, &pGroup) != 0) {
        TAVO_LOGERR("Failed to TAVOGroupGet(%s) [0x%04X %s:%d]", kAdminGroup, TLIBCErrGet(), UPDTErrFileText(),
                    TLIBCErrGetLine());
        return -1;
    }
    PTAVOGROUP pRenamed = nullptr;
    int r = TAVOGroupAlloc2(newName.c_str(), pGroup->nGid, pGroup->rgszMem, AUTH_LOCAL, &pRenamed);
    TAVOGroupFree(pGroup);
    if (r == 0)
        r = TAVOGroupSet(pRenamed);
    TAVOGroupFree(pRenamed);
    if (r < 0) {
        TAVO_LOGERR("Failed to TAVOGroupSet(%s) [0x%04X %s:%d]", newName.c_str(), TLIBCErrGet(), UPDTErrFileText(),
                    TLIBCErrGetLine());
        return -1;
    }
    TAVOLogSet1(2, 1, kEventAdminGroupRenamed, kAdminGroup, newName.c_str(), "", "");
    return 0;
}

// The rest of UpdateAddAdminGroup, after the privilege file.
int AddAdminGroup()
{
    // The group caches are built from this file too.
    if (!EnsureFile(kGroupDescFile, 0644)) {
        TAVO_LOGERR("Failed to create %s. errno=%d/%m", kGroupDescFile, errno);
        return -1;
    }
    if (RenameHighAdminGroup() < 0)
        return -1;
    int32_t gid = 0;
    if (TAVOGroupGetGID(kAdminGroup, &gid) == 0) {
        if (gid != kAdminGid)
            TAVO_LOGERR("There is a group named %s whose gid = %d.", kAdminGroup, gid);
        return 0;
    }
    // Only a group that surely is not there is added: a lookup that failed
    // otherwise must not give a second "administrators" line.
    if (TLIBCErrGet() != ERR_NO_SUCH_GROUP) {
        TAVO_LOGERR("Failed to TAVOGroupGetGID(%s) [0x%04X %s:%d]", kAdminGroup, TLIBCErrGet(), UPDTErrFileText(),
                    TLIBCErrGetLine());
        return -1;
    }
    char szLine[128];
    std::snprintf(szLine, sizeof(szLine), "%s:x:%d:%s", kAdminGroup, kAdminGid, "admin");
    if (TLIBCFileAddLine(kGroupFile, nullptr, szLine, TLIB_MATCH_AFTER) < 1) {
        TAVO_LOGERR("Failed to TLIBCFileAddLine in to %s. [0x%04X %s:%d]", kGroupFile, TLIBCErrGet(),
                    UPDTErrFileText(), TLIBCErrGetLine());
        return -1;
    }
    std::snprintf(szLine, sizeof(szLine), "%s:System default admin group", kAdminGroup);
    if (TLIBCFileAddLine(kGroupDescFile, nullptr, szLine, TLIB_MATCH_AFTER) < 1) {
        TAVO_LOGERR("Failed to TLIBCFileAddLine in to %s. [0x%04X %s:%d]", kGroupDescFile, TLIBCErrGet(),
                    UPDTErrFileText(), TLIBCErrGetLine());
        return -1;
    }
    return 0;
}

}  // namespace

int UpdateSmmspGroup(void)
{
    const char *szKey = "smmsp:";
    char szLine[1024] = "";
    int err = 0;
    if (TLIBCFileGetLine(kGroupFile, szKey, szLine, sizeof(szLine), TLIB_MATCH_BEGIN) <= 0) {
        TAVO_LOGERR("TLIBCFileGetLine() failed! file=[%s] key=[%s] errno=[0x%04X]", kGroupFile, szKey, TLIBCErrGet());
    } else if (HasMember(szLine, "admin")) {
        err = -1;
    } else if (std::optional<std::string> line = WithAdmin(szLine)) {
        if (TLIBCFileSetLine(kGroupFile, szKey, line->c_str(), TLIB_MATCH_BEGIN) < 0)
            TAVO_LOGERR("TLIBCFileSetLine() write %s failed! key=[%s] errno=[0x%04X]", kGroupFile, szKey,
                        TLIBCErrGet());
    } else {
        TAVO_LOGERR("[%s] is no group line", szLine);
    }
    TAVO_LOGERR("%s, err=%d", __func__, err);
    return err;
}

int UpdateAddAdminGroup(void)
{
    int err = -1;
    // The privilege file is there from now on, if empty.
    if (FILE *fp = std::fopen(kAppPrivFile, "a")) {
        std::fclose(fp);
        err = AddAdminGroup();
    }
    TAVO_LOGERR("%s, err: %d", __func__, err);
    return err;
}

int UpdateRenewGroupGID(void)
{
    return ForEachLocalAccount(TAVOGroupEnum, "group", [](const char *szName) {
        int32_t gid = 0;
        if (TAVOGroupGetGID(szName, &gid) != 0) {
            TAVO_LOGERR("get uid/gid failed for %s.", szName);
            char szKey[256];
            std::snprintf(szKey, sizeof(szKey), "%s:x:%d:", szName, kReservedGid);
            // The whole name: "staff:x:102:" must not hit "oldstaff:x:102:".
            RemoveLine(kGroupFile, szKey);
            return;
        }
        if (gid != kReservedGid)
            return;
        PTAVOGROUP pGroup = nullptr;
        int r = TAVOGroupGet(szName, &pGroup);
        if (r == 0) {
            pGroup->nGid = -1;
            r = TAVOGroupSet(pGroup);
        }
        TAVOGroupFree(pGroup);
        if (r < 0)
            TAVO_LOGERR("Renew ( create) group[%s] gid failed.", szName);
    });
}

int UpdateRenewUserGroupID(void)
{
    int users = UpdateRenewUserUID();
    int groups = UpdateRenewGroupGID();
    return users < 0 || groups < 0 ? -1 : 0;
}

int UpdateSmbAdminUsers(void)
{
    int r = TAVOGroupAddDomainAdminGrp();
    if (r < 0)
        TAVO_LOGERR("Fail to add 'admin users' entry to smb.conf[0x%04X %s:%d]", TLIBCErrGet(), UPDTErrFileText(),
                    TLIBCErrGetLine());
    return r;
}
