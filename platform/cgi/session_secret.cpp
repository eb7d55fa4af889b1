/*
 * Makes session secrets: random bytes from the kernel as lower-case hex, SHA-256 digests in the
 * same form, and a comparison of secrets whose running time does not depend on where they differ.
 */
#include "session_secret.h"

#include <sys/random.h>

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <cerrno>
#include <vector>

#include "tavo/log.h"

namespace tavo::cgi {

namespace {

std::string ToHex(const unsigned char *data, std::size_t size)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(size * 2);
    for (std::size_t i = 0; i < size; ++i) {
        // The high nibble comes first, so the byte 0xa7 becomes "a7".
        out.push_back(digits[data[i] >> 4]);
        out.push_back(digits[data[i] & 0xf]);
    }
    return out;
}

}  // namespace

std::optional<std::string> RandomHex(std::size_t bytes)
{
    std::vector<unsigned char> buf(bytes);
    std::size_t got = 0;
    while (got < bytes) {
        // getrandom may return fewer bytes than asked for, so the loop continues until the buffer
        // is full, and a call interrupted by a signal is simply retried.
        ssize_t n = getrandom(buf.data() + got, bytes - got, 0);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            TAVO_LOGERR("getrandom failed. errno=%d/%m", errno);
            return std::nullopt;
        }
        got += static_cast<std::size_t>(n);
    }
    return ToHex(buf.data(), buf.size());
}

std::string Sha256Hex(std::string_view text)
{
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    if (!EVP_Digest(text.data(), text.size(), md, &len, EVP_sha256(), nullptr))
        return {};
    return ToHex(md, len);
}

bool SecretsEqual(std::string_view a, std::string_view b)
{
    // The size check returns early, so only the length of the inputs affects the timing, not their
    // contents.
    return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace tavo::cgi
