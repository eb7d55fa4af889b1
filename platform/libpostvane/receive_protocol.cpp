// The receiving protocols as the package's Dovecot protocol settings: a
// protocol is on when its service is in "protocols" and its listener has a
// port other than 0.
#include "libpostvane/receive_protocol.h"

#include <cstdlib>
#include <new>
#include <string>

#include "internal/package_files.h"
#include "internal/postfix_cf.h"
#include "tavo/log.h"

namespace {

// One Dovecot inet_listener: the service that must appear in "protocols", the listener's name, the
// port Render writes when the protocol is on, and whether Render adds "ssl = yes" to the listener.
struct Listener {
    const char *service;  // Dovecot protocol
    const char *name;     // inet_listener
    int port;
    bool ssl;
};

// Indexed by Protocol.
constexpr Listener kListeners[4] = {
    {"pop3", "pop3", 110, false},
    {"pop3", "pop3s", 995, true},
    {"imap", "imap", 143, false},
    {"imap", "imaps", 993, true},
};

// Reads the package's protocol file one line at a time, split into words by SplitList, so commas
// also separate words. Protocol p counts as on only when its service is in the "protocols =" list
// and its listener has a nonzero port. Returns false only when the file cannot be read, and in
// that case on is left untouched.
bool Read(std::array<bool, 4> &on)
{
    std::string text;
    if (!pvlib::ReadPackageFile(pvlib::kDovecotProtocols, text))
        return false;
    on.fill(false);
    std::vector<std::string> services;
    std::array<bool, 4> portOpen{};
    int current = -1;
    for (const std::string &raw : pvlib::SplitLines(text)) {
        std::vector<std::string> words = pvlib::SplitList(raw);
        // SplitList never yields an empty word, so words[0][0] exists; lines whose first word
        // starts with '#' are skipped.
        if (words.empty() || words[0][0] == '#')
            continue;
        // "=" must stand as its own word, so "protocols=imap" is not recognised; a later protocols
        // line replaces the list from an earlier one.
        if (words[0] == "protocols" && words.size() >= 2 && words[1] == "=") {
            services.assign(words.begin() + 2, words.end());
        } else if (words[0] == "inet_listener" && words.size() >= 2) {
            current = -1;
            for (int p = 0; p < 4; ++p) {
                if (words[1] == kListeners[p].name)
                    current = p;
            }
        } else if (words[0] == "port" && words.size() >= 3 && current >= 0) {
            // words[1] is taken as the "=" and not checked; a port that does not parse as a number
            // reads as 0, which counts as closed.
            portOpen[current] = std::strtol(words[2].c_str(), nullptr, 10) != 0;
        } else if (words[0] == "}") {
            // Any closing brace ends the current listener, including the brace that closes a
            // service block.
            current = -1;
        }
    }
    for (int p = 0; p < 4; ++p) {
        for (const std::string &s : services)
            on[p] = on[p] || (s == kListeners[p].service && portOpen[p]);
    }
    return true;
}

// Writes the whole file anew, in a form Read parses back to the same flags. Example: with only
// IMAPS on, the output has "protocols = imap", port 993 on imaps, and port 0 on imap, pop3 and
// pop3s.
std::string Render(const std::array<bool, 4> &on)
{
    std::string text = "# Mail-receiving protocols of the Postvane package; the administration\n"
                       "# pages rewrite this file.\n";
    std::string protocols;
    if (on[POP3] || on[POP3S])
        protocols += " pop3";
    if (on[IMAP] || on[IMAPS])
        protocols += " imap";
    text += "protocols =" + (protocols.empty() ? std::string(" none") : protocols) + "\n";
    for (const char *service : {"imap", "pop3"}) {
        text += std::string("service ") + service + "-login {\n";
        for (int p = 0; p < 4; ++p) {
            const Listener &l = kListeners[p];
            if (std::string(l.service) != service)
                continue;
            text += std::string("  inet_listener ") + l.name + " {\n";
            text += "    port = " + std::to_string(on[p] ? l.port : 0) + "\n";
            if (l.ssl)
                text += "    ssl = yes\n";
            text += "  }\n";
        }
        text += "}\n";
    }
    return text;
}

}  // namespace

// Reads into a local array first, so on_ changes only when Read succeeds; set_ goes back to -1,
// which marks every protocol as untouched since the load.
int ReceiveProtocol::load()
{
    return pvlib::UnderConfigLock(false, [this] {
        std::array<bool, 4> on{};
        if (!Read(on))
            return false;
        on_ = on;
        set_.fill(-1);
        return true;
    });
}

// A protocol outside the range POP3 to IMAPS reads as off rather than as an error.
bool ReceiveProtocol::getProtocol(Protocol p) const
{
    return p >= POP3 && p <= IMAPS && on_[p];
}

// set_ records the request as 1 or 0, so save overrides only the protocols set through this
// object.
int ReceiveProtocol::setProtocol(Protocol p, bool on)
{
    if (p < POP3 || p > IMAPS) {
        TAVO_LOGERR("Invalid protocol %d", static_cast<int>(p));
        return -1;
    }
    on_[p] = on;
    set_[p] = on ? 1 : 0;
    return 0;
}

// The file is read again under the lock, and only the protocols in set_ are overlaid, so changes
// made to the other protocols since load are kept. If staging or the commit fails, set_ is kept,
// so a later save still applies the requests.
int ReceiveProtocol::save()
{
    return pvlib::UnderConfigLock(true, [this] {
        std::array<bool, 4> on{};
        if (!Read(on))
            return false;
        for (int p = 0; p < 4; ++p) {
            if (set_[p] >= 0)
                on[p] = set_[p] == 1;
        }
        pvlib::FileBatch batch;
        if (!batch.Stage(pvlib::PackagePath(pvlib::kDovecotProtocols), Render(on)) || !batch.Commit())
            return false;
        on_ = on;
        set_.fill(-1);
        return true;
    });
}
