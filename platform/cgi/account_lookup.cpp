/*
 * Looks up a named user with TAVOUserGet and turns it into an Account. The type is administrator
 * when the user belongs to "administrators", by member list or primary gid; otherwise it follows
 * the characters of the requested name. Expiry compares the local day of now with the stored
 * expiry day. The user and group blocks are freed by unique_ptr deleters on every return.
 */
#include "account_lookup.h"

#include <cstring>
#include <memory>

#include "tavo/cgi/web_man.h"
#include "tavo/group.h"
#include "tavo/log.h"
#include "tavo/user.h"

namespace tavo::cgi {

namespace {

constexpr const char *kAdminGroup = "administrators";

struct UserFree {
    void operator()(TAVOUSER *p) const { TAVOUserFree(p); }
};
struct GroupFree {
    void operator()(TAVOGROUP *p) const { TAVOGroupFree(p); }
};

// A member of "administrators" by its member list or its primary group.
bool InAdminGroup(const TAVOUSER &user)
{
    PTAVOGROUP raw = nullptr;
    if (TAVOGroupGet(kAdminGroup, &raw) < 0)
        return false;
    std::unique_ptr<TAVOGROUP, GroupFree> group(raw);
    if (group->nGid == user.pw_gid)
        return true;
    for (char **m = group->rgszMem; m && *m; ++m)
        if (std::strcmp(*m, user.szName) == 0)
            return true;
    return false;
}

// The day (since 1970-01-01) that now falls on, in local time.
long LocalDay(std::time_t now)
{
    struct tm tm {};
    localtime_r(&now, &tm);
    long long local = static_cast<long long>(now) + tm.tm_gmtoff;
    // Floors negative values too: a local time of -1 gives (-1 - 86399) / 86400 = -1, not 0. With
    // a +3600 offset, now = 86399 becomes 89999, which is day 1.
    return static_cast<long>(local >= 0 ? local / 86400 : (local - 86399) / 86400);
}

}  // namespace

std::optional<Account> LookupAccount(const std::string &name, std::time_t now)
{
    if (name.empty())
        return std::nullopt;
    PTAVOUSER raw = nullptr;
    if (TAVOUserGet(name.c_str(), &raw) < 0) {
        // A missing user yields nothing without a log entry; any other failure is logged.
        if (TLIBCErrGet() != ERR_NO_SUCH_USER)
            TAVO_LOGERR("TAVOUserGet(%s) failed, tavoerr=[0x%04X %s:%d]", name.c_str(), TLIBCErrGet(),
                        TLIBCErrGetFile() ? TLIBCErrGetFile() : "", TLIBCErrGetLine());
        return std::nullopt;
    }
    std::unique_ptr<TAVOUSER, UserFree> user(raw);

    Account account;
    account.name = user->szName;
    // Checked first, so a domain or LDAP account in "administrators" is typed as administrator.
    if (InAdminGroup(*user))
        account.type = CGI_USER_ADMIN;
    else if (name.find('\\') != std::string::npos)
        account.type = CGI_USER_DOMAIN;
    else if (name.find('@') != std::string::npos)
        account.type = CGI_USER_LDAP;
    else
        account.type = CGI_USER_LOCAL_NORMAL;
    // The account may be used up to the end of its expiry day.
    account.expired = user->expire >= 0 && LocalDay(now) > user->expire;
    return account;
}

}  // namespace tavo::cgi
