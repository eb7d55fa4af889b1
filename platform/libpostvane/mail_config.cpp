// Default Postfix configuration of the package.
#include "internal/mail_config.h"

#include "internal/package_files.h"

namespace pvlib {

namespace {

// The defaults are built at call time because they embed the absolute package paths of the aliases
// and relay password maps. mydestination starts with only the server's own names, relayhost is
// empty and client SASL is off, so nothing is relayed until configured. The aliases map is a hash
// table and needs its compiled ".db"; the password map is texthash, which Postfix reads as plain
// text.
std::string DefaultMainCf()
{
    std::string aliases = PackagePath(kAliasesMap);
    return "# Mail server settings of the Postvane package.\n"
           "# The administration pages rewrite the settings they manage.\n"
           "compatibility_level = 3.6\n"
           "mydestination = " + std::string(kOwnDestinations) + "\n"
           "alias_maps = hash:" + aliases + "\n"
           "alias_database = hash:" + aliases + "\n"
           "mynetworks_style = subnet\n"
           "mailbox_size_limit = 0\n"
           "message_size_limit = 10485760\n"
           "smtpd_sasl_auth_enable = no\n"
           "smtpd_relay_restrictions = permit_mynetworks, permit_sasl_authenticated, reject_unauth_destination\n"
           "relayhost =\n"
           "smtp_sasl_auth_enable = no\n"
           "smtp_sasl_password_maps = texthash:" + PackagePath(kRelayPasswordMap) + "\n"
           "smtp_sasl_security_options = noanonymous\n"
           "smtp_tls_security_level = may\n";
}

// The smtps entry and its "-o" lines are commented out with "#", the disabled form MasterCf
// recognises, so enabling smtps uncomments these lines in place rather than appending a new entry.
// The column header line is a plain comment and matches no service.
const char kDefaultMasterCf[] =
    "# Postfix master process configuration of the Postvane package.\n"
    "# service type  private unpriv  chroot  wakeup  maxproc command + args\n"
    "smtp      inet  n       -       n       -       -       smtpd\n"
    "#smtps     inet  n       -       n       -       -       smtpd\n"
    "#  -o syslog_name=postfix/smtps\n"
    "#  -o smtpd_tls_wrappermode=yes\n"
    "pickup    unix  n       -       n       60      1       pickup\n"
    "cleanup   unix  n       -       n       -       0       cleanup\n"
    "qmgr      unix  n       -       n       300     1       qmgr\n"
    "tlsmgr    unix  -       -       n       1000?   1       tlsmgr\n"
    "rewrite   unix  -       -       n       -       -       trivial-rewrite\n"
    "bounce    unix  -       -       n       -       0       bounce\n"
    "defer     unix  -       -       n       -       0       bounce\n"
    "trace     unix  -       -       n       -       0       bounce\n"
    "verify    unix  -       -       n       -       1       verify\n"
    "flush     unix  n       -       n       1000?   0       flush\n"
    "proxymap  unix  -       -       n       -       -       proxymap\n"
    "proxywrite unix -       -       n       -       1       proxymap\n"
    "smtp      unix  -       -       n       -       -       smtp\n"
    "relay     unix  -       -       n       -       -       smtp\n"
    "showq     unix  n       -       n       -       -       showq\n"
    "error     unix  -       -       n       -       -       error\n"
    "retry     unix  -       -       n       -       -       error\n"
    "discard   unix  -       -       n       -       -       discard\n"
    "local     unix  -       n       n       -       -       local\n"
    "virtual   unix  -       n       n       -       -       virtual\n"
    "lmtp      unix  -       -       n       -       -       lmtp\n"
    "anvil     unix  -       -       n       -       1       anvil\n"
    "scache    unix  -       -       n       -       1       scache\n"
    "postlog   unix-dgram n  -       n       -       1       postlogd\n";

}  // namespace

// An existing main.cf is returned as it is; the defaults are used only when the file is missing
// and are not written to disk here.
bool ReadMainCf(std::string &text)
{
    return ReadPackageFile(kMainCf, text, DefaultMainCf());
}

// As ReadMainCf, with the fixed master.cf defaults as the fallback.
bool ReadMasterCf(std::string &text)
{
    return ReadPackageFile(kMasterCf, text, kDefaultMasterCf);
}

}  // namespace pvlib
