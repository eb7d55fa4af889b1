// The account behind a login session, looked up on every request.
#ifndef TAVO_CGI_ACCOUNT_LOOKUP_H
#define TAVO_CGI_ACCOUNT_LOOKUP_H

#include <ctime>
#include <optional>
#include <string>

namespace tavo::cgi {

struct Account {
    // The name as the account database stores it (local names are
    // matched without regard to letter case).
    std::string name;
    // One of the CGI_USER_* bits of web_man.h.
    int type = 0;
    bool expired = false;
};

// The account of name, or nothing when there is none. Its type: a member
// of the group "administrators" is an administrator; otherwise a name
// with a backslash is a domain account, one with "@" a directory (LDAP)
// account, any other a local normal user. Expired: the shadow expiry day
// has ended (local time); an account without one never expires.
//
// Answered by the appliance's user and group databases (local names from
// their caches, domain and directory names through the name service).
std::optional<Account> LookupAccount(const std::string &name, std::time_t now);

}  // namespace tavo::cgi

#endif
