// Writing the account files back from the user cache.
#include <algorithm>
#include <cerrno>
#include <string>
#include <vector>

#include "accounts/internal/account_cache.h"
#include "accounts/internal/account_files.h"
#include "accounts/internal/account_name.h"
#include "accounts/internal/record_text.h"
#include "core/internal/api_guard.h"
#include "core/internal/file_rewrite.h"
#include "core/internal/sz_container.h"
#include "tavo/log.h"

using namespace tavo;
using namespace tavo::accounts;

namespace {

// Indices into kTargets and into the vector of rewrites; kOutCount sizes both.
enum : size_t { kOutPasswd, kOutShadow, kOutUserConf, kOutSmb, kOutAppPriv, kOutCount };

struct Target {
    const char *szPath;
    bool fSecret;  // password hashes: never group or world access (new: 0600), else new files get 0644
};
constexpr Target kTargets[kOutCount] = {
    {kPasswdFile, false}, {kShadowFile, true}, {kUserConfFile, false}, {kSmbPasswdFile, true}, {kAppPrivFile, false},
};
// Files are put in place in this order, which differs from kTargets: passwd follows shadow and the
// Samba file, and the settings file comes last.
constexpr size_t kRenameOrder[] = {kOutAppPriv, kOutSmb, kOutShadow, kOutPasswd, kOutUserConf};

struct LocalLine {
    uint32_t uid;
    bool owner;  // the uid record names this account
    std::string key;
    std::string line;
};

// Every local account of the name records, in ascending uid order. Accounts
// that share a uid ("toor" beside root) are all kept: the one the uid
// record names first, the others in key order.
bool LocalLines(PTAVOUSERDB pUserDb, std::vector<LocalLine> &lines)
{
    // Name records with fewer than three colon fields, non-local names, or no leading uid in the
    // third field are left out.
    int r = WalkRecords(pUserDb->pPWDName, [&](std::string_view key, std::string_view line) {
        auto fields = SplitFields(line, ':');
        if (fields.size() < 3 || NameKind(fields[0]) != AUTH_LOCAL)
            return true;
        std::optional<uint32_t> uid = LeadingUid(fields[2]);
        if (uid)
            lines.push_back({*uid, false, std::string(key), std::string(line)});
        return true;
    });
    if (r != 0)
        return false;
    // The sort is stable, so accounts with equal uids keep the walk's key order.
    std::stable_sort(lines.begin(), lines.end(), [](const LocalLine &a, const LocalLine &b) { return a.uid < b.uid; });
    // Each run of equal uids is one group. Groups of more than one are reordered so that the
    // account named by the uid record comes first. For uid 0 with "root" and "toor" and a uid
    // record naming root, root comes first.
    for (size_t i = 0; i < lines.size();) {
        size_t end = i + 1;
        while (end < lines.size() && lines[end].uid == lines[i].uid)
            ++end;
        if (end - i > 1) {
            std::optional<std::string> owner = GetText(pUserDb->pPWDUID, IdKey(lines[i].uid));
            for (size_t j = i; j < end; ++j)
                lines[j].owner = owner && KeyText(lines[j].key) == *owner;
            std::stable_sort(lines.begin() + static_cast<std::ptrdiff_t>(i),
                             lines.begin() + static_cast<std::ptrdiff_t>(end),
                             [](const LocalLine &a, const LocalLine &b) { return a.owner && !b.owner; });
        }
        i = end;
    }
    return true;
}

// Each local user as its passwd, shadow, settings and Samba lines.
bool WriteUsers(PTAVOUSERDB pUserDb, std::vector<std::unique_ptr<FileRewrite>> &out)
{
    std::vector<LocalLine> lines;
    if (!LocalLines(pUserDb, lines))
        return false;
    for (const LocalLine &user : lines) {
        // A missing shadow line is only logged: the user still gets a passwd line with no shadow
        // line.
        std::optional<std::string> shadow = GetText(pUserDb->pPWDShadow, user.key);
        if (!shadow) {
            const std::string name = KeyText(user.key);
            TAVO_LOGERR("TLIBCBdbGet(pUserDb->pPWDShadow) [%s] failed. tavoerr=0x%04X", name.c_str(), TLIBCErrGet());
        }
        std::optional<std::string> misc = GetText(pUserDb->pPWDTavoser, user.key);
        // Missing settings or Samba lines are left out silently.
        std::optional<std::string> smb = GetText(pUserDb->pPWDSMB, user.key);
        if (!out[kOutPasswd]->Write(user.line + "\n") || (shadow && !out[kOutShadow]->Write(*shadow + "\n")) ||
            (misc && !out[kOutUserConf]->Write(*misc + "\n")) || (smb && !out[kOutSmb]->Write(*smb + "\n")))
            return false;
    }
    return true;
}

bool WritePrivileges(PTAVOUSERDB pUserDb, FileRewrite &out)
{
    // Keys first: the lists are read by key after the walk.
    std::vector<std::string> names;
    // The names are collected first, and each list is then read by its name.
    if (WalkRecords(pUserDb->pPWDTavoAppPriv, [&](std::string_view key, std::string_view) {
            names.push_back(KeyText(std::string(key)));
            return true;
        }) != 0)
        return false;
    char szDomain[256] = "";
    int fDomain = 0, fFileService = 0;
    // Domain filtering applies only when the query succeeds and reports both a domain and file
    // service.
    const bool fJoined = WINIQuery1(szDomain, sizeof(szDomain), &fDomain, &fFileService) == 0 && fDomain &&
                         fFileService;
    for (const std::string &name : names) {
        size_t slash = name.find('\\');
        // When joined, a name with a backslash is kept only if its prefix equals the domain,
        // ignoring case. With "CORP", "corp\ann" is kept and "other\bob" is skipped; names without
        // a backslash are always kept.
        if (fJoined && slash != std::string::npos && !EqualsNoCase(name.substr(0, slash), szDomain))
            continue;
        SzListPtr list(TLIBCListDBGet1(pUserDb->pPWDTavoAppPriv, name.c_str(), 0));
        // A missing list or a failed dump of any name fails the whole dump.
        if (!list || TLIBUserPrivilegeDump(out.Out(), name.c_str(), list.get()) != 0)
            return false;
    }
    return true;
}

bool FinishAll(std::vector<std::unique_ptr<FileRewrite>> &out)
{
    for (auto &rw : out) {
        // errno is cleared first so that an older value is not reported; ENOSPC becomes
        // ERR_NOT_ENOUGH_SPACE.
        errno = 0;
        if (!rw->Finish()) {
            int err = errno;
            TAVO_LOGERR("fflush failed!! errno=%d/%m", err);
            TAVO_SETERR(err == ENOSPC ? ERR_NOT_ENOUGH_SPACE : ERR_WRITE_FAILED);
            return false;
        }
    }
    return true;
}

}  // namespace

extern "C" int TAVOUserDBDump(PTAVOUSERDB pUserDb)
{
    if (TAVO_BAD_ARG(TAVO_NULL != pUserDb))
        return -1;
    return CallNoThrow(-1, [&] {
        std::vector<std::unique_ptr<FileRewrite>> out;
        // All five files are opened before anything is written; any open failure returns -1 before
        // writing starts.
        for (const Target &target : kTargets) {
            auto rw = std::make_unique<FileRewrite>(target.szPath);
            if (target.fSecret)
                rw->SecretFile();
            if (!rw->OpenOrNew()) {
                TAVO_LOGERR("fail to open file[%s]", target.szPath);
                TAVO_SETERR(ERR_OPEN_FAILED);
                return -1;
            }
            out.push_back(std::move(rw));
        }

        std::optional<int32_t> nextUid = GetInt32(pUserDb->pPWDUID, kCurrentUidKey);
        if (!nextUid) {
            TAVO_LOGERR("TLIBCBdbGet() failed, tavoerr=0x%04X", TLIBCErrGet());
            return -1;
        }
        // The first line carries the next uid. For a next uid of 1030 it reads "#$" +
        // kUidIndexName + "$1030$".
        std::string header = std::string("#$") + kUidIndexName + "$" + std::to_string(*nextUid) + "$\n" +
                             "# record user misc, format \"user_name:user_privilege:user_mail\"\n";
        if (!out[kOutUserConf]->Write(header) || !WriteUsers(pUserDb, out) ||
            !WritePrivileges(pUserDb, *out[kOutAppPriv]) || !FinishAll(out))
            return -1;

        // A failed rename returns at once, and files renamed before it stay replaced.
        for (size_t i : kRenameOrder) {
            if (!out[i]->Rename()) {
                TAVO_LOGERR("rename %s file failed!", kTargets[i].szPath);
                return -1;
            }
        }
        const std::pair<PTAVOBDB, const char *> sources[] = {
            {pUserDb->pPWDName, kPasswdFile},        {pUserDb->pPWDShadow, kShadowFile},
            {pUserDb->pPWDTavoser, kUserConfFile},   {pUserDb->pPWDSMB, kSmbPasswdFile},
            {pUserDb->pPWDTavoAppPriv, kAppPrivFile},
        };
        // Each cache is stamped against the file it was written to.
        for (const auto &[pDb, szSource] : sources) {
            if (!StampOwnWrite(pDb, szSource)) {
                TAVO_LOGERR("UserDbConfSyncTimeSet() failed! tavoerr=0x%04X", TLIBCErrGet());
                return -1;
            }
        }
        // The store that preceded this dump is complete.
        return TLIBCBdbDeprecatedSet(pUserDb->pPWDName, 0) == 0 ? 0 : -1;
    });
}
