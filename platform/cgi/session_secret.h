// Random secrets and their digests for the session store.
#ifndef TAVO_CGI_SESSION_SECRET_H
#define TAVO_CGI_SESSION_SECRET_H

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace tavo::cgi {

// bytes random bytes from getrandom, as lower-case hex; nothing when the
// kernel's generator fails.
std::optional<std::string> RandomHex(std::size_t bytes);
// Lower-case hex SHA-256 of text.
std::string Sha256Hex(std::string_view text);
// Equal texts, in a time that depends on their length only.
bool SecretsEqual(std::string_view a, std::string_view b);

}  // namespace tavo::cgi

#endif
