// Domains, SMTP with its relay, and the receive protocols through lighttpd
// and curl, checked in the answers and in the written configuration files.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "harness/host_util.h"
#include "mail_package_fixture.h"

namespace tavo::test {
namespace {

using ::testing::Contains;
using ::testing::HasSubstr;

// The placeholder of the relay password in answers.
constexpr const char *kFakePass =
    "\xE2\x97\x8F\xE2\x97\x8F\xE2\x97\x8F\xE2\x97\x8F\xE2\x97\x8F\xE2\x97\x8F\xE2\x97\x8F\xE2\x97\x8F";
// The password sent in saves. It must reach sasl_passwd and never appear in an answer body or a
// syslog line.
constexpr const char *kPassword = "Rel4y-S3cret";

class SmtpDomainTest : public MailPackageTest {
protected:
    // The relay password map in the package's Postfix folder; the tests compare it whole.
    std::string PasswordMap() { return ReadFile(std::string(kPackage) + "/etc/postfix/sasl_passwd"); }
    // An administrator's form request carrying only the action.
    HttpRequest FormOf(const std::string &action) { return Form(admin_, "action=" + action); }
};

// A complete save_smtp body with the relay, its authentication and TLS on. Only the password
// varies, and the tests change single members to make refused variants.
Json::Value SmtpRequest(const char *password)
{
    Json::Value v = J(R"({"action": "save_smtp", "smtp_enable": true, "smtp_auth": true,
        "smtp_ignore_lan_auth": false, "hostname": "mx.example.org", "message_size_limit": 30,
        "smtp_ssl_enable": true, "relay_enable": true, "relay_server": "relay.example.net",
        "relay_port": "587", "relay_auth": true, "relay_tls": true, "relay_account": "acct@example.net"})");
    v["relay_password"] = password;
    return v;
}

TEST_F(SmtpDomainTest, SmtpSettingsRoundTripWithoutRevealingThePassword)
{
    auto r = Send({FormOf("load_smtp"), JsonOf(SmtpRequest(kPassword)), FormOf("load_smtp")});
    ASSERT_EQ(r.size(), 3u);
    // The package's values before any save. Relay members are empty, yet the password placeholder
    // is still returned.
    Json::Value initial = J(R"({"smtp_enable": true, "smtp_auth": false, "smtp_ignore_lan_auth": true,
        "hostname": "mail.example.com", "message_size_limit": 9, "smtp_ssl_enable": false,
        "relay_enable": false, "relay_server": "", "relay_port": "", "relay_auth": false, "relay_tls": false,
        "relay_account": "", "success": true})");
    // Every load answer carries the placeholder where the password would be.
    initial["relay_password"] = kFakePass;
    EXPECT_EQ(r[0].json, initial) << r[0].body;
    EXPECT_EQ(r[1].json, kSuccess) << r[1].body;
    Json::Value stored = J(R"({"smtp_enable": true, "smtp_auth": true, "smtp_ignore_lan_auth": false,
        "hostname": "mx.example.org", "message_size_limit": 30, "smtp_ssl_enable": true,
        "relay_enable": true, "relay_server": "relay.example.net", "relay_port": "587", "relay_auth": true,
        "relay_tls": true, "relay_account": "acct@example.net", "success": true})");
    stored["relay_password"] = kFakePass;
    EXPECT_EQ(r[2].json, stored) << r[2].body;

    EXPECT_EQ(Postconf("myhostname"), "mx.example.org");
    // message_size_limit is given in megabytes: 30 × 1024 × 1024 = 31457280 bytes.
    EXPECT_EQ(Postconf("message_size_limit"), "31457280");
    // The bracketed server and port are also the key of the password map line.
    EXPECT_EQ(Postconf("relayhost"), "[relay.example.net]:587");
    EXPECT_EQ(Postconf("smtpd_sasl_auth_enable"), "yes");
    EXPECT_EQ(Postconf("smtp_tls_security_level"), "encrypt");
    // One newline-terminated line: the relayhost key, then account:password.
    EXPECT_EQ(PasswordMap(), std::string("[relay.example.net]:587 acct@example.net:") + kPassword + "\n");

    // The load answer sent back unchanged keeps the password; an empty one
    // sets an empty password.
    Json::Value back = r[2].json;
    // The load answer is sent back with the placeholder still in relay_password, so the stored
    // password must stay.
    back["action"] = "save_smtp";
    back.removeMember("success");
    HttpResponse again = Send(JsonOf(back));
    EXPECT_EQ(again.json, kSuccess) << again.body;
    EXPECT_EQ(PasswordMap(), std::string("[relay.example.net]:587 acct@example.net:") + kPassword + "\n");
    // An empty password, unlike the placeholder, replaces the stored one.
    HttpResponse empty = Send(JsonOf(SmtpRequest("")));
    EXPECT_EQ(empty.json, kSuccess) << empty.body;
    EXPECT_EQ(PasswordMap(), "[relay.example.net]:587 acct@example.net:\n");

    // Covers every answer, the saves included, in the body and in each syslog line.
    for (const HttpResponse *resp : {&r[0], &r[1], &r[2], &again, &empty}) {
        EXPECT_EQ(resp->body.find(kPassword), std::string::npos);
        for (const std::string &line : resp->syslog)
            EXPECT_EQ(line.find(kPassword), std::string::npos) << line;
    }
}

TEST_F(SmtpDomainTest, RefusedSmtpValuesChangeNothing)
{
    // Stores a known state; main.cf and the map are then snapshotted for comparison.
    ASSERT_EQ(Send(JsonOf(SmtpRequest(kPassword))).json, kSuccess);
    const std::string mainCf = ReadFile(std::string(kPackage) + "/etc/postfix/main.cf");
    const std::string map = PasswordMap();
    // Each variant uses the password "other", so a save that was wrongly accepted would change the
    // map.
    Json::Value badHost = SmtpRequest("other");
    // A newline in the hostname would add a relayhost line to main.cf.
    badHost["hostname"] = "mx.example.org\nrelayhost = [evil.example.com]";
    Json::Value badPort = SmtpRequest("other");
    badPort["relay_port"] = "25 -o x";
    Json::Value noServer = SmtpRequest("other");
    noServer["relay_server"] = "";
    // The newline would start a second map line.
    Json::Value badPassword = SmtpRequest("line\n[evil]:25 a:b");
    auto r = Send({JsonOf(badHost), JsonOf(badPort), JsonOf(noServer), JsonOf(badPassword)});
    for (const auto &resp : r) {
        EXPECT_EQ(resp.json, kSystemError) << resp.body;
        // Each refusal must log both the "postvane: postvane:" text and the "Save smtp fail" line.
        EXPECT_THAT(resp.syslog, Contains(HasSubstr("postvane: postvane:"))) << resp.body;
        EXPECT_THAT(resp.syslog, Contains(HasSubstr("Save smtp fail")));
    }
    EXPECT_EQ(ReadFile(std::string(kPackage) + "/etc/postfix/main.cf"), mainCf);
    EXPECT_EQ(PasswordMap(), map);
}

// A save sets each protocol from its member, and a member left out counts as false.
TEST_F(SmtpDomainTest, ProtocolsFollowTheRequestAndAMissingMemberIsOff)
{
    // The second save omits imap and sets pop3 false, so only pop3s and imaps stay on.
    auto r = Send({FormOf("load_protocol"),
                   JsonOf(J(R"({"action": "save_protocol", "pop3": true, "pop3s": true, "imap": true, "imaps": true})")),
                   JsonOf(J(R"({"action": "save_protocol", "pop3": false, "pop3s": true, "imaps": true})")),
                   FormOf("load_protocol")});
    EXPECT_EQ(r[0].json, J(R"({"pop3": false, "pop3s": false, "imap": false, "imaps": false, "success": true})"));
    EXPECT_EQ(r[1].json, kSuccess);
    EXPECT_EQ(r[2].json, kSuccess);
    EXPECT_EQ(r[3].json, J(R"({"pop3": false, "pop3s": true, "imap": false, "imaps": true, "success": true})"));
    auto conf = Run({"doveconf", "-c", std::string(kPackage) + "/etc/dovecot/protocols.conf", "-h", "protocols"});
    // The written protocols line names pop3 and imap for the pop3s and imaps switches left on.
    EXPECT_EQ(conf.out, "pop3 imap\n");
}

TEST_F(SmtpDomainTest, DomainsListAddRenameAndDelete)
{
    auto add = [&](const char *name) {
        Json::Value v(Json::objectValue);
        v["action"] = "add_domain";
        v["domain"] = name;
        return JsonOf(v);
    };
    auto edit = [&](const char *from, const char *to) {
        Json::Value v(Json::objectValue);
        v["action"] = "edit_domain";
        v["orgDomain"] = from;
        v["newDomain"] = to;
        return JsonOf(v);
    };
    // One Send in this order; the trailing numbers are the answer indexes checked below.
    auto r = Send({
        FormOf("enum_domain"),                                   // 0
        add("a.example.com"), add("b.example.com"),              // 1, 2
        edit("a.example.com", "c.example.com"),                  // 3
        edit("b.example.com", "b.example.com"),                  // 4
        FormOf("enum_domain"),                                   // 5
        add("bad name"), add("c.example.com"),                   // 6, 7
        edit("c.example.com", "evil.com\nrelayhost = x"),        // 8
        JsonOf(J(R"({"action": "delete_domain", "domainList": []})")),  // 9
        JsonOf(J(R"({"action": "delete_domain", "domainList": [{"domain": "b.example.com"},
                    {"domain": "gone.example.com"}]})")),        // 10
        FormOf("enum_domain"),                                   // 11
    });
    ASSERT_EQ(r.size(), 12u);
    // With no domains, the list is one object with an empty domain, not an array, and total is 1.
    EXPECT_EQ(r[0].json, J(R"({"items": {"domain": ""}, "total": 1, "success": true})")) << r[0].body;
    for (int i : {1, 2, 3, 4, 9, 10})
        EXPECT_EQ(r[i].json, kSuccess) << i << r[i].body;
    // The rename keeps a's place, so c.example.com lists before b.example.com. Renaming b to
    // itself succeeds and changes nothing.
    EXPECT_EQ(r[5].json, J(R"({"items": [{"domain": "c.example.com"}, {"domain": "b.example.com"}],
                               "total": 2, "success": true})"))
        << r[5].body;
    // The refusals are a name with a space, a domain already listed, and a new name containing a
    // newline.
    for (int i : {6, 7, 8})
        EXPECT_EQ(r[i].json, kSystemError) << i << r[i].body;
    EXPECT_THAT(r[6].syslog, Contains(HasSubstr("domain add fail")));
    EXPECT_EQ(r[11].json, J(R"({"items": [{"domain": "c.example.com"}], "total": 1, "success": true})"))
        << r[11].body;
    // The delete with an empty list and the delete that names the unknown gone.example.com both
    // succeed. The remaining domain follows the fixed entries of mydestination.
    EXPECT_EQ(Postconf("mydestination"), "$myhostname, localhost, c.example.com");
}

TEST_F(SmtpDomainTest, AMissingPackageAnswersTheSystemError)
{
    // With the package folder gone, every action, adding a domain included, answers the system
    // error with its own log line.
    Run({"rm", "-rf", kPackage});
    auto r = Send({FormOf("load_smtp"), FormOf("enum_domain"), FormOf("load_protocol"),
                   JsonOf(J(R"({"action": "add_domain", "domain": "a.example.com"})"))});
    const char *lines[] = {"Fail to load SMTP setting", "domain load fail", "Fail to load receive protocol",
                           "domain load fail"};
    for (size_t i = 0; i < r.size(); ++i) {
        EXPECT_EQ(r[i].json, kSystemError) << r[i].body;
        EXPECT_THAT(r[i].syslog, Contains(HasSubstr(lines[i])));
    }
}

}  // namespace
}  // namespace tavo::test
