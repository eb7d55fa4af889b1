#include "account_lookup.h"

#include <grp.h>
#include <pwd.h>
#include <shadow.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "tavo/cgi/web_man.h"
#include "tavo/log.h"

namespace tavo::cgi {

namespace {

constexpr const char *kAdminGroup = "administrators";
constexpr std::size_t kMaxBuffer = 1u << 24;

// Calls a *_r lookup with a growing buffer. 1 found, 0 not found, -1 error.
template <class Entry, class Fn>
int Lookup(Fn fn, Entry &entry, std::vector<char> &buf)
{
    buf.resize(4096);
    for (;;) {
        Entry *result = nullptr;
        int rc = fn(&entry, buf.data(), buf.size(), &result);
        if (rc == ERANGE && buf.size() < kMaxBuffer) {
            buf.resize(buf.size() * 2);
            continue;
        }
        if (rc == 0)
            return result ? 1 : 0;
        // Files-only lookups answer ENOENT for a missing entry.
        return rc == ENOENT ? 0 : -1;
    }
}

bool InAdminGroup(const struct passwd &pw)
{
    struct group gr {};
    std::vector<char> buf;
    int found = Lookup(
        [](struct group *g, char *b, std::size_t n, struct group **r) { return getgrnam_r(kAdminGroup, g, b, n, r); },
        gr, buf);
    if (found <= 0)
        return false;
    if (gr.gr_gid == pw.pw_gid)
        return true;
    for (char **m = gr.gr_mem; m && *m; ++m)
        if (std::strcmp(*m, pw.pw_name) == 0)
            return true;
    return false;
}

// The day (since 1970-01-01) that now falls on, in local time.
long LocalDay(std::time_t now)
{
    struct tm tm {};
    localtime_r(&now, &tm);
    long long local = static_cast<long long>(now) + tm.tm_gmtoff;
    return static_cast<long>(local >= 0 ? local / 86400 : (local - 86399) / 86400);
}

}  // namespace

std::optional<Account> LookupAccount(const std::string &name, std::time_t now)
{
    if (name.empty())
        return std::nullopt;
    struct passwd pw {};
    std::vector<char> pwBuf;
    int found = Lookup(
        [&name](struct passwd *p, char *b, std::size_t n, struct passwd **r) {
            return getpwnam_r(name.c_str(), p, b, n, r);
        },
        pw, pwBuf);
    if (found < 0)
        TAVO_LOGERR("getpwnam_r(%s) failed", name.c_str());
    if (found <= 0)
        return std::nullopt;

    Account account;
    if (InAdminGroup(pw))
        account.type = CGI_USER_ADMIN;
    else if (name.find('\\') != std::string::npos)
        account.type = CGI_USER_DOMAIN;
    else if (name.find('@') != std::string::npos)
        account.type = CGI_USER_LDAP;
    else
        account.type = CGI_USER_LOCAL_NORMAL;

    struct spwd sp {};
    std::vector<char> spBuf;
    int haveShadow = Lookup(
        [&name](struct spwd *s, char *b, std::size_t n, struct spwd **r) {
            return getspnam_r(name.c_str(), s, b, n, r);
        },
        sp, spBuf);
    if (haveShadow < 0) {
        // Without its expiry the account cannot be admitted.
        TAVO_LOGERR("getspnam_r(%s) failed", name.c_str());
        account.expired = true;
    }
    // The account may be used up to the end of its expiry day.
    if (haveShadow > 0 && sp.sp_expire >= 0)
        account.expired = LocalDay(now) > sp.sp_expire;
    return account;
}

}  // namespace tavo::cgi
