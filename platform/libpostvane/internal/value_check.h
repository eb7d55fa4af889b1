// Checks of every value the library writes into a configuration file. A
// value that passes cannot end a line, start a second setting, or become a
// pipe, a file delivery or an include in a Postfix table.
#ifndef LIBPOSTVANE_INTERNAL_VALUE_CHECK_H
#define LIBPOSTVANE_INTERNAL_VALUE_CHECK_H

#include <string_view>

namespace pvlib {

// Letters, digits and inner hyphens per label, dots between labels, at
// most 253 characters; no trailing dot.
bool IsHostName(std::string_view name);
// 1 to 65535, decimal digits only.
bool IsPort(std::string_view port);
// Local part of an address, as the library accepts it: letters, digits
// and "._%+=-", no leading, trailing or doubled dot.
bool IsLocalPart(std::string_view local);
// local@host.
bool IsMailAddress(std::string_view addr);
// Alias names: a local part whose first character is a letter or digit.
bool IsAliasName(std::string_view name);
// Local account and group names as mail can name them: letters, digits
// and "._-", not beginning with "-" or ".".
bool IsAccountName(std::string_view name);
// The relay login: printable ASCII without blanks or ":".
bool IsRelayAccount(std::string_view account);
// The relay password: printable characters (UTF-8 allowed), no control
// characters, no trailing blank (the map format drops it).
bool IsRelayPassword(std::string_view password);
// Free text kept in the library's own files: no NUL.
bool IsStoredText(std::string_view text);
// Case-insensitive ASCII equality.
bool SameName(std::string_view a, std::string_view b);

}  // namespace pvlib

#endif
