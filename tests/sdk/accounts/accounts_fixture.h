// An appliance sandbox with account files of realistic size: system
// accounts, the appliance's own (admin, guest), a few odd ones, and a
// few thousand generated users, with their shadow, per-user settings,
// Samba and privilege lines, groups and group descriptions.
#pragma once

#include <sys/types.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "harness/sandbox_test.h"
#include "tavo/user.h"

namespace tavo::test {

// One account as the fixture files hold it. Each Line method renders its line in one file, and the
// no* flags keep the user out of the shadow, settings or Samba file.
struct FixtureUser {
    std::string name;
    int uid = 0;
    int gid = 0;
    std::string gecos;      // as written in /etc/passwd (colon-encoded)
    std::string home;
    std::string shell;
    std::string hash;
    // Shadow ages are counted in days since 1970. A maximum of 99999 is the usual value for no
    // limit.
    long lastChange = 18000;
    long minAge = 0;
    long maxAge = 99999;
    int expire = -1;        // -1: the field is empty
    std::string mail;       // "" with a settings line, unless noMisc
    bool noShadow = false;
    bool noMisc = false;
    bool noSmb = false;

    std::string PasswdLine() const
    {
        return name + ":x:" + std::to_string(uid) + ":" + std::to_string(gid) + ":" + gecos + ":" + home + ":" + shell;
    }
    std::string ShadowLine() const
    {
        // The fields are name, hash, last change, minimum, maximum, a warning of 7 days, an empty
        // inactive field, expire (empty when negative) and an empty reserved field.
        return name + ":" + hash + ":" + std::to_string(lastChange) + ":" + std::to_string(minAge) + ":" +
               std::to_string(maxAge) + ":7::" + (expire < 0 ? "" : std::to_string(expire)) + ":";
    }
    // The settings line is name:privilege:mail with privilege 0, the format named in the comment
    // UserConfText writes.
    std::string MiscLine() const { return name + ":0:" + mail; }
    std::string SmbLine() const
    {
        // Follows the smbpasswd layout: name, uid, 32 X's in the LM field, the NT hash, the
        // account flags and the LCT- field.
        return name + ":" + std::to_string(uid) + ":" + std::string(32, 'X') + ":" + NtHash() +
               ":[U          ]:LCT-5F000000:";
    }
    // A stand-in NT hash that differs per user.
    std::string NtHash() const
    {
        char buf[40];
        // The product of uid and the multiplier wraps to 32 bits. %032X pads its at most 8 hex
        // digits with zeros to the 32 characters of an NT hash field.
        std::snprintf(buf, sizeof(buf), "%032X", static_cast<unsigned>(uid) * 2654435761u);
        return buf;
    }
};

struct FixtureGroup {
    std::string name;
    int gid;
    std::string members;    // as written in /etc/group
    std::string desc;       // "" : no description line
    // Members are written as stored, with no parsing or deduplication.
    std::string GroupLine() const { return name + ":x:" + std::to_string(gid) + ":" + members; }
};

// Keeps the account files as an in-memory model. SetUp only fills it with MakeAccounts; a test may
// edit users_, groups_ and privilegeLines_ and then call WriteAccounts. Expected file text can be
// built from the same model with the *Text methods.
class AccountsTest : public SandboxTest {
protected:
    void SetUp() override
    {
        SandboxTest::SetUp();
        if (IsSkipped())
            return;
        MakeAccounts();
    }

    // The model of the fixture files; WriteAccounts writes them.
    std::vector<FixtureUser> users_;
    std::vector<FixtureGroup> groups_;
    std::vector<std::string> privilegeLines_;
    int uidIndex_ = 0;      // the next-uid marker of /etc/tavouser.conf

    // Fills the model: generated users "user0001"... get uids from 1100 on.
    void MakeAccounts(int generated = 3000)
    {
        // Only users_ needs clearing; groups_ and privilegeLines_ are replaced by assignment
        // below.
        users_.clear();
        // The lambda returns a reference to the stored copy so callers can set more fields. It is
        // valid only until the next add, since push_back may move the vector's elements.
        auto add = [&](std::string name, int uid, int gid, std::string gecos, std::string home = "",
                       std::string shell = "/bin/sh") -> FixtureUser & {
            FixtureUser u;
            u.name = name;
            u.uid = uid;
            u.gid = gid;
            u.gecos = gecos;
            // An empty home gets the default under /var/services/homes.
            u.home = home.empty() ? "/var/services/homes/" + name : home;
            u.shell = shell;
            // The hash embeds the name, so every user's hash is distinct.
            u.hash = "$6$salt$" + name + "hash";
            users_.push_back(u);
            return users_.back();
        };
        // Accounts marked noMisc get no settings line.
        add("root", 0, 0, "root", "/root").noMisc = true;
        add("daemon", 1, 1, "daemon", "/usr/sbin", "/sbin/nologin").noMisc = true;
        add("bin", 2, 2, "bin", "/bin", "/sbin/nologin").noMisc = true;
        add("smmsp", 209, 209, "", "/var/spool/mqueue", "/sbin/nologin").noMisc = true;
        add("admin", 1024, 101, "System default user").mail = "admin@example.com";
        add("guest", 1025, 100, "Guest").noSmb = true;
        add("olduser", 1000, 100, "below the first uid");
        add("renewme", 1022, 100, "holds the reserved uid").mail = "renew@example.com";
        add("Mixed.Case", 1030, 100, "stored in mixed case");
        add("colon", 1031, 100, "a;,b;;c").mail = "colon@example.com";
        FixtureUser &expired = add("expired", 1032, 100, "expired long ago");
        expired.expire = 100;
        FixtureUser &fixed = add("nochange", 1033, 100, "may not change the password");
        fixed.minAge = 100000;
        add("noshadow", 1034, 100, "no shadow line").noShadow = true;
        add("jimbob", 1035, 100, "name ends like another");
        add("bob", 1036, 100, "short name");
        // Generated users take uids from 1100 upwards: user0001 gets 1100 and user3000 gets 4099.
        for (int i = 1; i <= generated; ++i) {
            char name[16];
            std::snprintf(name, sizeof(name), "user%04d", i);
            FixtureUser &u = add(name, 1100 + i - 1, 100, "User " + std::to_string(i));
            u.mail = std::string(name) + "@example.com";
        }
        // The marker holds the last uid handed out. That is 4099 for 3000 generated users, or
        // 1036, bob's uid, when none are generated.
        uidIndex_ = generated > 0 ? 1100 + generated - 1 : 1036;
        // nobody is added last, so its line ends passwd, shadow and the settings file.
        add("nobody", 65534, 65534, "nobody", "/nonexistent", "/sbin/nologin").noMisc = true;

        // The team line mixes an upper-case name, a member without an account, a group reference
        // and nobody. staff has gid 50, below users.
        groups_ = {
            {"root", 0, "", ""},
            {"bin", 2, "", ""},
            {"users", 100, "", "Default user group"},
            {"administrators", 101, "admin", "System default admin group"},
            {"sys102", 102, "", "holds the reserved gid"},
            {"smmsp", 209, "", ""},
            {"staff", 50, "user0001", ""},
            {"team", 65537, "user0001,USER0002,ghost,@other,nobody", "Team of two"},
            {"other", 65538, "user0003", "Other group"},
            {"Mixed", 70000, "Mixed.Case,jimbob", "Mixed case group"},
        };
        // The privilege lines cover a user with two privileges, an upper-case name with odd
        // characters, and a user with none.
        privilegeLines_ = {"user0001:TAVO.FTP:TAVO.WebDav", "USER0002:TAVO.Odd;,Name", "bob:"};
    }

    void WriteAccounts()
    {
        WriteFile("/etc/passwd", PasswdText());
        WriteFile("/etc/shadow", ShadowText(), 0640, 0, 42);
        WriteFile("/etc/tavouser.conf", UserConfText());
        WriteFile("/etc/tavoappprivilege.conf", Join(privilegeLines_));
        WriteFile("/usr/tavo/etc/private/smbpasswd", SmbText(), 0600);
        WriteFile("/etc/group", GroupText());
        WriteFile("/etc/group_desc", GroupDescText());
        // User homes are off and Samba is on in the settings file; guest support is on in the
        // defaults.
        WriteFile("/etc/tavoinfo.conf", "userHomeEnable=\"no\"\nrunsamba=\"yes\"\n");
        WriteFile("/etc.defaults/tavoinfo.conf", "guestsupport=\"yes\"\n");
        // The share's valid users list repeats nobody and names the team group.
        WriteFile("/usr/tavo/etc/smb.conf",
                  "[global]\n\tsecurity=user\n\tworkgroup=WORKGROUP\n"
                  "[share1]\n\tvalid users=nobody,bob,jimbob,@team,nobody\n\tpath=/volume1/share1\n");
        WriteFile("/etc/TZ", "UTC0\n");
    }

    static std::string Join(const std::vector<std::string> &lines)
    {
        std::string text;
        for (const std::string &line : lines)
            text += line + "\n";
        return text;
    }
    template <class Fn>
    std::string UserLines(Fn &&fn, bool (*skip)(const FixtureUser &)) const
    {
        std::string text;
        for (const FixtureUser &u : users_)
            if (!skip(u))
                text += fn(u) + "\n";
        return text;
    }
    std::string PasswdText() const
    {
        return UserLines([](const FixtureUser &u) { return u.PasswdLine(); }, [](const FixtureUser &) { return false; });
    }
    std::string ShadowText() const
    {
        return UserLines([](const FixtureUser &u) { return u.ShadowLine(); },
                         [](const FixtureUser &u) { return u.noShadow; });
    }
    std::string UserConfText() const
    {
        // The first line carries uidIndex_ between the marker and a closing $, for example
        // #$_@UID__INDEX@_$4099$ with 3000 generated users.
        return "#$_@UID__INDEX@_$" + std::to_string(uidIndex_) + "$\n" +
               "# record user misc, format \"user_name:user_privilege:user_mail\"\n" +
               UserLines([](const FixtureUser &u) { return u.MiscLine(); }, [](const FixtureUser &u) { return u.noMisc; });
    }
    std::string SmbText() const
    {
        return UserLines([](const FixtureUser &u) { return u.SmbLine(); },
                         [](const FixtureUser &u) { return u.noSmb || (u.uid < 1024 && u.name != "daemon"); });
    }
    std::string GroupText() const
    {
        std::string text;
        for (const FixtureGroup &g : groups_)
            text += g.GroupLine() + "\n";
        return text;
    }
    std::string GroupDescText() const
    {
        std::string text;
        for (const FixtureGroup &g : groups_)
            if (!g.desc.empty())
                text += g.name + ":" + g.desc + "\n";
        return text;
    }

    const FixtureUser *FindUser(const std::string &name) const
    {
        // The search is linear with an exact, case-sensitive name. The pointer stays valid only
        // until users_ changes.
        for (const FixtureUser &u : users_)
            if (u.name == name)
                return &u;
        return nullptr;
    }

    // The files of the live caches.
    static std::vector<std::string> UserCacheFiles()
    {
        std::vector<std::string> files;
        // The user caches are one file per source, all sharing the same prefix and numeric suffix.
        for (const char *suffix : {".name", ".uid", ".smb", ".misc", ".shadow", ".appprivilege"})
            files.push_back(std::string("/tmp/.db.user") + suffix + ".2668");
        return files;
    }
    static std::vector<std::string> GroupCacheFiles()
    {
        std::vector<std::string> files;
        for (const char *suffix : {".name", ".id", ".desc"})
            files.push_back(std::string("/tmp/.db.group") + suffix + ".2668");
        return files;
    }
};

// Lines of a text, without their newlines.
inline std::vector<std::string> Lines(const std::string &text)
{
    // A trailing newline adds no empty last line, and an empty text gives no lines. For example,
    // "a\nb\n" and "a\nb" both give two lines.
    std::vector<std::string> lines;
    size_t from = 0;
    while (from < text.size()) {
        size_t nl = text.find('\n', from);
        if (nl == std::string::npos)
            nl = text.size();
        lines.push_back(text.substr(from, nl - from));
        from = nl + 1;
    }
    return lines;
}

// Two texts line by line, reporting the first line that differs rather
// than both texts (the account files have thousands of lines).
inline ::testing::AssertionResult SameLines(const std::string &actual, const std::string &expected)
{
    std::vector<std::string> a = Lines(actual), e = Lines(expected);
    // Past the end of the shorter text a line compares as "(no line)", so an extra or missing line
    // is reported by its number.
    for (size_t i = 0; i < std::max(a.size(), e.size()); ++i) {
        const std::string got = i < a.size() ? a[i] : "(no line)";
        const std::string want = i < e.size() ? e[i] : "(no line)";
        if (got != want)
            return ::testing::AssertionFailure() << "line " << i + 1 << " is [" << got << "], expected [" << want
                                                 << "] (" << a.size() << " lines, expected " << e.size() << ")";
    }
    // Lines hides whether a final newline is present, so that is compared here on its own.
    if ((!actual.empty() && actual.back() != '\n') != (!expected.empty() && expected.back() != '\n'))
        return ::testing::AssertionFailure() << "the last line ends differently";
    return ::testing::AssertionSuccess();
}

// A user to store given by its name alone: every other field unset, the
// ids left to the store.
inline TAVOUSER NameOnlyUser(const char *name)
{
    TAVOUSER user{};
    // The name is not copied, so the caller's string must stay alive while the user is used. The
    // const_cast only matches the field's type.
    user.szName = const_cast<char *>(name);
    user.pw_uid = -1;
    user.pw_gid = -1;
    user.expire = -1;
    return user;
}

// Stores users through TAVOUserSet (a null old name: a new user); its
// result, and each user's code in *pCodes.
inline int StoreUsers(std::vector<const char *> oldNames, std::vector<TAVOUSER> users,
                      std::vector<TAVOERR> *pCodes = nullptr)
{
    std::vector<const TAVOUSER *> rgpUser;
    // Pointers into the by-value copy users, which lives until this function returns.
    for (TAVOUSER &u : users)
        rgpUser.push_back(&u);
    PTAVOMRESULT pResult = TAVOMResultAlloc();
    int r = TAVOUserSet(oldNames.data(), rgpUser.data(), static_cast<int>(rgpUser.size()), &pResult);
    if (pCodes) {
        pCodes->clear();
        // Codes are copied from the result's nItems entries before it is freed.
        for (uint32_t i = 0; i < pResult->nItems; ++i)
            pCodes->push_back(pResult->rgErr[i]);
    }
    TAVOMResultFree(pResult);
    return r;
}

}  // namespace tavo::test
