/* The password of a local account, checked against the appliance's shadow
 * file. */
#ifndef POSTVANE_LOGIN_PASSWORD_CHECK_H
#define POSTVANE_LOGIN_PASSWORD_CHECK_H

#include <ctime>
#include <string>
#include <string_view>

namespace postvane::login {

inline constexpr const char *kShadowFile = "/etc/shadow";

enum class PasswordResult {
    Ok,
    // No shadow line, a hash that does not match, or the file unreadable.
    Wrong,
    // The shadow line allows no password login ("!", "*" or empty).
    Locked,
    // The password matches but must be changed first: changing it was
    // demanded ("last change" 0) or its maximum age has passed.
    Expired,
};

/* Checks password for the shadow line of user (the name exactly as
 * stored). The hash is computed also when there is no line or it is
 * locked, and the result compared in constant time, so that the answer
 * takes about as long either way. Neither password nor hash is logged. */
PasswordResult CheckPassword(const std::string &user, std::string_view password, std::time_t now,
                             const char *shadowFile = kShadowFile);

}  // namespace postvane::login

#endif
