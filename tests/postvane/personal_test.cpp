// Personal settings through lighttpd and curl: who may load and save them,
// the files in the account's home folder, and refused values.
#include <sys/stat.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "mail_package_fixture.h"

namespace tavo::test {
namespace {

using ::testing::Contains;
using ::testing::HasSubstr;

// Expected answer for a save that fails: for an account without a home folder, and for every
// refused value in RefusedValuesLeaveTheHomeFolderAsItWas.
const Json::Value kNoHome =
    J(R"({"errinfo": {"sec": "error", "key": "no_user_home", "line": 2108}, "success": false})");

// alice and bob of the login accounts.
constexpr uid_t kAliceUid = 1026;
// With kAliceUid and kUsersGid this sets the owners of the home folders made in SetUp. Files
// written for alice are checked against kAliceUid and kUsersGid.
constexpr uid_t kBobUid = 1027;
constexpr gid_t kUsersGid = 100;

// Builds a save_personal body, with the arguments in order as forward_enable, forward_addr,
// keep_copy, reply_enable, subject and message. Every member is always set, even when empty.
Json::Value Settings(const char *user, bool forward, const char *addr, bool keep, bool reply, const char *subject,
                     const char *message)
{
    Json::Value v(Json::objectValue);
    v["action"] = "save_personal";
    v["user"] = user;
    v["forward_enable"] = forward;
    v["forward_addr"] = addr;
    v["keep_copy"] = keep;
    v["reply_enable"] = reply;
    v["subject"] = subject;
    v["message"] = message;
    return v;
}

// Adds home folders for alice and bob, a session for bob, and helpers to load and save personal
// settings and to inspect the home folders on the host.
class PersonalTest : public MailPackageTest {
protected:
    void SetUp() override
    {
        MailPackageTest::SetUp();
        // After a skipped base setup no folders or session are made.
        if (IsSkipped())
            return;
        // Each folder is owned by its account with mode 0700. eve gets no folder, and the cases
        // for an account without home rely on that.
        MakeDir("/home/alice", 0700, kAliceUid, kUsersGid);
        MakeDir("/home/bob", 0700, kBobUid, kUsersGid);
        bob_ = CreateSession("bob");
    }
    // The user name is appended to the query unescaped, so a caller that needs escaping passes it
    // already encoded, as "DOM%5Ccarol" does.
    HttpRequest LoadAs(const Login &who, const std::string &user)
    {
        return Form(who, "action=load_personal&user=" + user);
    }
    HttpRequest SaveAs(const Login &who, const Json::Value &body) { return JsonRequest(who, body.toStyledString()); }
    // Uses lstat, so a link is reported as a link and not as its target. A failed call becomes a
    // test failure naming the path, and the zeroed struct is returned.
    struct stat Stat(const std::string &inside)
    {
        struct stat st {};
        EXPECT_EQ(lstat(HostPath(inside).c_str(), &st), 0) << inside;
        return st;
    }
    // Every file of the two home folders with its content.
    std::map<std::string, std::string> HomeFiles()
    {
        std::map<std::string, std::string> files;
        // Walks both home folders recursively. A link is recorded by its target instead of being
        // read, so a replaced or retargeted link changes the map. The fixture prefix is cut off
        // because ReadFile takes a path inside the fixture.
        for (const auto &e : std::filesystem::recursive_directory_iterator(HostPath("/home")))
            files[e.path().string()] = e.is_symlink() ? "-> " + std::filesystem::read_symlink(e.path()).string()
                                                      : ReadFile(e.path().string().substr(Fixture().string().size()));
        return files;
    }

    Login bob_;
};

// All cases go out in one Send, in order, so later cases see earlier effects. For example, the
// last load sees what the administrator saved for bob after bob's own save.
TEST_F(PersonalTest, EachCallerReachesOnlyWhatTheyMay)
{
    const Json::Value aliceSettings = Settings("alice", true, "alice@example.org", false, false, "", "");
    struct Case {
        const char *name;
        HttpRequest request;
        int status;
        Json::Value answer;
    };
    // Settings never saved load as these. subject and message are left out while the reply is off.
    const Json::Value defaults = J(R"({"forward_enable": false, "forward_addr": "", "keep_copy": false,
                                       "reply_enable": false, "success": true})");
    const std::vector<Case> cases = {
        {"administrator loads alice", LoadAs(admin_, "alice"), 200, defaults},
        {"alice loads her own", LoadAs(alice_, "alice"), 200, defaults},
        {"alice saves her own", SaveAs(alice_, aliceSettings), 200, kSuccess},
        {"alice loads bob's", LoadAs(alice_, "bob"), 200, kSystemError},
        {"alice saves bob's", SaveAs(alice_, Settings("bob", true, "evil@example.com", false, false, "", "")), 200,
         kSystemError},
        {"bob saves his own", SaveAs(bob_, Settings("bob", false, "", false, true, "Away", "Back soon")), 200,
         kSuccess},
        {"administrator saves bob's", SaveAs(admin_, Settings("bob", false, "", false, true, "Out", "Later")), 200,
         kSuccess},
        {"domain account", LoadAs(carol_, "DOM\\carol"), 403, J(R"({"success": false, "reason": "forbidden"})")},
        {"no session", LoadAs(Login{}, "alice"), 401, kNotLoggedIn},
        {"no session saves", SaveAs(Login{}, aliceSettings), 401, kNotLoggedIn},
        {"administrator for an unknown account", LoadAs(admin_, "nosuch"), 200, kSystemError},
        {"administrator for a domain account", LoadAs(admin_, "DOM%5Ccarol"), 200, kSystemError},
        {"administrator for an account without home", LoadAs(admin_, "eve"), 200, kSystemError},
        {"administrator saves for an account without home", SaveAs(admin_, Settings("eve", false, "", false, false,
                                                                                      "", "")),
         200, kNoHome},
        {"bob loads what the administrator saved", LoadAs(bob_, "bob"), 200,
         J(R"({"forward_enable": false, "forward_addr": "", "keep_copy": false, "reply_enable": true,
               "subject": "Out", "message": "Later", "success": true})")},
    };
    // The requests keep the order of cases, so r[i] answers cases[i].
    std::vector<HttpRequest> requests;
    for (const Case &c : cases)
        requests.push_back(c.request);
    auto r = Send(requests);
    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        EXPECT_EQ(r[i].status, cases[i].status) << r[i].body;
        EXPECT_EQ(r[i].json, cases[i].answer) << r[i].body;
    }
    // Index 4 is alice saving bob's settings, 10 is the unknown account, and 13 is the save for
    // eve without a home folder.
    EXPECT_THAT(r[4].syslog, Contains(HasSubstr("user [alice] may not call")));
    EXPECT_THAT(r[10].syslog, Contains(HasSubstr("load personal setting fail")));
    EXPECT_THAT(r[13].syslog, Contains(HasSubstr("Fail to save personal setting")));
    // Only alice's own forward landed; bob never forwards.
    EXPECT_EQ(ReadFile("/home/alice/.forward"), "alice@example.org\n");
    // bob's own save and the administrator's save both had forwarding off, and alice's save for
    // bob was refused, so bob has no .forward.
    EXPECT_FALSE(Exists("/home/bob/.forward"));
}

TEST_F(PersonalTest, SettingsRoundTripThroughTheHomeFolder)
{
    // Saves and loads alternate in one Send, so each load reflects the save before it.
    auto r = Send({
        SaveAs(alice_, Settings("alice", true, "alice@example.org", true, true, "Away", "Back on Monday.\nAlice")),
        LoadAs(alice_, "alice"),
        // The reply off keeps subject and message, which the load no
        // longer shows.
        SaveAs(alice_, Settings("alice", true, "alice@example.org", false, false, "Gone", "Text")),
        LoadAs(alice_, "alice"),
    });
    ASSERT_EQ(r.size(), 4u);
    EXPECT_EQ(r[0].json, kSuccess) << r[0].body;
    EXPECT_EQ(r[1].json, J(R"({"forward_enable": true, "forward_addr": "alice@example.org", "keep_copy": true,
        "reply_enable": true, "subject": "Away", "message": "Back on Monday.\nAlice", "success": true})"))
        << r[1].body;
    EXPECT_EQ(r[2].json, kSuccess) << r[2].body;
    EXPECT_EQ(r[3].json, J(R"({"forward_enable": true, "forward_addr": "alice@example.org", "keep_copy": false,
        "reply_enable": false, "success": true})"))
        << r[3].body;
    // The second save stored "Gone" in .postvane even though the load with the reply off does not
    // return it.
    EXPECT_THAT(ReadFile("/home/alice/.postvane"), HasSubstr("subject=Gone\n"));
    EXPECT_EQ(ReadFile("/home/alice/.forward"), "alice@example.org\n");
    // Both files must be regular files owned by alice and the users group, whoever sent the
    // request.
    for (const char *file : {"/home/alice/.forward", "/home/alice/.postvane"}) {
        struct stat st = Stat(file);
        EXPECT_TRUE(S_ISREG(st.st_mode)) << file;
        EXPECT_EQ(st.st_uid, kAliceUid) << file;
        EXPECT_EQ(st.st_gid, kUsersGid) << file;
    }
    // Only .postvane is required to be readable by its owner alone.
    EXPECT_EQ(Stat("/home/alice/.postvane").st_mode & 0777, 0600u);
    // No temporary file stays behind.
    for (const auto &e : std::filesystem::directory_iterator(HostPath("/home/alice")))
        EXPECT_THAT(e.path().filename().string(), ::testing::AnyOf(".forward", ".postvane"));

    // Keeping a copy delivers to alice's own mailbox too.
    auto keep = Send(SaveAs(alice_, Settings("alice", true, "alice@example.org", true, false, "", "")));
    EXPECT_EQ(keep.json, kSuccess) << keep.body;
    // With keep_copy on, .forward lists the backslashed account name before the forward address.
    EXPECT_EQ(ReadFile("/home/alice/.forward"), "\\alice, alice@example.org\n");
    auto off = Send(SaveAs(alice_, Settings("alice", false, "", false, false, "", "")));
    EXPECT_EQ(off.json, kSuccess) << off.body;
    // Switching forwarding off removes .forward instead of leaving it empty.
    EXPECT_FALSE(Exists("/home/alice/.forward"));
}

TEST_F(PersonalTest, RefusedValuesLeaveTheHomeFolderAsItWas)
{
    // Sets a known valid state for the later comparison. The test stops here if the save fails.
    ASSERT_EQ(Send(SaveAs(alice_, Settings("alice", true, "alice@example.org", false, true, "Away", "Text"))).json,
              kSuccess);
    const auto before = HomeFiles();
    struct Case {
        const char *addr;
        const char *subject;
    };
    // Forwarding and the reply are on in each case. The addresses are a pipe, a path, an include
    // line, an embedded newline, a list, a bare local name and an empty text; the last case puts a
    // header line in the subject.
    const Case cases[] = {
        {"|/bin/sh -c evil", "s"}, {"/etc/passwd", "s"},        {":include:/etc/x", "s"},
        {"a@example.com\n|x", "s"}, {"a@example.com, root", "s"}, {"root", "s"},
        {"", "s"},                  {"a@example.com", "Away\nBcc: x@example.com"},
    };
    std::vector<HttpRequest> requests;
    for (const Case &c : cases)
        requests.push_back(SaveAs(alice_, Settings("alice", true, c.addr, false, true, c.subject, "m")));
    auto r = Send(requests);
    for (size_t i = 0; i < r.size(); ++i) {
        SCOPED_TRACE(cases[i].addr);
        // Every refusal gives the same answer as a save for an account without a home folder.
        EXPECT_EQ(r[i].json, kNoHome) << r[i].body;
    }
    // Exact equality, so no file was added, removed or changed, temporary files included.
    EXPECT_EQ(HomeFiles(), before);
}

TEST_F(PersonalTest, PlantedLinksAreNeitherReadNorFollowed)
{
    // Kept to prove after the save that the link target was not written.
    const std::string shadow = ReadFile("/etc/shadow");
    WriteFile("/etc/victim", "forward=yes\nforward_addr=secret@example.com\n");
    MakeSymlink("/home/alice/.postvane", "/etc/victim");
    MakeSymlink("/home/alice/.forward", "/etc/shadow");
    auto r = Send({LoadAs(alice_, "alice"),
                   SaveAs(alice_, Settings("alice", true, "alice@example.org", false, false, "", "")),
                   LoadAs(alice_, "alice")});
    // The .postvane link is not read, so the load shows the defaults and not the target's
    // forwarding, and it logs the link.
    EXPECT_EQ(r[0].json, J(R"({"forward_enable": false, "forward_addr": "", "keep_copy": false,
                               "reply_enable": false, "success": true})"))
        << r[0].body;
    EXPECT_THAT(r[0].syslog, Contains(HasSubstr("Ignoring the link")));
    EXPECT_EQ(r[1].json, kSuccess) << r[1].body;
    // The save replaced the links, and the next load reads alice's own file.
    EXPECT_EQ(r[2].json["forward_addr"], "alice@example.org") << r[2].body;
    // The links were replaced by alice's own files; their targets kept.
    EXPECT_TRUE(S_ISREG(Stat("/home/alice/.postvane").st_mode));
    EXPECT_TRUE(S_ISREG(Stat("/home/alice/.forward").st_mode));
    // Masking with 07777 also counts setuid, setgid and sticky bits, so the target's mode cannot
    // carry over.
    EXPECT_EQ(Stat("/home/alice/.forward").st_mode & 07777, 0644u);  // not the target's
    EXPECT_EQ(ReadFile("/etc/shadow"), shadow);
    EXPECT_EQ(ReadFile("/etc/victim"), "forward=yes\nforward_addr=secret@example.com\n");

    // A settings file of another owner is not read either.
    WriteFile("/home/alice/.postvane", "forward=yes\nforward_addr=root@example.com\n", 0600, 0, 0);
    auto other = Send(LoadAs(alice_, "alice"));
    EXPECT_EQ(other.json["forward_addr"], "") << other.body;
    EXPECT_THAT(other.syslog, Contains(HasSubstr("not a file of its account")));
}

}  // namespace
}  // namespace tavo::test
