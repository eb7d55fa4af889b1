/*
 * Writes a sandbox's account database from a list of accounts: the passwd, shadow and group files,
 * plus the appliance's per-user settings file, the Samba password file and empty group-description
 * and privilege files. WriteAccounts builds each file's text in one pass over the accounts and
 * then writes them all. WriteLoginAccounts supplies the fixed set used by the login tests, with
 * expiry days computed from the local day number. Accounts whose names hold a backslash or '@' get
 * passwd and shadow lines only.
 */
#include "harness/account_files.h"

#include <algorithm>

#include "harness/host_util.h"

namespace tavo::harness {

void AccountFilesTest::WriteAccounts(const std::vector<AccountLine> &accounts, std::string_view groupText)
{
    std::string passwd, shadow, settings, smb;
    // Starting at 1023 means the recorded index stays 1023 when no local account has a uid above
    // it; with the login accounts it ends at 1032 (noshadow), because the domain and directory
    // uids are skipped.
    int lastUid = 1023;
    for (const AccountLine &a : accounts) {
        const std::string uid = std::to_string(a.uid);
        passwd += a.name + ":x:" + uid + ":" + std::to_string(a.gid) + "::/home/" + a.name + ":/bin/sh\n";
        // Accounts built with shadow false get no shadow line at all; an empty expire leaves the
        // expiry field empty.
        if (a.shadow)
            shadow += a.name + ":*:19000:0:99999:7::" + a.expire + ":\n";
        // Domain and directory names come from the name service alone.
        if (a.name.find_first_of("\\@") != std::string::npos)
            continue;
        settings += a.name + ":0:\n";
        smb += a.name + ":" + uid + ":" + std::string(32, 'X') + ":" + std::string(32, 'X') +
               ":[U          ]:LCT-5F000000:\n";
        // Only uids below 65536 can raise the index.
        if (a.uid < 65536)
            lastUid = std::max(lastUid, a.uid);
    }
    WriteFile("/etc/passwd", passwd);
    WriteFile("/etc/shadow", shadow, 0600);
    WriteFile("/etc/group", groupText);
    WriteFile("/etc/group_desc", "");
    // The first line records the highest local uid ahead of the per-user lines.
    WriteFile("/etc/tavouser.conf", "#$_@UID__INDEX@_$" + std::to_string(lastUid) + "$\n" + settings);
    WriteFile("/etc/tavoappprivilege.conf", "");
    WriteFile("/usr/tavo/etc/private/smbpasswd", smb, 0600);
}

void AccountFilesTest::WriteLoginAccounts()
{
    // old expires at today - 1 and today at today itself, so the pair falls on either side of the
    // current local day.
    const long today = tavo_test::LocalDayNumber();
    WriteAccounts(
        {
            {"root", 0, 0},
            {"admin", 1024, 100},
            {"boss", 1028, 101},
            {"alice", 1026, 100, "-1"},
            {"bob", 1027, 100, "-1"},
            {"old", 1029, 100, std::to_string(today - 1)},
            {"today", 1030, 100, std::to_string(today)},
            {"eve", 1031, 100},
            {"noshadow", 1032, 100, "", false},
            {"DOM\\carol", 200001, 200001},
            {"dave@example.com", 300001, 300001},
        },
        "root:x:0:\n"
        "users:x:100:admin,alice,bob,old,today\n"
        "administrators:x:101:admin,DOM\\carol\n");
}

}  // namespace tavo::harness
