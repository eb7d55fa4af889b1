// The SMTP service and relay settings: main.cf, master.cf, the relay
// settings file and the relay password map.
#include "libpostvane/smtp.h"

#include <algorithm>
#include <cstdlib>
#include <new>

#include "internal/key_file.h"
#include "internal/mail_config.h"
#include "internal/package_files.h"
#include "internal/postfix_cf.h"
#include "internal/value_check.h"
#include "tavo/log.h"

namespace {

constexpr long kMegabyte = 1024L * 1024L;
// Upper bound for setMessageSizeLimit and for the megabyte value that Read reports. The byte count
// save writes, 2047 × 1048576 = 2146435072, still fits in a 32-bit long.
constexpr int kMaxSizeLimitMb = 2047;
constexpr const char *kPermitLan = "permit_mynetworks";

// Appended to master.cf when smtp is switched on and no entry for it exists, whether active or
// commented out.
const std::vector<std::string> kSmtpEntry = {
    "smtp      inet  n       -       n       -       -       smtpd",
};
// The "-o" lines start with blanks, so MasterCf treats them as continuation lines of the smtps
// entry.
const std::vector<std::string> kSmtpsEntry = {
    "smtps     inet  n       -       n       -       -       smtpd",
    "  -o syslog_name=postfix/smtps",
    "  -o smtpd_tls_wrappermode=yes",
};

// The server is always bracketed, which in Postfix turns off the MX lookup; the port follows a
// colon only when one is given: ("mx.example.org", "587") gives "[mx.example.org]:587".
std::string RelayHost(const std::string &server, const std::string &port)
{
    return "[" + server + "]" + (port.empty() ? "" : ":" + port);
}

}  // namespace

// Fails when main.cf, master.cf or the relay state file cannot be read. The relay fields come from
// the package's own key file, not from main.cf.
bool SMTP::Read(Settings &s)
{
    std::string main, master, relay;
    if (!pvlib::ReadMainCf(main) || !pvlib::ReadMasterCf(master) || !pvlib::ReadPackageFile(pvlib::kRelayState, relay))
        return false;
    pvlib::MainCf cf(main);
    s.hostName = cf.Get("myhostname", "");
    // Postfix's own default when unset: 10240000 bytes.
    long bytes = std::strtol(cf.Get("message_size_limit", "10240000").c_str(), nullptr, 10);
    // Bytes are rounded down to whole megabytes and capped at 2047; a value that is zero, negative
    // or not a number gives 0. With the default, 10240000 / 1048576 gives 9.
    s.sizeLimitMb = bytes <= 0 ? 0 : static_cast<int>(std::min<long>(bytes / kMegabyte, kMaxSizeLimitMb));
    s.smtpAuth = cf.GetBool("smtpd_sasl_auth_enable", false);
    s.ignoreLanAuth = false;
    // ignoreLanAuth is true when permit_mynetworks appears anywhere in the list; the fallback
    // contains it, so an unset setting reads as true.
    for (const std::string &item :
         pvlib::SplitList(cf.Get("smtpd_relay_restrictions", "permit_mynetworks, permit_sasl_authenticated")))
        s.ignoreLanAuth = s.ignoreLanAuth || item == kPermitLan;
    pvlib::MasterCf mcf(master);
    s.smtp = mcf.Enabled("smtp", "inet");
    s.smtps = mcf.Enabled("smtps", "inet");
    pvlib::KeyFile kf = pvlib::KeyFile::Parse(relay);
    s.relay = kf.GetBool("enable");
    s.relayServer = kf.Get("server");
    s.relayPort = kf.Get("port");
    s.relayAuth = kf.GetBool("auth");
    s.relayTls = kf.GetBool("tls");
    s.relayAccount = kf.Get("account");
    s.relayPassword = kf.Get("password");
    return true;
}

int SMTP::load()
{
    // rejected_ is cleared only when the load succeeds (r == 0), so a value refused earlier stops
    // blocking save only after a fresh load.
    int r = pvlib::LoadUnderLock(s_, changes_, loaded_, [this](Settings &s) { return Read(s); });
    if (r == 0)
        rejected_ = false;
    return r;
}

// A refused value is logged by its kind only and sets rejected_, which makes save fail until the
// next successful load. An accepted change is applied to s_ at once, so the getters show it, and
// then queued so save can replay it on settings read again under the lock. The setters for
// booleans pass true, so their empty label is never logged.
int SMTP::Apply(bool valid, const char *what, Change change)
try {
    if (!valid) {
        TAVO_LOGERR("Invalid %s", what);  // never the value: it may be a secret
        rejected_ = true;
        return -1;
    }
    change(s_);
    // The change is moved into the queue only after it has been applied to s_.
    changes_.push_back(std::move(change));
    return 0;
} catch (const std::bad_alloc &) {
    rejected_ = true;
    return -1;
}

bool SMTP::isEnabled() const { return s_.smtp; }
bool SMTP::isSMTPAuthEnabled() const { return s_.smtpAuth; }
bool SMTP::isSMTPIgnoreAuth() const { return s_.ignoreLanAuth; }
std::string SMTP::getHostName() const { return s_.hostName; }
int SMTP::getMessageSizeLimit() const { return s_.sizeLimitMb; }
bool SMTP::isEnabledSMTPS() const { return s_.smtps; }
bool SMTP::isRelayEnabled() const { return s_.relay; }
std::string SMTP::getRelayServer() const { return s_.relayServer; }
std::string SMTP::getRelayServerPort() const { return s_.relayPort; }
bool SMTP::isRelayAuthEnabled() const { return s_.relayAuth; }
bool SMTP::isSecureConnEnabled() const { return s_.relayTls; }
std::string SMTP::getRelayAccount() const { return s_.relayAccount; }

int SMTP::setSMTP(bool on)
{
    return Apply(true, "", [on](Settings &s) { s.smtp = on; });
}

int SMTP::setSMTPAuth(bool on)
{
    return Apply(true, "", [on](Settings &s) { s.smtpAuth = on; });
}

int SMTP::setSMTPIgnoreAuth(bool on)
{
    return Apply(true, "", [on](Settings &s) { s.ignoreLanAuth = on; });
}

int SMTP::setHostName(const std::string &name)
{
    // An empty name is allowed; save then removes myhostname instead of setting it.
    return Apply(name.empty() || pvlib::IsHostName(name), "host name",
                 [name](Settings &s) { s.hostName = name; });
}

int SMTP::setMessageSizeLimit(int megabytes)
{
    return Apply(megabytes >= 0 && megabytes <= kMaxSizeLimitMb, "message size limit",
                 [megabytes](Settings &s) { s.sizeLimitMb = megabytes; });
}

int SMTP::setSMTPS(bool on)
{
    return Apply(true, "", [on](Settings &s) { s.smtps = on; });
}

int SMTP::setRelay(bool on)
{
    return Apply(true, "", [on](Settings &s) { s.relay = on; });
}

int SMTP::setRelayServerInfo(const std::string &server, const std::string &port)
{
    // The server and the port are checked and stored together; an empty server is accepted here,
    // but save refuses a relay that is enabled without one.
    bool valid = (server.empty() || pvlib::IsHostName(server)) && (port.empty() || pvlib::IsPort(port));
    return Apply(valid, "relay server or port", [server, port](Settings &s) {
        s.relayServer = server;
        s.relayPort = port;
    });
}

int SMTP::setRelayAuthEnable(bool on)
{
    return Apply(true, "", [on](Settings &s) { s.relayAuth = on; });
}

int SMTP::setSecureConn(bool on)
{
    return Apply(true, "", [on](Settings &s) { s.relayTls = on; });
}

int SMTP::setRelayAccount(const std::string &account)
{
    return Apply(account.empty() || pvlib::IsRelayAccount(account), "relay account",
                 [account](Settings &s) { s.relayAccount = account; });
}

int SMTP::setRelayPassword(const std::string &password)
{
    // Unlike the account, an empty password passes IsRelayPassword and is accepted.
    return Apply(pvlib::IsRelayPassword(password), "relay password",
                 [password](Settings &s) { s.relayPassword = password; });
}

// Queued changes are replayed in order on settings read again under the lock, so changes made
// elsewhere to fields not touched here survive. The merged settings are checked for consistency
// before any file is edited.
int SMTP::save()
try {
    if (!loaded_ || rejected_) {
        TAVO_LOGERR("SMTP settings %s", loaded_ ? "hold an invalid value" : "saved without load");
        return -1;
    }
    pvlib::ConfigLock lock(true);
    Settings s;
    if (!lock.Held() || !Read(s))
        return -1;
    for (const Change &change : changes_)
        change(s);
    if (s.relay && s.relayServer.empty()) {
        TAVO_LOGERR("Relay enabled without a relay server");
        return -1;
    }
    if (s.relay && s.relayAuth && s.relayAccount.empty()) {
        TAVO_LOGERR("Relay authentication enabled without an account");
        return -1;
    }

    // Read kept no raw text, so main.cf and master.cf are read again to be edited line by line.
    std::string main, master;
    if (!pvlib::ReadMainCf(main) || !pvlib::ReadMasterCf(master))
        return -1;
    pvlib::MainCf cf(main);
    if (s.hostName.empty())
        cf.Remove("myhostname");
    else
        cf.Set("myhostname", s.hostName);
    // Example: 10 MB is written as 10485760 bytes. The product is formed in long, not int.
    cf.Set("message_size_limit", std::to_string(s.sizeLimitMb * kMegabyte));
    // Local delivery refuses a mailbox limit below the message limit.
    cf.Set("mailbox_size_limit", "0");
    cf.SetBool("smtpd_sasl_auth_enable", s.smtpAuth);
    // With ignoreLanAuth, clients in mynetworks pass before authentication is asked for;
    // reject_unauth_destination always comes last.
    cf.Set("smtpd_relay_restrictions", std::string(s.ignoreLanAuth ? "permit_mynetworks, " : "") +
                                           "permit_sasl_authenticated, reject_unauth_destination");
    // relayHost is built even when the relay is off, because the password map below uses it too.
    std::string relayHost = s.relayServer.empty() ? "" : RelayHost(s.relayServer, s.relayPort);
    // With the relay off, relayhost is written empty rather than removed.
    cf.Set("relayhost", s.relay ? relayHost : "");
    cf.SetBool("smtp_sasl_auth_enable", s.relay && s.relayAuth);
    // The password map is always named, even when the map staged below is empty.
    cf.Set("smtp_sasl_password_maps", "texthash:" + pvlib::PackagePath(pvlib::kRelayPasswordMap));
    cf.Set("smtp_sasl_security_options", "noanonymous");
    // TLS is demanded only of the relay: without one, mail goes to every
    // kind of server.
    cf.Set("smtp_tls_security_level", s.relay && s.relayTls ? "encrypt" : "may");

    pvlib::MasterCf mcf(master);
    // SetEnabled appends the default entry only when master.cf has none for the service.
    mcf.SetEnabled("smtp", "inet", s.smtp, kSmtpEntry);
    mcf.SetEnabled("smtps", "inet", s.smtps, kSmtpsEntry);

    // The relay state file is rebuilt from scratch with every key, including the password.
    pvlib::KeyFile relay;
    relay.AddBool("enable", s.relay);
    relay.Add("server", s.relayServer);
    relay.Add("port", s.relayPort);
    relay.AddBool("auth", s.relayAuth);
    relay.AddBool("tls", s.relayTls);
    relay.Add("account", s.relayAccount);
    relay.Add("password", s.relayPassword);
    std::string map;
    // One line, "[server]:port account:password", is written only when both a server and an
    // account are set, even while the relay is off; otherwise the staged map is empty.
    if (!relayHost.empty() && !s.relayAccount.empty())
        map = relayHost + " " + s.relayAccount + ":" + s.relayPassword + "\n";

    using Mode = pvlib::FileBatch::Mode;
    pvlib::FileBatch batch;
    // All four files are staged, relay state and password map with Mode::Secret, and nothing is
    // committed if any staging step fails.
    if (!batch.Stage(pvlib::PackagePath(pvlib::kRelayState), relay.Text(), Mode::Secret) ||
        !batch.Stage(pvlib::PackagePath(pvlib::kRelayPasswordMap), map, Mode::Secret) ||
        !batch.Stage(pvlib::PackagePath(pvlib::kMainCf), cf.Text()) ||
        !batch.Stage(pvlib::PackagePath(pvlib::kMasterCf), mcf.Text()) || !batch.Commit())
        return -1;
    return pvlib::KeepState(s_, changes_, std::move(s));
} catch (const std::bad_alloc &) {
    return -1;
}
