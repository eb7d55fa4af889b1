// Anti-spam settings: content filter, DNS block lists and grey-listing
// switches, the block-list servers and the sender white list. Postfix's
// recipient restrictions carry the white list and the block lists; the
// content filter and grey-listing switches are kept for the package's
// filter services.
#ifndef LIBPOSTVANE_SPAM_FILTER_H
#define LIBPOSTVANE_SPAM_FILTER_H

#include <functional>
#include <string>
#include <vector>

#include "libpostvane/types.h"

class SpamFilter {
public:
    // Reads the stored settings. 0, or -1.
    int load();
    // Writes the changes since load over the stored settings, atomically
    // under the package lock. 0, or -1 with nothing written.
    int save();

    bool isSpamassinEnabled() const;
    int setSpamassin(bool on);
    bool isDNSBLEnabled() const;
    int setDNSB(bool on);
    bool isGreyListEnable() const;
    int setGreyList(bool on);

    std::vector<DNSB> getDNSBList() const;
    // Replaces the list; -1 (unchanged) for an invalid server name. A
    // server listed twice with the same kind is kept once.
    int setDNSBList(const std::vector<DNSB> &list);
    // Appends the entries not yet listed; -1 (unchanged) for an invalid one.
    int addDNSBList(const std::vector<DNSB> &list);
    // Removes equal entries (absent ones are no failure).
    int delDNSBList(const std::vector<DNSB> &list);

    // White-list entries: a sender address or a domain.
    std::vector<std::string> getWhiteList() const;
    int setWhiteList(const std::vector<std::string> &list);
    int addWhiteList(const std::vector<std::string> &list);
    int delWhiteList(const std::vector<std::string> &list);

    struct Settings {
        bool spamassassin = false, dnsbl = false, greylist = false;
        std::vector<DNSB> dnsb;
        std::vector<std::string> white;
    };

private:
    using Change = std::function<bool(Settings &)>;
    int Apply(Change change);
    Settings s_;
    std::vector<Change> changes_;
    bool loaded_ = false;
};

#endif
