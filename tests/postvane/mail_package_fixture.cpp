/*
 * Sets up each mail package test. Inside the sandbox it builds the package's Postfix folder from a
 * two-line main.cf and the host's master.cf, links the host's Postfix tools into the package's
 * sbin, adds Postfix's account lines and opens three sessions. Postconf, Lookup and PackageFiles
 * then read the package back through those same tools or from disk. SendAsEveryCaller sends every
 * request through all four callers and checks that only the administrator session gets through.
 * SetUp must run first, because the other methods rely on the sessions and accounts it makes.
 */
#include "mail_package_fixture.h"

#include <filesystem>
#include <sstream>

#include <gtest/gtest.h>

#include "harness/host_util.h"

namespace tavo::test {

const Json::Value kSystemError = J(R"({"errinfo": {"sec": "common", "key": "error_system"}, "success": false})");
const Json::Value kSuccess = J(R"({"success": true})");
const Json::Value kNotLoggedIn = J(R"({"success": false, "reason": "not_logged_in"})");

void MailPackageTest::SetUp()
{
    WebServerTest::SetUp();
    // A skipped test stops here, before any file, link or session is made.
    if (IsSkipped())
        return;
    const std::string pkg = kPackage;
    MakeDir(pkg + "/etc/postfix");
    WriteFile(pkg + "/etc/postfix/main.cf", "myhostname = mail.example.com\nmydestination = $myhostname, localhost\n");
    WriteFile(pkg + "/etc/postfix/master.cf", tavo_test::ReadFile("/etc/postfix/master.cf"));
    // These links are the only entries under the package's sbin, and PackageFiles leaves them out.
    for (const char *tool : {"postalias", "postmap", "postconf"})
        MakeSymlink(pkg + "/sbin/" + tool, std::string("/usr/sbin/") + tool);
    // This must run before any Postfix tool is used through the package.
    AddPostfixAccounts();
    admin_ = CreateSession("admin");
    alice_ = CreateSession("alice");
    carol_ = CreateSession("DOM\\carol");
}

std::vector<HttpResponse> MailPackageTest::SendAsEveryCaller(const std::vector<MakeRequest> &requests)
{
    // Each maker yields four requests in a fixed order: admin, alice, carol, then no session. The
    // checks below step through them in fours, so two makers give eight requests, read back at i =
    // 0 and i = 4.
    std::vector<HttpRequest> all;
    for (const MakeRequest &make : requests) {
        all.push_back(make(admin_));
        all.push_back(make(alice_));
        all.push_back(make(carol_));
        all.push_back(make(Login{}));
    }
    const std::vector<HttpResponse> got = Send(all);
    std::vector<HttpResponse> admin;
    // The bound i + 3 skips a trailing group that came back short.
    for (size_t i = 0; i + 3 < got.size(); i += 4) {
        SCOPED_TRACE("request " + std::to_string(i / 4) + ": " + all[i].query + all[i].body.value_or(""));
        admin.push_back(got[i]);
        // alice is refused with the generic system error, and the log must also name her as
        // refused.
        EXPECT_EQ(got[i + 1].json, kSystemError) << "local user: " << got[i + 1].body;
        bool refusedLine = false;
        for (const std::string &line : got[i + 1].syslog)
            refusedLine = refusedLine || line.find("user [alice] may not call") != std::string::npos;
        EXPECT_TRUE(refusedLine) << "local user";
        EXPECT_EQ(got[i + 2].status, 403) << "domain account: " << got[i + 2].body;
        EXPECT_EQ(got[i + 2].json, J(R"({"success": false, "reason": "forbidden"})"));
        EXPECT_EQ(got[i + 3].status, 401) << "no session: " << got[i + 3].body;
        EXPECT_EQ(got[i + 3].json, kNotLoggedIn);
    }
    // Only the administrator's answers come back, in maker order; the caller checks their content.
    return admin;
}

void MailPackageTest::AddPostfixAccounts()
{
    for (const char *file : {"/etc/passwd", "/etc/group"}) {
        std::istringstream host(tavo_test::ReadFile(file));
        // text starts as the sandbox's file. rfind(..., 0) matches only at a line's start, so only
        // the host's postfix and postdrop lines are appended.
        std::string text = ReadFile(file), line;
        while (std::getline(host, line)) {
            if (line.rfind("postfix:", 0) == 0 || line.rfind("postdrop:", 0) == 0)
                text += line + "\n";
        }
        WriteFile(file, text);
    }
}

std::string MailPackageTest::Postconf(const std::string &name)
{
    // -c points postconf at the package's folder, and -h prints the bare value without "name =".
    auto r = Run({"postconf", "-c", std::string(kPackage) + "/etc/postfix", "-h", name});
    std::string out = r.out;
    if (!out.empty() && out.back() == '\n')
        out.pop_back();
    return out;
}

std::string MailPackageTest::Lookup(const char *tool, const std::string &key, const std::string &table)
{
    const std::string dir = std::string(kPackage) + "/etc/postfix";
    // -q looks key up in the hash table at that path; an absent key gives empty output.
    auto r = Run({tool, "-c", dir, "-q", key, "hash:" + dir + "/" + table});
    std::string out = r.out;
    if (!out.empty() && out.back() == '\n')
        out.pop_back();
    return out;
}

std::map<std::string, std::string> MailPackageTest::PackageFiles() const
{
    namespace fs = std::filesystem;
    std::map<std::string, std::string> files;
    const fs::path root = HostPath(kPackage);
    for (const auto &e : fs::recursive_directory_iterator(root)) {
        // Symlinks, .lock files and anything directly under sbin are skipped. Keys are relative
        // paths such as etc/postfix/main.cf, and the map keeps them sorted, so two snapshots
        // compare as whole maps.
        if (!e.is_symlink() && e.is_regular_file() && e.path().filename() != ".lock" &&
            e.path().parent_path() != root / "sbin")
            files[fs::relative(e.path(), root).string()] = tavo_test::ReadFile(e.path());
    }
    return files;
}

}  // namespace tavo::test
