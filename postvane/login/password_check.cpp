#include "password_check.h"

#include <crypt.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "session_secret.h"
#include "tavo/log.h"

namespace postvane::login {

namespace {

// Longer passwords are refused unhashed: hashing them would only cost time.
constexpr std::size_t kMaxPassword = 1024;

struct FileCloser {
    void operator()(FILE *f) const { std::fclose(f); }
};

struct ShadowLine {
    std::string hash;
    long lastChange = -1;
    long maxDays = -1;
};

// A day count of a shadow field; empty (or not a number) is -1, "none".
long DayField(std::string_view field)
{
    if (field.empty())
        return -1;
    std::string text(field);
    char *end = nullptr;
    errno = 0;
    long v = std::strtol(text.c_str(), &end, 10);
    return errno != 0 || *end != '\0' ? -1 : v;
}

// The shadow line of user; false when there is none or the file cannot be
// read. Read by hand: the C library's reader skips whole lines it does
// not like (an expiry day of -1, which the appliance's tools write).
bool FindShadowLine(const char *shadowFile, const std::string &user, ShadowLine &out)
{
    int fd = open(shadowFile, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        TAVO_LOGERR("Fail to open [%s], errno=[%d/%m]", shadowFile, errno);
        return false;
    }
    std::unique_ptr<FILE, FileCloser> f(fdopen(fd, "r"));
    if (!f) {
        close(fd);
        return false;
    }
    char *raw = nullptr;
    std::size_t cap = 0;
    bool ok = false;
    ssize_t n;
    while (!ok && (n = getline(&raw, &cap, f.get())) >= 0) {
        std::string_view line(raw, static_cast<std::size_t>(n));
        if (!line.empty() && line.back() == '\n')
            line.remove_suffix(1);
        // name:hash:last change:min:max:warn:inactive:expire:reserved
        std::vector<std::string_view> fields;
        for (std::size_t at = 0;;) {
            std::size_t colon = line.find(':', at);
            fields.push_back(line.substr(at, colon == std::string_view::npos ? std::string_view::npos : colon - at));
            if (colon == std::string_view::npos)
                break;
            at = colon + 1;
        }
        if (fields.size() < 2 || fields[0] != user)
            continue;
        out.hash = fields[1];
        out.lastChange = fields.size() > 2 ? DayField(fields[2]) : -1;
        out.maxDays = fields.size() > 4 ? DayField(fields[4]) : -1;
        ok = true;
    }
    // The hash stays only in out; the line buffer is wiped before it goes.
    if (raw != nullptr) {
        explicit_bzero(raw, cap);
        std::free(raw);
    }
    return ok;
}

// A hash for a password that has no account to match, so that such a
// check costs what a real one does.
std::string StandInSetting()
{
    char setting[CRYPT_GENSALT_OUTPUT_SIZE];
    if (crypt_gensalt_rn("$y$", 0, nullptr, 0, setting, sizeof setting) == nullptr)
        return "$y$j9T$0123456789abcdefghijkl";
    return setting;
}

bool Matches(std::string_view password, const std::string &hash)
{
    auto data = std::make_unique<struct crypt_data>();
    std::string pw(password);
    const char *result = crypt_rn(pw.c_str(), hash.c_str(), data.get(), sizeof *data);
    bool ok = result != nullptr && result[0] != '*' && tavo::cgi::SecretsEqual(result, hash);
    explicit_bzero(pw.data(), pw.size());
    explicit_bzero(data.get(), sizeof *data);
    return ok;
}

bool Locked(const std::string &hash)
{
    return hash.empty() || hash[0] == '!' || hash[0] == '*';
}

}  // namespace

PasswordResult CheckPassword(const std::string &user, std::string_view password, std::time_t now,
                             const char *shadowFile)
{
    // A password with a NUL byte would be cut short by the hash function.
    if (password.empty() || password.size() > kMaxPassword || password.find('\0') != std::string_view::npos)
        return PasswordResult::Wrong;
    ShadowLine line;
    const bool found = FindShadowLine(shadowFile, user, line);
    if (!found || Locked(line.hash)) {
        Matches(password, StandInSetting());
        explicit_bzero(line.hash.data(), line.hash.size());
        return found ? PasswordResult::Locked : PasswordResult::Wrong;
    }
    const bool ok = Matches(password, line.hash);
    explicit_bzero(line.hash.data(), line.hash.size());
    if (!ok)
        return PasswordResult::Wrong;
    const long today = static_cast<long>(now / 86400);
    if (line.lastChange == 0 || (line.lastChange > 0 && line.maxDays >= 0 && today >= line.lastChange + line.maxDays))
        return PasswordResult::Expired;
    return PasswordResult::Ok;
}

}  // namespace postvane::login
