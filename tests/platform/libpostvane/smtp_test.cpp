/*
 * Tests SMTP, which reads and writes Postfix's main.cf, master.cf, the sasl_passwd map and the
 * package's relay.conf. Every test starts from the same main.cf. Results are checked through
 * Postfix's own tools (postconf, postmap), and a fresh load is expected to read back what the last
 * save wrote. A save is all or nothing: one refused setter, or settings that do not fit together,
 * leave every file unchanged. A save writes only the fields its own object changed, so two objects
 * loaded at the same time keep each other's edits.
 */
#include "libpostvane/smtp.h"

#include <gtest/gtest.h>

#include <functional>

#include "package_fixture.h"

namespace {

using pvtest::Capture;
using pvtest::Quote;

// 20971520 bytes is 20 × 1048576, which getMessageSizeLimit reports as 20.
constexpr const char kMainCf[] =
    "myhostname = mail.example.com\n"
    "mydestination = $myhostname, localhost\n"
    "message_size_limit = 20971520\n"
    "smtpd_sasl_auth_enable = yes\n"
    "smtpd_relay_restrictions = permit_sasl_authenticated, reject_unauth_destination\n";

class SmtpTest : public pvtest::PackageTest {
protected:
    void SetUp() override
    {
        PackageTest::SetUp();
        Write("etc/postfix/main.cf", kMainCf);
    }
    // Whether master.cf runs the service, as Postfix reads it.
    bool ServiceRuns(const std::string &service)
    {
        // postconf -M prints the master.cf entry only while the service line is active, so empty
        // output means the service does not run.
        return !Capture("postconf -c " + Quote(Path("etc/postfix")) + " -M " + service + "/inet 2>/dev/null").empty();
    }
    std::string MapLookup(const std::string &key)
    {
        // Looks up the key in the texthash sasl_passwd map; the output is empty when the key is
        // absent.
        return Capture("postmap -c " + Quote(Path("etc/postfix")) + " -q " + Quote(key) + " texthash:" +
                       Quote(Path("etc/postfix/sasl_passwd")));
    }
    // Sets everything as the administration page does.
    void SetAll(SMTP &s, const std::string &host, int size, const std::string &server, const std::string &port,
                const std::string &account)
    {
        // Sets every option in the order the page uses: local SMTP off, SMTPS on, and a relay with
        // TLS and login. The caller adds the password separately.
        EXPECT_EQ(s.setSMTP(false), 0);
        EXPECT_EQ(s.setSMTPAuth(false), 0);
        EXPECT_EQ(s.setSMTPIgnoreAuth(true), 0);
        EXPECT_EQ(s.setHostName(host), 0);
        EXPECT_EQ(s.setMessageSizeLimit(size), 0);
        EXPECT_EQ(s.setSMTPS(true), 0);
        EXPECT_EQ(s.setRelay(true), 0);
        EXPECT_EQ(s.setRelayServerInfo(server, port), 0);
        EXPECT_EQ(s.setSecureConn(true), 0);
        EXPECT_EQ(s.setRelayAuthEnable(true), 0);
        EXPECT_EQ(s.setRelayAccount(account), 0);
    }
};

TEST_F(SmtpTest, LoadsWhatPostfixIsConfiguredWith)
{
    SMTP s;
    ASSERT_EQ(s.load(), 0);
    EXPECT_TRUE(s.isEnabled());  // Debian's table runs smtp, not smtps
    EXPECT_FALSE(s.isEnabledSMTPS());
    EXPECT_TRUE(s.isSMTPAuthEnabled());
    EXPECT_FALSE(s.isSMTPIgnoreAuth());
    EXPECT_EQ(s.getHostName(), "mail.example.com");
    // 20971520 / 1048576 = 20 megabytes.
    EXPECT_EQ(s.getMessageSizeLimit(), 20);
    EXPECT_FALSE(s.isRelayEnabled());
    EXPECT_EQ(s.getRelayServer(), "");
    EXPECT_EQ(s.getRelayAccount(), "");
}

TEST_F(SmtpTest, SaveWritesPostfixSettingsThatLoadReadsBack)
{
    SMTP s;
    ASSERT_EQ(s.load(), 0);
    SetAll(s, "mx.example.org", 25, "relay.example.net", "587", "user@example.net");
    EXPECT_EQ(s.setRelayPassword("pa ss:w\xc3\xb6rd"), 0);
    ASSERT_EQ(s.save(), 0);

    EXPECT_EQ(Postconf("myhostname"), "mx.example.org");
    // The limit is given in megabytes: 25 × 1048576 = 26214400 bytes.
    EXPECT_EQ(Postconf("message_size_limit"), "26214400");
    EXPECT_EQ(Postconf("mailbox_size_limit"), "0");
    EXPECT_EQ(Postconf("smtpd_sasl_auth_enable"), "no");
    // Saving puts permit_mynetworks in front of the two restrictions taken from main.cf.
    EXPECT_EQ(Postconf("smtpd_relay_restrictions"),
              "permit_mynetworks, permit_sasl_authenticated, reject_unauth_destination");
    // The relay server is written in brackets with its port. Postfix does no MX lookup for a
    // bracketed host.
    EXPECT_EQ(Postconf("relayhost"), "[relay.example.net]:587");
    // A secure relay connection is stored as "encrypt"; with the relay off it becomes "may", as
    // checked further down.
    EXPECT_EQ(Postconf("smtp_tls_security_level"), "encrypt");
    EXPECT_EQ(Postconf("smtp_sasl_auth_enable"), "yes");
    EXPECT_EQ(Postconf("smtp_sasl_password_maps"), "texthash:" + Path("etc/postfix/sasl_passwd"));
    EXPECT_FALSE(ServiceRuns("smtp"));
    EXPECT_TRUE(ServiceRuns("smtps"));
    // The map key is the relayhost value. The value is the account and the password joined by a
    // colon, with the blank, the colon and the non-ASCII bytes of the password kept as they are.
    EXPECT_EQ(MapLookup("[relay.example.net]:587"), "user@example.net:pa ss:w\xc3\xb6rd");
    EXPECT_EQ(Mode("etc/postfix/sasl_passwd"), 0600u);
    EXPECT_EQ(Mode("etc/postvane/relay.conf"), 0600u);
    // The relay settings and the password map can be read only by their owner.
    EXPECT_EQ(Mode("etc/postvane"), 0700u);

    SMTP back;
    ASSERT_EQ(back.load(), 0);
    EXPECT_FALSE(back.isEnabled());
    EXPECT_TRUE(back.isEnabledSMTPS());
    EXPECT_FALSE(back.isSMTPAuthEnabled());
    EXPECT_TRUE(back.isSMTPIgnoreAuth());
    EXPECT_EQ(back.getHostName(), "mx.example.org");
    EXPECT_EQ(back.getMessageSizeLimit(), 25);
    EXPECT_TRUE(back.isRelayEnabled());
    EXPECT_EQ(back.getRelayServer(), "relay.example.net");
    EXPECT_EQ(back.getRelayServerPort(), "587");
    EXPECT_TRUE(back.isSecureConnEnabled());
    EXPECT_TRUE(back.isRelayAuthEnabled());
    EXPECT_EQ(back.getRelayAccount(), "user@example.net");

    // Switched back: the services and the relay follow, the relay settings
    // stay for the next time.
    ASSERT_EQ(back.setSMTP(true), 0);
    ASSERT_EQ(back.setSMTPS(false), 0);
    ASSERT_EQ(back.setRelay(false), 0);
    ASSERT_EQ(back.save(), 0);
    EXPECT_TRUE(ServiceRuns("smtp"));
    EXPECT_FALSE(ServiceRuns("smtps"));
    // Switching the relay off clears relayhost, SASL login and strict TLS in main.cf. relay.conf
    // keeps the server for the next time, as the load below shows.
    EXPECT_EQ(Postconf("relayhost"), "");
    EXPECT_EQ(Postconf("smtp_sasl_auth_enable"), "no");
    EXPECT_EQ(Postconf("smtp_tls_security_level"), "may");
    SMTP again;
    ASSERT_EQ(again.load(), 0);
    EXPECT_EQ(again.getRelayServer(), "relay.example.net");
    EXPECT_EQ(MapLookup("[relay.example.net]:587"), "user@example.net:pa ss:w\xc3\xb6rd");
}

TEST_F(SmtpTest, PasswordIsKeptUnlessSetAndMayBeEmpty)
{
    {
        SMTP s;
        ASSERT_EQ(s.load(), 0);
        // An empty host name, size 0 and an empty port are all accepted.
        SetAll(s, "", 0, "relay.example.net", "", "acct");
        ASSERT_EQ(s.setRelayPassword("secret1"), 0);
        ASSERT_EQ(s.save(), 0);
    }
    EXPECT_EQ(Postconf("myhostname").find("mail.example.com"), std::string::npos);  // "" gives the system's name
    // Size 0 is written as 0 bytes.
    EXPECT_EQ(Postconf("message_size_limit"), "0");
    // Without a port, relayhost is only the bracketed host.
    EXPECT_EQ(Postconf("relayhost"), "[relay.example.net]");
    {
        SMTP s;  // a save without a new password keeps the stored one, also for a new server
        ASSERT_EQ(s.load(), 0);
        ASSERT_EQ(s.setRelayServerInfo("other.example.net", "2525"), 0);
        ASSERT_EQ(s.save(), 0);
    }
    // The stored account and password move to the new server's key, and the old key is dropped.
    EXPECT_EQ(MapLookup("[other.example.net]:2525"), "acct:secret1");
    EXPECT_EQ(MapLookup("[relay.example.net]"), "");
    {
        SMTP s;
        ASSERT_EQ(s.load(), 0);
        // An empty password is stored as it is and gives "acct:" in the map.
        ASSERT_EQ(s.setRelayPassword(""), 0);
        ASSERT_EQ(s.save(), 0);
    }
    EXPECT_EQ(MapLookup("[other.example.net]:2525"), "acct:");
    // The password is written only to sasl_passwd, never to main.cf or relay.conf.
    EXPECT_EQ(Read("etc/postfix/main.cf").find("secret1"), std::string::npos);
    EXPECT_EQ(Read("etc/postvane/relay.conf").find("secret1"), std::string::npos);
}

TEST_F(SmtpTest, AnInvalidValueMakesTheSaveChangeNothing)
{
    {
        SMTP s;  // something stored to compare against
        ASSERT_EQ(s.load(), 0);
        SetAll(s, "mx.example.org", 10, "relay.example.net", "25", "acct");
        ASSERT_EQ(s.setRelayPassword("keep"), 0);
        ASSERT_EQ(s.save(), 0);
    }
    // A snapshot of the package files, taken after the valid save above, to compare each refused
    // save against.
    const auto before = Snapshot();
    struct Case {
        const char *what;
        std::function<int(SMTP &)> set;
    };
    // Each setter returns -1 for its value. The save must then fail as well, even though
    // setSMTP(false) was accepted in the same object.
    const Case cases[] = {
        {"host with blank", [](SMTP &s) { return s.setHostName("mx example.org"); }},
        {"host with a second line", [](SMTP &s) { return s.setHostName("mx.example.org\nrelayhost = evil"); }},
        {"host with comma", [](SMTP &s) { return s.setHostName("a.com,b.com"); }},
        {"negative size", [](SMTP &s) { return s.setMessageSizeLimit(-1); }},
        {"size too large", [](SMTP &s) { return s.setMessageSizeLimit(2048); }},
        {"server with blank", [](SMTP &s) { return s.setRelayServerInfo("a b", "25"); }},
        {"server as table", [](SMTP &s) { return s.setRelayServerInfo("hash:/etc/x", "25"); }},
        {"port 0", [](SMTP &s) { return s.setRelayServerInfo("r.example.net", "0"); }},
        {"port too large", [](SMTP &s) { return s.setRelayServerInfo("r.example.net", "65536"); }},
        {"port not a number", [](SMTP &s) { return s.setRelayServerInfo("r.example.net", "25x"); }},
        {"account with colon", [](SMTP &s) { return s.setRelayAccount("a:b"); }},
        {"account with blank", [](SMTP &s) { return s.setRelayAccount("a b"); }},
        {"password with newline", [](SMTP &s) { return s.setRelayPassword("p\n[x] y:z"); }},
        {"password with trailing blank", [](SMTP &s) { return s.setRelayPassword("p "); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        SMTP s;
        ASSERT_EQ(s.load(), 0);
        EXPECT_EQ(s.setSMTP(false), 0);  // a good change in the same request
        EXPECT_EQ(c.set(s), -1);
        EXPECT_EQ(s.save(), -1);
        EXPECT_EQ(Snapshot(), before);
    }
    // Settings that are each valid but do not fit together.
    const Case pairs[] = {
        {"relay without server", [](SMTP &s) { return s.setRelayServerInfo("", ""); }},
        {"relay login without account", [](SMTP &s) { return s.setRelayAccount(""); }},
    };
    for (const Case &c : pairs) {
        SCOPED_TRACE(c.what);
        SMTP s;
        ASSERT_EQ(s.load(), 0);
        EXPECT_EQ(c.set(s), 0);
        EXPECT_EQ(s.save(), -1);
        EXPECT_EQ(Snapshot(), before);
    }
}

TEST_F(SmtpTest, ConcurrentRequestsKeepEachOthersChanges)
{
    SMTP first, second;
    // Both objects are loaded before either one saves. Each save writes only the field its own
    // object changed.
    ASSERT_EQ(first.load(), 0);
    ASSERT_EQ(second.load(), 0);
    ASSERT_EQ(first.setHostName("one.example.com"), 0);
    ASSERT_EQ(second.setMessageSizeLimit(3), 0);
    ASSERT_EQ(first.save(), 0);
    ASSERT_EQ(second.save(), 0);
    EXPECT_EQ(Postconf("myhostname"), "one.example.com");
    // 3 × 1048576 = 3145728 bytes.
    EXPECT_EQ(Postconf("message_size_limit"), "3145728");
}

TEST_F(SmtpTest, ServicesMissingFromTheTableAreAddedWhenSwitchedOn)
{
    // A master.cf with neither an smtp nor an smtps line, so load reports both services off.
    Write("etc/postfix/master.cf", "pickup    unix  n       -       y       60      1       pickup\n");
    SMTP s;
    ASSERT_EQ(s.load(), 0);
    EXPECT_FALSE(s.isEnabled());
    EXPECT_FALSE(s.isEnabledSMTPS());
    ASSERT_EQ(s.setSMTP(true), 0);
    ASSERT_EQ(s.setSMTPS(true), 0);
    ASSERT_EQ(s.save(), 0);
    EXPECT_TRUE(ServiceRuns("smtp"));
    EXPECT_TRUE(ServiceRuns("smtps"));
    // The added smtps entry carries the TLS wrapper-mode option.
    EXPECT_NE(Capture("postconf -c " + Quote(Path("etc/postfix")) + " -P smtps/inet/smtpd_tls_wrappermode"),
              "");
    ASSERT_EQ(s.setSMTPS(false), 0);
    ASSERT_EQ(s.save(), 0);
    EXPECT_FALSE(ServiceRuns("smtps"));
    // Switching smtps off comments the entry out, its option lines included, rather than deleting
    // it.
    EXPECT_NE(Read("etc/postfix/master.cf").find("#  -o smtpd_tls_wrappermode=yes\n"), std::string::npos);
}

}  // namespace
