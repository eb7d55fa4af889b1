// The mail domains the server accepts mail for (Postfix's mydestination,
// after the server's own names).
#ifndef LIBPOSTVANE_DOMAIN_H
#define LIBPOSTVANE_DOMAIN_H

#include <functional>
#include <string>
#include <vector>

class Domain {
public:
    // Reads the stored list. 0, or -1 when the package is missing or a file
    // cannot be read.
    int load();
    // The domain names in stored order.
    std::vector<std::string> getDomain() const;
    // Adds a host-name-syntax domain not yet listed (compared without
    // case); 0, or -1 for an invalid or listed name (list unchanged).
    int addDomain(const std::string &name);
    // Removes the name (compared without case); a name not listed is no
    // failure. 0, or -1 for an invalid name.
    int delDomain(const std::string &name);
    // Removes every name of the list; all checked first, none removed on
    // failure.
    int delDomain(const std::vector<std::string> &names);
    // Writes the changes made since load into the stored list as it is now
    // (other writers' changes are kept), atomically under the package
    // lock. 0, or -1 (nothing written) when a change no longer applies or
    // a file cannot be written.
    int save();

private:
    using Change = std::function<bool(std::vector<std::string> &)>;
    bool Apply(Change change);
    std::vector<std::string> domains_;
    std::vector<Change> changes_;
    bool loaded_ = false;
};

#endif
