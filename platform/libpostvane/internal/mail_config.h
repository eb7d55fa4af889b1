// The package's Postfix configuration as a whole: its default files, and
// the parts several classes share.
#ifndef LIBPOSTVANE_INTERNAL_MAIL_CONFIG_H
#define LIBPOSTVANE_INTERNAL_MAIL_CONFIG_H

#include <string>

namespace pvlib {

// main.cf and master.cf as they are, or the package's defaults when the
// file does not exist yet; false (logged) when one cannot be read.
bool ReadMainCf(std::string &text);
bool ReadMasterCf(std::string &text);

// mydestination's fixed entries (the server's own names) that come before
// the mail domains.
inline constexpr const char *kOwnDestinations = "$myhostname, localhost.$mydomain, localhost";

}  // namespace pvlib

#endif
