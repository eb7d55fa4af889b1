// The domain's administrators groups as "admin users" of the Samba
// configuration.
#include <unistd.h>

#include <string>
#include <vector>

#include "accounts/internal/account_files.h"
#include "accounts/internal/smb_global.h"
#include "accounts/internal/account_name.h"
#include "core/internal/api_guard.h"
#include "core/internal/line_reader.h"
#include "core/internal/named_lock_guard.h"
#include "core/internal/proc_spawn.h"
#include "core/internal/sz_container.h"
#include "tavo/conf.h"
#include "tavo/group.h"
#include "tavo/lock.h"
#include "tavo/log.h"

using namespace tavo;
using namespace tavo::accounts;

namespace {

constexpr const char *kWbinfo = "/usr/bin/wbinfo";
constexpr size_t kWbinfoOutputMax = 64 * 1024;
constexpr uint32_t kSmbWriteLock = TLIB_LOCK_SMB | 0x6;  // exclusive, non-blocking
constexpr const char *kSmbKeyFormat = "\t%s=%s\n";
// Relative ids of the domain's administrators groups.
constexpr const char *kDomainAdminsRid = "512";
constexpr const char *kEnterpriseAdminsRid = "519";

// The standard output of the winbind tool run with args (no shell), when
// it ran and ended with status 0.
std::optional<std::string> RunWbinfo(std::vector<std::string> args)
{
    // The program path becomes argv[0].
    args.insert(args.begin(), kWbinfo);
    std::vector<char *> argv;
    // argv points into the strings of args, which outlive the spawn.
    for (std::string &a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    ChildReaping reaping;
    UniqueFd readEnd;
    pid_t pid = SpawnWithOutputPipe(kWbinfo, argv.data(), ChildSetup{false, nullptr}, readEnd);
    if (pid < 0)
        return std::nullopt;
    // Far more than the tool prints about a domain or a SID.
    std::string out(kWbinfoOutputMax, '\0');
    // The string is cut to the bytes actually read; anything beyond kWbinfoOutputMax is not kept.
    out.resize(ReadChildOutput(readEnd.Get(), out.data(), out.size(), true));
    // The read end is closed before the child is collected.
    readEnd.Reset();
    // A non-zero exit status discards whatever output was read.
    if (CollectChild(pid, true) != 0)
        return std::nullopt;
    return out;
}

// "SID : S-1-5-21-..." of the domain's information.
std::optional<std::string> DomainSid(const std::string &workgroup)
{
    std::optional<std::string> out = RunWbinfo({"-D", workgroup});
    if (!out)
        return std::nullopt;
    // The first line whose trimmed text before the first colon is "SID" gives the value; "SID :
    // S-1-5-21-..." yields "S-1-5-21-...".
    for (std::string_view line : SplitFields(*out, '\n')) {
        size_t colon = line.find(':');
        if (colon != std::string_view::npos && TrimBlanks(line.substr(0, colon)) == "SID")
            return std::string(TrimBlanks(line.substr(colon + 1)));
    }
    return std::nullopt;
}

// "DOMAIN\name <type>" of a SID: the name without its type number.
std::optional<std::string> NameOfSid(const std::string &sid)
{
    std::optional<std::string> out = RunWbinfo({"-s", sid});
    if (!out)
        return std::nullopt;
    // Only the first line is used. It is cut at the last blank because the name itself may contain
    // blanks, so "DOM\Domain Admins 2" gives "DOM\Domain Admins"; a leading blank, or no blank at
    // all, is refused.
    std::string line(TrimBlanks(SplitFields(*out, '\n')[0]));
    size_t blank = line.find_last_of(' ');
    if (blank == std::string::npos || blank == 0)
        return std::nullopt;
    return line.substr(0, blank);
}

// The value of "admin users"; nothing when a lookup failed.
std::optional<std::string> AdminUsers(const TLIBSZHASH *pGlobal)
{
    const char *szSecurity = TLIBCSzHashGetValue(pGlobal, "security");
    const char *szWorkgroup = TLIBCSzHashGetValue(pGlobal, "workgroup");
    // When the configuration is not a domain member, an empty value is returned, which clears
    // "admin users".
    if (!szSecurity || !(EqualsNoCase(szSecurity, "ads") || EqualsNoCase(szSecurity, "domain")))
        return std::string();
    if (!szWorkgroup || !*szWorkgroup) {
        TAVO_SETERR(ERR_KEY_NOT_FOUND);
        return std::nullopt;
    }
    const std::string wg = szWorkgroup;
    // With no winbindd pid file, no lookup is made and the names are built from the workgroup:
    // "CORP" gives "@CORP\Enterprise Admins,@CORP\Domain Admins".
    if (access(kWinbinddPidFile, F_OK) != 0)
        return "@" + wg + "\\Enterprise Admins,@" + wg + "\\Domain Admins";
    std::optional<std::string> sid = DomainSid(wg);
    if (!sid) {
        TAVO_SETERR(ERR_LOOKUP_DOMAIN_SID);
        return std::nullopt;
    }
    // Both groups are looked up by domain SID plus relative id, and both must resolve; the result
    // lists Domain Admins first, the reverse of the order used in the fallback above.
    std::optional<std::string> domainAdmins = NameOfSid(*sid + "-" + kDomainAdminsRid);
    std::optional<std::string> enterpriseAdmins = NameOfSid(*sid + "-" + kEnterpriseAdminsRid);
    if (!domainAdmins || !enterpriseAdmins) {
        TAVO_SETERR(ERR_LOOKUP_DOMAIN_GROUP);
        return std::nullopt;
    }
    return "@" + *domainAdmins + ",@" + *enterpriseAdmins;
}

}  // namespace

extern "C" int TAVOGroupAddDomainAdminGrp(void)
{
    return CallNoThrow(-1, [] {
        NamedLockGuard lock(kSmbWriteLock, kLockWaitSec, TLIB_LOCK_SMB);
        if (!lock.Held()) {
            TAVO_SETERR(ERR_LOCK_FAILED);
            return -1;
        }
        SzHashPtr global = ReadSmbGlobal();
        if (!global)
            return -1;
        std::optional<std::string> value = AdminUsers(global.get());
        if (!value)
            return -1;
        // Only the "admin users" key of [global] is set; the other keys stay as they are.
        if (TLIBCFileSetSectionValue(kSmbConfFile, "global", "admin users", value->c_str(), kSmbKeyFormat) != 0)
            return -1;
        if (!lock.Release()) {
            TAVO_SETERR(ERR_UNLOCK_FAILED);
            return -1;
        }
        return 0;
    });
}
