// The SMTP service and its outgoing relay. Postfix's main.cf and master.cf
// carry the effect; the relay settings themselves (kept while the relay is
// off) and its password live in root-only files of the package.
//
// Every setter checks its value: an invalid one returns -1, keeps the old
// value and makes the next save fail, so that one bad value in a request
// changes nothing.
#ifndef LIBPOSTVANE_SMTP_H
#define LIBPOSTVANE_SMTP_H

#include <functional>
#include <string>
#include <vector>

class SMTP {
public:
    // Reads the stored settings. 0, or -1.
    int load();
    // Writes the settings changed since load over the stored ones (others
    // keep what other writers stored), atomically under the package lock.
    // 0, or -1 with nothing written: an invalid value was given, the relay
    // is on without a server, relay authentication is on without an
    // account, or a file cannot be written.
    int save();

    bool isEnabled() const;            // the smtp service runs
    int setSMTP(bool on);
    bool isSMTPAuthEnabled() const;    // clients may authenticate
    int setSMTPAuth(bool on);
    bool isSMTPIgnoreAuth() const;     // LAN clients relay without it
    int setSMTPIgnoreAuth(bool on);
    std::string getHostName() const;   // "" for the system's name
    int setHostName(const std::string &name);
    int getMessageSizeLimit() const;   // megabytes, 0 for no limit
    int setMessageSizeLimit(int megabytes);  // 0 to 2047
    bool isEnabledSMTPS() const;       // the smtps (TLS) service runs
    int setSMTPS(bool on);
    bool isRelayEnabled() const;
    int setRelay(bool on);
    std::string getRelayServer() const;
    std::string getRelayServerPort() const;  // decimal, "" for 25
    int setRelayServerInfo(const std::string &server, const std::string &port);
    bool isRelayAuthEnabled() const;
    int setRelayAuthEnable(bool on);
    bool isSecureConnEnabled() const;  // TLS required to the relay
    int setSecureConn(bool on);
    std::string getRelayAccount() const;
    int setRelayAccount(const std::string &account);
    // There is no getter: the stored password never leaves the library.
    int setRelayPassword(const std::string &password);

private:
    struct Settings {
        bool smtp = true, smtpAuth = false, ignoreLanAuth = true, smtps = false;
        std::string hostName;
        int sizeLimitMb = 10;
        bool relay = false, relayAuth = false, relayTls = false;
        std::string relayServer, relayPort, relayAccount, relayPassword;
    };
    using Change = std::function<void(Settings &)>;
    int Apply(bool valid, const char *what, Change change);
    static bool Read(Settings &s);

    Settings s_;
    std::vector<Change> changes_;
    bool rejected_ = false;
    bool loaded_ = false;
};

#endif
