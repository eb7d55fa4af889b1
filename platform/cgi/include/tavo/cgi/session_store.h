/* Login sessions of the web pages.
 *
 * A session id is 64 hexadecimal digits: a 16-byte selector, which names
 * the session's file, followed by a 16-byte verifier. The browser keeps
 * the id in the cookie kSessionCookie (HttpOnly, SameSite=Strict); a JSON
 * request also carries the session's token (64 hexadecimal digits) in the
 * header kTokenHeader. Both come from getrandom. The store keeps only
 * their SHA-256 digests, compared in constant time, so that a copy of the
 * store opens no session.
 *
 * The store is a folder of mode 0700 owned by the process's user (root on
 * the appliance), one 0600 file per session:
 *   verifier=<digest>  token=<digest>  user=<name>  lang=<code>  created=<time>
 * and the file's modification time is the session's last use. A session
 * ends kSessionIdle after its last use or kSessionLifetime after it began,
 * whichever comes first. */
#ifndef TAVO_CGI_SESSION_STORE_H
#define TAVO_CGI_SESSION_STORE_H

#include <ctime>
#include <optional>
#include <string>
#include <string_view>

namespace tavo::cgi {

inline constexpr const char *kSessionDir = "/run/tavo/websession";
inline constexpr const char *kSessionCookie = "tavo_sid";
inline constexpr const char *kTokenHeader = "X-Tavo-Token";
/* The header as the web server hands it to a CGI program. */
inline constexpr const char *kTokenVariable = "HTTP_X_TAVO_TOKEN";
inline constexpr std::time_t kSessionIdle = 30 * 60;
inline constexpr std::time_t kSessionLifetime = 12 * 60 * 60;

struct Session {
    std::string user;
    std::string lang;
    std::time_t created = 0;
    std::time_t lastUsed = 0;
    /* Hex SHA-256 of the JSON token. */
    std::string tokenDigest;

    /* Whether token is this session's token (constant time). */
    bool TokenMatches(std::string_view token) const;
};

struct NewSession {
    std::string id;
    std::string token;
};

class SessionStore {
public:
    explicit SessionStore(std::string dir = kSessionDir) : dir_(std::move(dir)) {}

    /* A new session of user (no control characters, at most 256 bytes)
     * with the UI language lang (may be empty); creates the folder when
     * missing and removes sessions that have ended. Nothing on failure
     * (logged). */
    std::optional<NewSession> Create(std::string_view user, std::string_view lang, std::time_t now);
    /* The live session of id, its last use set to now. Nothing for a
     * malformed or unknown id, a wrong verifier, an ended session (whose
     * file is removed) or a store that is not private to this user. */
    std::optional<Session> Check(std::string_view id, std::time_t now);
    /* Ends the session of id; false when there was none. */
    bool Remove(std::string_view id);
    /* Removes every ended session; their number. */
    int Sweep(std::time_t now);

    const std::string &Dir() const { return dir_; }

private:
    bool DirIsPrivate() const;
    std::string dir_;
};

/* Whether text is 64 lower-case hexadecimal digits, the form of ids and tokens. */
bool IsSessionSecret(std::string_view text);

}  // namespace tavo::cgi

#endif
