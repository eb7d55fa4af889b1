// Storing users: id assignment, the files written back exactly, refusals,
// renames followed in the files that name users, the renewal of uid
// 1022, the end of the uid range, readers running while stores run, and
// the multi-result record.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "accounts_fixture.h"
#include "harness/emulation.h"
#include "harness/host_util.h"
#include "tavo/err.h"
#include "tavo/user.h"

namespace {

using tavo::test::AccountsTest;
using tavo::test::FixtureUser;
using tavo::test::Lines;
using tavo::test::SameLines;
using ::testing::HasSubstr;
using ::testing::Not;

// A user to store, owning its texts.
struct NewUser {
    // The defaults are empty texts and /bin/sh as shell. uid and gid start at -1: a new user then
    // gets the next free uid and group 100, and a changed user keeps its uid, as the rename tests
    // show.
    NewUser(std::string n = "", std::string h = "", std::string f = "", std::string sh = "/bin/sh", std::string m = "")
        : name(std::move(n)), hash(std::move(h)), fullname(std::move(f)), shell(std::move(sh)), mail(std::move(m))
    {
    }
    std::string name, hash, fullname, shell, mail;
    int32_t uid = -1, gid = -1, expire = -1;
    // Points the record's texts at this object's own strings, so the record is only usable while
    // this NewUser lives and its strings stay unchanged; the fields not set here stay zero.
    TAVOUSER Fields()
    {
        TAVOUSER u{};
        u.szName = name.data();
        u.szPasswd = hash.data();
        u.szFullname = fullname.data();
        u.pw_shell = shell.data();
        u.szMail = mail.data();
        u.pw_uid = uid;
        u.pw_gid = gid;
        u.expire = expire;
        return u;
    }
};

// Stores the batch; the result and the per-user codes.
int Store(std::vector<const char *> oldNames, std::vector<NewUser> users, std::vector<TAVOERR> *pCodes = nullptr)
{
    std::vector<TAVOUSER> fields;
    for (NewUser &u : users)
        fields.push_back(u.Fields());
    return tavo::test::StoreUsers(std::move(oldNames), std::move(fields), pCodes);
}

// stable_sort keeps accounts that share a uid in their fixture order, which the expected file
// texts depend on.
std::vector<FixtureUser> ByUid(std::vector<FixtureUser> users)
{
    std::stable_sort(users.begin(), users.end(), [](const FixtureUser &a, const FixtureUser &b) { return a.uid < b.uid; });
    return users;
}

// Days since 1970 in UTC, the unit of the lastChange values given to the new model users.
long Today()
{
    return static_cast<long>(time(nullptr) / 86400);
}

TEST_F(AccountsTest, NewUsersGetFreeIdsAndTheFilesAreWrittenBack)
{
    WriteAccounts();
    InSandbox([this] {
        std::vector<TAVOERR> codes;
        NewUser first{"carol", "$6$c$hash", "Carol: the first", "/bin/bash", "carol@example.com"};
        NewUser second{"dave", "", "", "/sbin/nologin", ""};
        second.gid = 101;
        // Both old names are null, so both entries are new users.
        ASSERT_EQ(Store({nullptr, nullptr}, {first, second}, &codes), 0);
        EXPECT_EQ(codes, (std::vector<TAVOERR>{ERR_SUCCESS, ERR_SUCCESS}));

        // The uids after the last one assigned; the users group by default.
        PTAVOUSER pUser = nullptr;
        ASSERT_EQ(TAVOUserGet("Carol", &pUser), 0);
        // 4100 is the first uid after the last one assigned; the index line checked below then
        // holds 4101, the last uid given out.
        EXPECT_EQ(pUser->pw_uid, 4100);
        EXPECT_EQ(pUser->pw_gid, 100);
        EXPECT_STREQ(pUser->szFullname, "Carol: the first");
        EXPECT_STREQ(pUser->pw_dir, "/var/services/homes/carol");
        EXPECT_STREQ(pUser->szMail, "carol@example.com");
        ASSERT_EQ(TAVOUserGet("dave", &pUser), 0);
        EXPECT_EQ(pUser->pw_uid, 4101);
        EXPECT_EQ(pUser->pw_gid, 101);

        // Every file holds the local users in ascending uid order.
        std::vector<FixtureUser> model = users_;
        // Their smbpasswd lines carry a change time of now: compared below.
        const long today = Today();
        // The model's gecos is the escaped form: the ":" of the description becomes ";," in the
        // passwd line. noSmb is set because the new users' smbpasswd lines are removed by pattern
        // below rather than compared.
        model.push_back({.name = "carol", .uid = 4100, .gid = 100, .gecos = "Carol;, the first",
                         .home = "/var/services/homes/carol", .shell = "/bin/bash", .hash = "$6$c$hash",
                         .lastChange = today, .mail = "carol@example.com", .noSmb = true});
        // Without a hash a new account gets none that logs in.
        model.push_back({.name = "dave", .uid = 4101, .gid = 101, .gecos = "",
                         .home = "/var/services/homes/dave", .shell = "/sbin/nologin", .hash = "*",
                         .lastChange = today, .mail = "", .noSmb = true});
        // Builds each expected file from the model in uid order, leaving out shadow, misc and smb
        // lines for users flagged without them; smbpasswd holds only uids of 1024 and up plus
        // daemon.
        std::string passwd, shadow, misc, smb;
        for (const FixtureUser &u : ByUid(model)) {
            passwd += u.PasswdLine() + "\n";
            if (!u.noShadow)
                shadow += u.ShadowLine() + "\n";
            if (!u.noMisc)
                misc += u.MiscLine() + "\n";
            if (!u.noSmb && (u.uid >= 1024 || u.name == "daemon"))
                smb += u.SmbLine() + "\n";
        }
        EXPECT_TRUE(SameLines(tavo_test::ReadFile("/etc/passwd"), passwd));
        EXPECT_TRUE(SameLines(tavo_test::ReadFile("/etc/shadow"), shadow));
        // tavouser.conf starts with the uid index, here 4101, and a format comment, then the misc
        // lines.
        EXPECT_TRUE(SameLines(tavo_test::ReadFile("/etc/tavouser.conf"),
                              "#$_@UID__INDEX@_$4101$\n# record user misc, format \"user_name:user_privilege:user_mail\"\n" +
                                  misc));
        // New accounts have no Samba password yet; the change time is now.
        std::string smbNow = std::regex_replace(
            tavo_test::ReadFile("/usr/tavo/etc/private/smbpasswd"),
            std::regex("(carol|dave):(410[01]):X{32}:X{32}:\\[U {10}\\]:LCT-[0-9A-F]{8}:\n"), "");
        EXPECT_TRUE(SameLines(smbNow, smb));
        // Storing users without privileges leaves the privilege file as the fixture wrote it.
        EXPECT_EQ(tavo_test::ReadFile("/etc/tavoappprivilege.conf"),
                  "BOB:\nUSER0001:TAVO.FTP:TAVO.WebDav\nUSER0002:TAVO.Odd;,Name\n");

        // A store of the same files again changes nothing but the new user.
        ASSERT_EQ(Store({nullptr}, {NewUser{"erin"}}), 0);
        ASSERT_EQ(TAVOUserGet("erin", &pUser), 0);
        EXPECT_EQ(pUser->pw_uid, 4102);
        TAVOUserFree(pUser);
        EXPECT_THAT(tavo_test::ReadFile("/etc/passwd"),
                    HasSubstr("dave:x:4101:101::/var/services/homes/dave:/sbin/nologin\n"
                              "erin:x:4102:100::/var/services/homes/erin:/bin/sh\n"
                              "nobody:"));
    });
}

// A line whose uid field has text after its digits is taken in by its
// digits; a store writes it back as it was.
TEST_F(AccountsTest, OddUidFieldsSurviveAStore)
{
    MakeAccounts(10);
    WriteAccounts();
    // The odd line is appended after the fixture's lines; after the store it is expected before
    // user0001, whose uid is 1100, so it is placed by its leading digits 1040.
    WriteFile("/etc/passwd", PasswdText() + "odd:x:1040abc:100:odd uid:/var/services/homes/odd:/bin/sh\n");
    InSandbox([] {
        ASSERT_EQ(Store({nullptr}, {NewUser{"carol"}}), 0);
        EXPECT_THAT(tavo_test::ReadFile("/etc/passwd"),
                    HasSubstr("\nodd:x:1040abc:100:odd uid:/var/services/homes/odd:/bin/sh\nuser0001:"));
    });
}

TEST_F(AccountsTest, RefusedStoresChangeNothing)
{
    WriteAccounts();
    // The passwd text before any store; every refused case must leave /etc/passwd byte for byte
    // equal to it.
    const std::string passwd = PasswdText();
    InSandbox([&passwd] {
        struct {
            const char *what;
            const char *oldName;
            NewUser user;
            TAVOERR code;
        } cases[] = {
            {"existing name in another case", nullptr, NewUser{"BOB"}, ERR_USER_EXISTS},
            {"uid of another user", nullptr, [] { NewUser u{"carol"}; u.uid = 1036; return u; }(), ERR_USER_EXISTS},
            {"empty name", nullptr, NewUser{""}, ERR_INVALID_USERNAME},
            {"colon in the name", nullptr, NewUser{"a:b"}, ERR_INVALID_USERNAME},
            {"comma in the name", nullptr, NewUser{"a,b"}, ERR_INVALID_USERNAME},
            {"slash in the name", nullptr, NewUser{"../etc"}, ERR_INVALID_USERNAME},
            {"domain name", nullptr, NewUser{"DOM\\x"}, ERR_INVALID_USERNAME},
            {"line break in the shell", nullptr, [] { NewUser u{"carol"}; u.shell = "/bin/sh\nevil::0:0"; return u; }(),
             ERR_INVALID_USERNAME},
            {"old name unknown", "ghost", NewUser{"ghost2"}, ERR_NO_SUCH_USER},
            {"renamed onto another user", "bob", NewUser{"JimBob"}, ERR_USER_EXISTS},
        };
        for (auto &c : cases) {
            SCOPED_TRACE(c.what);
            std::vector<TAVOERR> codes;
            // Each case is stored alone: -1 overall, with its code both in codes and in
            // TLIBCErrGet.
            EXPECT_EQ(Store({c.oldName}, {c.user}, &codes), -1);
            EXPECT_EQ(codes, std::vector<TAVOERR>{c.code});
            EXPECT_EQ(TLIBCErrGet(), c.code);
            EXPECT_EQ(tavo_test::ReadFile("/etc/passwd"), passwd);
        }

        // In a batch the others are stored.
        std::vector<TAVOERR> codes;
        // One refusal makes the batch's result -1, yet the valid user is still stored and gets the
        // first free uid, 4100.
        EXPECT_EQ(Store({nullptr, nullptr}, {NewUser{"bob"}, NewUser{"carol"}}, &codes), -1);
        EXPECT_EQ(codes, (std::vector<TAVOERR>{ERR_USER_EXISTS, ERR_SUCCESS}));
        EXPECT_THAT(tavo_test::ReadFile("/etc/passwd"), HasSubstr("\ncarol:x:4100:100:"));
    });
}

TEST_F(AccountsTest, ARenameIsFollowedEverywhere)
{
    WriteAccounts();
    WriteFile("/etc/tavoinfo.conf", "userHomeEnable=\"yes\"\nrunsamba=\"yes\"\n");
    // The homes service link points at a folder of a volume.
    MakeDir("/volume1/homes/bob", 0700, 1036, 100);
    WriteFile("/volume1/homes/bob/notes", "kept\n");
    // /var/services/homes is a link into the volume, so the moved folder is checked through the
    // link.
    MakeSymlink("/var/services/homes", "/volume1/homes");
    Box().AddVolume("/volume1");
    InSandbox([] {
        PTAVOUSER pBob = nullptr, pFirst = nullptr;
        ASSERT_EQ(TAVOUserGet("bob", &pBob), 0);
        ASSERT_EQ(TAVOUserGet("user0001", &pFirst), 0);
        // robert is given an empty hash, yet the shadow line below keeps bob's hash and day: an
        // empty hash on a change keeps the stored one.
        NewUser robert{"robert", "", pBob->szFullname, pBob->pw_shell, pBob->szMail};
        NewUser first{"first", pFirst->szPasswd, pFirst->szFullname, pFirst->pw_shell, pFirst->szMail};
        // Neither user sets a uid, so robert keeps 1036 and first keeps 1100.
        first.expire = pFirst->expire;
        TAVOUserFree(pBob);
        TAVOUserFree(pFirst);
        // Old names match in any letter case: "BOB" renames bob.
        ASSERT_EQ(Store({"BOB", "user0001"}, {robert, first}), 0);

        std::string passwd = tavo_test::ReadFile("/etc/passwd");
        EXPECT_THAT(passwd, HasSubstr("\nrobert:x:1036:100:short name:/var/services/homes/robert:/bin/sh\n"));
        EXPECT_THAT(passwd, HasSubstr("\nfirst:x:1100:100:User 1:/var/services/homes/first:/bin/sh\n"));
        EXPECT_THAT(passwd, Not(HasSubstr("\nbob:")));
        // jimbob is untouched: renames replace whole names only, never parts of names.
        EXPECT_THAT(passwd, HasSubstr("\njimbob:x:1035:"));
        // The password and its day stay.
        EXPECT_THAT(tavo_test::ReadFile("/etc/shadow"), HasSubstr("\nrobert:$6$salt$bobhash:18000:0:99999:7:::\n"));
        EXPECT_THAT(tavo_test::ReadFile("/usr/tavo/etc/private/smbpasswd"),
                    HasSubstr("\nrobert:1036:" + std::string(32, 'X') + ":"));
        EXPECT_THAT(tavo_test::ReadFile("/etc/tavouser.conf"), HasSubstr("\nrobert:0:\n"));
        // The privilege entry moves to the new name, written upper-cased.
        EXPECT_THAT(tavo_test::ReadFile("/etc/tavoappprivilege.conf"), HasSubstr("FIRST:TAVO.FTP:TAVO.WebDav\n"));
        // Lists that name users, whole names only.
        EXPECT_THAT(tavo_test::ReadFile("/usr/tavo/etc/smb.conf"),
                    HasSubstr("\tvalid users=nobody,robert,jimbob,@team,nobody\n"));
        std::string group = tavo_test::ReadFile("/etc/group");
        EXPECT_THAT(group, HasSubstr("\nstaff:x:50:first\n"));
        // Group member lists follow the rename, while other entries, unknown names and @
        // references included, stay as they were.
        EXPECT_THAT(group, HasSubstr("\nteam:x:65537:first,USER0002,ghost,@other,nobody\n"));
        EXPECT_THAT(group, HasSubstr("\nMixed:x:70000:Mixed.Case,jimbob\n"));
        // The home folder moved with its contents.
        EXPECT_EQ(tavo_test::ReadFile("/var/services/homes/robert/notes"), "kept\n");
        EXPECT_NE(access("/var/services/homes/bob", F_OK), 0);
        struct stat st {};
        // first's home folder is present, owned by its uid and private to it.
        ASSERT_EQ(stat("/var/services/homes/first", &st), 0);
        EXPECT_EQ(st.st_uid, 1100u);
        EXPECT_EQ(st.st_mode & 0777, 0700u);

        PTAVOUSER pUser = nullptr;
        // The old name no longer resolves, while the new one carries the old hash.
        EXPECT_EQ(TAVOUserGet("bob", &pUser), -1);
        ASSERT_EQ(TAVOUserGet("robert", &pUser), 0);
        EXPECT_STREQ(pUser->szPasswd, "$6$salt$bobhash");
        TAVOUserFree(pUser);
    });
}

TEST_F(AccountsTest, TheReservedUidIsRenewed)
{
    WriteAccounts();
    InSandbox([] {
        // Storing renewme under its own name moves it off the reserved uid 1022 to the next free
        // uid, 4100, keeps its hash, and writes 4100 as the new uid index.
        ASSERT_EQ(Store({"renewme"}, {NewUser{"renewme", "", "holds the reserved uid", "/bin/sh", "renew@example.com"}}),
                  0);
        PTAVOUSER pUser = nullptr;
        ASSERT_EQ(TAVOUserGet("renewme", &pUser), 0);
        EXPECT_EQ(pUser->pw_uid, 4100);
        EXPECT_STREQ(pUser->szPasswd, "$6$salt$renewmehash");
        EXPECT_EQ(TAVOUserGetByUid(1022, &pUser), -1);
        TAVOUserFree(pUser);
        EXPECT_THAT(tavo_test::ReadFile("/etc/passwd"), Not(HasSubstr(":1022:")));
        EXPECT_THAT(tavo_test::ReadFile("/etc/tavouser.conf"), HasSubstr("#$_@UID__INDEX@_$4100$\n"));
    });
}

// Accounts that share a uid all survive every store: "toor" and "lp" at
// uid 0 beside root, "twin" beside user0001. The first of a uid in the
// files keeps it for lookups by uid and stays first.
TEST_F(AccountsTest, AccountsSharingAUidSurviveStores)
{
    MakeAccounts(10);
    // Inserted at position 1, so toor comes directly after root in the files.
    users_.insert(users_.begin() + 1, FixtureUser{.name = "toor", .uid = 0, .gid = 0, .gecos = "second root",
                                                  .home = "/root", .shell = "/bin/sh", .hash = "$6$t$toor",
                                                  .mail = "", .noMisc = true});
    users_.push_back({.name = "lp", .uid = 0, .gid = 7, .gecos = "printer", .home = "/var/spool/lpd",
                      .shell = "/bin/sh", .hash = "*", .mail = "", .noMisc = true});
    users_.push_back({.name = "twin", .uid = 1100, .gid = 100, .gecos = "shares a uid",
                      .home = "/var/services/homes/twin", .shell = "/bin/sh", .hash = "$6$w$twin", .mail = ""});
    WriteAccounts();
    InSandbox([] {
        // The name that a lookup by uid returns, or "(none)" when the lookup fails.
        auto nameOfUid = [](uint32_t uid) {
            PTAVOUSER pUser = nullptr;
            std::string name = TAVOUserGetByUid(uid, &pUser) == 0 ? pUser->szName : "(none)";
            TAVOUserFree(pUser);
            return name;
        };
        auto fullnameOf = [](const char *szName) {
            PTAVOUSER pUser = nullptr;
            std::string name = TAVOUserGet(szName, &pUser) == 0 ? pUser->szFullname : "(none)";
            TAVOUserFree(pUser);
            return name;
        };
        // Checks that root stays the first line of passwd and shadow, that each named account has
        // both lines, and that uid 0 still resolves to root.
        auto expectAll = [&](const char *szWhen, std::vector<std::string> names) {
            SCOPED_TRACE(szWhen);
            const std::string passwd = tavo_test::ReadFile("/etc/passwd");
            const std::string shadow = tavo_test::ReadFile("/etc/shadow");
            // rfind with position 0 only matches at the start, so this is a prefix test.
            EXPECT_EQ(passwd.rfind("root:x:0:0:", 0), 0u) << passwd.substr(0, 200);
            EXPECT_EQ(shadow.rfind("root:", 0), 0u);
            for (const std::string &name : names) {
                EXPECT_THAT(passwd, HasSubstr("\n" + name + ":x:"));
                EXPECT_THAT(shadow, HasSubstr("\n" + name + ":"));
            }
            EXPECT_EQ(nameOfUid(0), "root");
        };

        ASSERT_EQ(Store({nullptr}, {NewUser{"carol"}}), 0);
        expectAll("a new user", {"toor", "lp", "twin", "user0001", "carol"});
        EXPECT_EQ(nameOfUid(1100), "user0001");

        NewUser toor{"toor", "", "changed root", "/bin/sh"};
        toor.uid = 0;
        toor.gid = 0;
        // Changing toor, which shares uid 0 and gid 0 with root, must leave root's description as
        // it was.
        ASSERT_EQ(Store({"toor"}, {toor}), 0);
        expectAll("toor changed", {"toor", "lp", "twin", "user0001"});
        EXPECT_EQ(fullnameOf("toor"), "changed root");
        EXPECT_EQ(fullnameOf("root"), "root");

        NewUser printer{"printer", "", "renamed", "/bin/sh"};
        printer.uid = 0;
        // A rename of lp, also at uid 0, must likewise leave root first and resolving.
        ASSERT_EQ(Store({"lp"}, {printer}), 0);
        expectAll("lp renamed", {"toor", "printer", "twin", "user0001"});

        // user0001 leaves the uid it shared: twin keeps it.
        NewUser moved{"user0001", "", "User 1", "/bin/sh", "user0001@example.com"};
        // With user0001 moved to 1600, a lookup of 1100 gives twin, the one left holding that uid.
        moved.uid = 1600;
        ASSERT_EQ(Store({"user0001"}, {moved}), 0);
        expectAll("user0001 moved", {"toor", "printer", "twin", "user0001"});
        EXPECT_EQ(nameOfUid(1100), "twin");
        EXPECT_EQ(nameOfUid(1600), "user0001");
    });
}

// With every uid from 1024 to 5120 taken nothing can be assigned; with
// one freed, the search wraps around to it.
TEST_F(AccountsTest, TheUidRangeEnds)
{
    MakeAccounts(0);
    // Adds an account for every uid from 1024 to 5120 that the fixture does not use, so no uid in
    // that range is free.
    for (int uid = 1024; uid <= 5120; ++uid) {
        bool taken = std::any_of(users_.begin(), users_.end(), [uid](const FixtureUser &u) { return u.uid == uid; });
        if (!taken) {
            FixtureUser u;
            u.name = "fill" + std::to_string(uid);
            u.uid = uid;
            u.gid = 100;
            u.home = "/var/services/homes/" + u.name;
            u.shell = "/bin/sh";
            u.hash = "*";
            users_.push_back(u);
        }
    }
    // The index is the range's end, so the search has nothing above it to take.
    uidIndex_ = 5120;
    WriteAccounts();
    InSandbox([] {
        TAVOUSERDB db{};
        ASSERT_EQ(TAVOUserDBOpen(O_RDONLY, &db), 0);
        int32_t uid = 0;
        // The free-uid search fails with ERR_TOO_MANY_USERS, and Store reports the same code for
        // the user.
        EXPECT_EQ(TAVOUserGetFreeUid(&db, &uid), -1);
        EXPECT_EQ(TLIBCErrGet(), ERR_TOO_MANY_USERS);
        ASSERT_EQ(TAVOUserDBClose(&db), 0);
        std::vector<TAVOERR> codes;
        EXPECT_EQ(Store({nullptr}, {NewUser{"carol"}}, &codes), -1);
        EXPECT_EQ(codes, std::vector<TAVOERR>{ERR_TOO_MANY_USERS});
    });
    // Moving fill1500 to 9999, outside the range, frees 1500; the search starting after 5120 wraps
    // round to it.
    WriteFile("/etc/passwd", std::regex_replace(PasswdText(), std::regex("fill1500:x:1500:"), "fill1500:x:9999:"));
    InSandbox([] {
        ASSERT_EQ(Store({nullptr}, {NewUser{"carol"}}), 0);
        int32_t uid = 0;
        ASSERT_EQ(TAVOUserGetUGID("carol", &uid, nullptr), 0);
        EXPECT_EQ(uid, 1500);
    });
}

// Readers in another process while stores run: every lookup succeeds and
// sees one whole state of the user (the description and the mail of the
// same store), and the text file is always whole.
TEST_F(AccountsTest, ReadersDuringStoresSeeOldOrNew)
{
    TAVO_SKIP_UNDER_EMULATION(tavo::harness::kEmulatedSpeed);
    WriteAccounts();
    // Each fixture user has one passwd line, so a whole file has exactly this many lines.
    const int passwdLines = static_cast<int>(users_.size());
    InSandbox([passwdLines] {
        // The child is the reader; it loops until the parent creates /tmp/stores-done.
        pid_t reader = fork();
        if (reader == 0) {
            int states = 0, last = -1, bad = 0;
            PTAVOUSER pUser = nullptr;
            while (access("/tmp/stores-done", F_OK) != 0) {
                if (TAVOUserGet("user1500", &pUser) != 0) {
                    std::fprintf(stderr, "lookup failed: 0x%04X\n", TLIBCErrGet());
                    ++bad;
                    continue;
                }
                // a and b are the state numbers in the description and in the mail, both 0 for the
                // fixture's own values; a mismatch means fields from two different stores.
                int a = -1, b = -1;
                if (std::sscanf(pUser->szFullname, "state %d", &a) != 1)
                    a = 0;  // the fixture's own description
                if (std::sscanf(pUser->szMail, "%d@state", &b) != 1)
                    b = 0;
                if (a != b) {
                    std::fprintf(stderr, "torn: [%s] [%s]\n", pUser->szFullname, pUser->szMail);
                    ++bad;
                }
                // Counts changes of the state seen, which shows the reader ran while the stores
                // ran.
                if (a != last)
                    ++states;
                last = a;
                std::string passwd = tavo_test::ReadFile("/etc/passwd");
                int lines = static_cast<int>(std::count(passwd.begin(), passwd.end(), '\n'));
                // user1500 keeps uid 2599 through every store, since no uid is set; a wrong line
                // count or a missing line means the file was read part-written.
                if (lines != passwdLines || passwd.find("\nuser1500:x:2599:100:") == std::string::npos) {
                    std::fprintf(stderr, "passwd with %d lines\n", lines);
                    ++bad;
                }
            }
            TAVOUserFree(pUser);
            std::ofstream("/tmp/states") << states;
            // _exit ends the child without running the parent's exit handlers; the status tells
            // the parent whether any read was bad.
            _exit(bad == 0 ? 0 : 1);
        }
        ASSERT_GT(reader, 0);
        // Twenty-five stores, 20 ms apart, give the reader time to see several states.
        for (int k = 1; k <= 25; ++k) {
            NewUser u{"user1500", "", "state " + std::to_string(k), "/bin/sh", std::to_string(k) + "@state"};
            EXPECT_EQ(Store({"user1500"}, {u}), 0);
            usleep(20000);
        }
        // Tells the reader to stop; it writes its count of states to /tmp/states before exiting.
        std::ofstream("/tmp/stores-done") << "1";
        int status = 0;
        ASSERT_EQ(waitpid(reader, &status, 0), reader);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the reader saw a torn state";
        int states = std::stoi(tavo_test::ReadFile("/tmp/states"));
        EXPECT_GE(states, 3) << "the reader did not run alongside the stores";
    });
}

TEST_F(AccountsTest, MultiResultRecord)
{
    tavo::harness::Result r = InSandbox([] {
        PTAVOMRESULT p = TAVOMResultAlloc();
        ASSERT_NE(p, nullptr);
        // A fresh record holds 80 bytes: with the 16-byte head and 4 bytes per item seen below,
        // room for 16 items.
        EXPECT_EQ(p->cbAlloc, 80u);
        EXPECT_EQ(p->nItems, 0u);
        // No items is no success, while the plugin counts as succeeding until fPluginFail is set.
        EXPECT_EQ(TAVOMResultIsSuccess(p), 0);  // no items is no success
        EXPECT_EQ(TAVOMResultIsPluginSuccess(p), 1);

        // Prepare sets the count and fills every item with the given code, so success needs each
        // item set to ERR_SUCCESS.
        ASSERT_EQ(TAVOMResultPrepare(&p, 3, ERR_UNKNOWN), 0);
        EXPECT_EQ(p->cbAlloc, 80u);  // large enough already
        EXPECT_EQ(TAVOMResultIsSuccess(p), 0);
        for (uint32_t i = 0; i < 3; ++i)
            EXPECT_EQ(TAVOMResultSet(p, i, ERR_SUCCESS), 0);
        EXPECT_EQ(TAVOMResultIsSuccess(p), 1);
        // Index 3 is past the three items; the set is refused and its check is logged.
        EXPECT_EQ(TAVOMResultSet(p, 3, ERR_SUCCESS), -1);
        EXPECT_EQ(TLIBCErrGet(), ERR_BAD_PARAMETERS);

        // 40 items need 16 + 4 * 40 = 176 bytes, more than 80, so the record grows; Prepare takes
        // &p because the block can move.
        ASSERT_EQ(TAVOMResultPrepare(&p, 40, ERR_USER_EXISTS), 0);
        EXPECT_EQ(p->cbAlloc, 16u + 4 * 40);
        EXPECT_EQ(p->rgErr[39], ERR_USER_EXISTS);
        p->fPluginFail = 1;
        EXPECT_EQ(TAVOMResultIsPluginSuccess(p), 0);
        // Preparing again clears fPluginFail and fills both items with ERR_SUCCESS, so the record
        // succeeds at once.
        ASSERT_EQ(TAVOMResultPrepare(&p, 2, ERR_SUCCESS), 0);
        EXPECT_EQ(p->fPluginFail, 0);
        EXPECT_EQ(TAVOMResultIsSuccess(p), 1);
        TAVOMResultFree(p);
    });
    // The refused set names its failed check in the syslog.
    EXPECT_THAT(r.syslog, testing::Contains(HasSubstr("Invaild Argument (idx < pMResult->nItems)=[0]")));
}

}  // namespace
