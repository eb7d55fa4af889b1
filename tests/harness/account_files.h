/* A sandbox test that writes a small set of appliance accounts: the name
 * service files and the appliance's own per-user settings, Samba and
 * privilege files, so the user and group databases answer for them.
 *
 *   class MyTest : public AccountFilesTest { ... };
 *   WriteAccounts({{"admin", 1024, 101}, {"old", 1029, 100, Yesterday()}},
 *                 "users:x:100:old\nadministrators:x:101:admin\n");
 */
#ifndef TAVO_HARNESS_ACCOUNT_FILES_H
#define TAVO_HARNESS_ACCOUNT_FILES_H

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "harness/sandbox_test.h"

namespace tavo::harness {

struct AccountLine {
    AccountLine(std::string n, int u, int g, std::string e = "", bool s = true)
        : name(std::move(n)), uid(u), gid(g), expire(std::move(e)), shadow(s)
    {
    }
    std::string name;
    int uid;
    int gid;
    std::string expire;     // shadow expiry day; "" never expires
    bool shadow;            // false: the account has no shadow line
};

class AccountFilesTest : public SandboxTest {
protected:
    /* Writes /etc/passwd, /etc/shadow (0600), /etc/group and the
     * appliance's account files for these accounts. */
    void WriteAccounts(const std::vector<AccountLine> &accounts, std::string_view groupText);

    /* The accounts of the login tests: admin (in "administrators"), boss
     * (administrator by primary group), alice and bob (local), old
     * (expired yesterday), today (expires at the end of today), eve,
     * noshadow (no shadow line), DOM\carol (domain, listed in
     * "administrators", which counts only while the appliance is joined
     * to DOM), dave@example.com (directory). */
    void WriteLoginAccounts();
};

}  // namespace tavo::harness

using tavo::harness::AccountFilesTest;
using tavo::harness::AccountLine;

#endif
