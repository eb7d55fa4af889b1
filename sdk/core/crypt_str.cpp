// Scrambling of passwords kept in configuration files, raw and as Base64.
#include "tavo/crypt.h"

#include <cstdint>
#include <cstring>
#include <new>
#include <string>

#include "core/internal/base64.h"
#include "core/internal/rotor_machine.h"
#include "core/internal/scramble_settings.h"
#include "tavo/log.h"

namespace {

// One machine serves all four functions below; TLIBCryptSzDecrypt runs the same Apply on the
// decoded bytes that TLIBCryptSzEncrypt ran before encoding.
tavo::RotorMachine g_bufMachine(tavo::kBufCryptScramble);

// Temporaries that held a password do not linger in freed memory.
struct WipeOnExit {
    // The reference ties the guard to a string owned by the caller's scope, so the string must
    // outlive the guard.
    std::string &s;
    // This runs on every exit from the enclosing block, including the early returns after a failed
    // Apply and unwinding from std::bad_alloc. explicit_bzero is used because a plain memset
    // before freeing may be optimised away.
    ~WipeOnExit() { explicit_bzero(s.data(), s.size()); }
};

}  // namespace

extern "C" {

// The output is always exactly as long as the input. *pcbOut is the capacity on entry and the byte
// count on success, and cbIn may be 0. It returns 0 on success and -1 on failure.
int TAVOBufCrypt(const unsigned char *pIn, int cbIn, unsigned char *pOut, int *pcbOut)
{
    if (!pIn || cbIn < 0 || !pOut || !pcbOut) {
        TAVO_FUNCLOG("wrong parameters");
        TAVO_SETERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    // For example, cbIn 10 with *pcbOut 8 fails here, and *pcbOut is left as it was.
    if (*pcbOut < cbIn) {
        TAVO_FUNCLOG("iLen is not enough!!");
        TAVO_SETERR(ERR_NOT_ENOUGH_MEMORY);
        return -1;
    }
    // A failed Apply returns -1 without setting an error code here, and *pcbOut keeps its input
    // value.
    if (!g_bufMachine.Apply(pIn, static_cast<size_t>(cbIn), pOut))
        return -1;
    *pcbOut = cbIn;
    return 0;
}

// szOut must hold strlen(szIn) plus a terminator. "abc" needs cbOut of at least 4, and 3 is
// refused.
int TAVOStrCrypt(const char *szIn, char *szOut, int cbOut)
{
    if (!szIn || !szOut) {
        TAVO_FUNCLOG("wrong parameters");
        TAVO_SETERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    size_t cch = strlen(szIn);
    // The sign is tested before the cast, so a negative cbOut cannot wrap to a huge size_t.
    if (cbOut < 0 || static_cast<size_t>(cbOut) <= cch) {
        TAVO_FUNCLOG("iLen is not enough!!");
        TAVO_SETERR(ERR_NOT_ENOUGH_MEMORY);
        return -1;
    }
    // cbOut is already above cch here, so the capacity check inside TAVOBufCrypt always passes.
    int cb = cbOut;
    if (TAVOBufCrypt(reinterpret_cast<const unsigned char *>(szIn), static_cast<int>(cch),
                     reinterpret_cast<unsigned char *>(szOut), &cb) < 0)
        return -1;
    // Callers read the result up to its first zero byte.
    szOut[cch] = '\0';
    return 0;
}

// The password is scrambled, then Base64-encoded into szOut. It returns szOut on success or
// nullptr after setting the error.
char *TLIBCryptSzEncrypt(const char *szPlain, char *szOut, int cbOut)
{
    if (TAVO_BAD_ARG(TAVO_NULL != szPlain) || TAVO_BAD_ARG(TAVO_NULL != szOut) ||
        TAVO_BAD_ARG(0 <= cbOut))
        return nullptr;
    size_t cch = strlen(szPlain);
    // The extra byte is for the terminator, which the memcpy below copies from c_str().
    if (static_cast<size_t>(cbOut) < tavo::Base64EncodedSize(cch) + 1) {
        TAVO_SETERR(ERR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    try {
        std::string scrambled(cch, '\0');
        WipeOnExit wipe{scrambled};
        if (!g_bufMachine.Apply(reinterpret_cast<const uint8_t *>(szPlain), cch,
                                reinterpret_cast<uint8_t *>(scrambled.data())))
            return nullptr;
        std::string text = tavo::Base64Encode(scrambled);
        memcpy(szOut, text.c_str(), text.size() + 1);
    } catch (const std::bad_alloc &) {
        TAVO_SETERR(ERR_OUT_OF_MEMORY);
        return nullptr;
    }
    return szOut;
}

// The capacity is checked against the largest possible decoded size before decoding, so it is
// judged from the input length alone.
char *TLIBCryptSzDecrypt(const char *szCipher, char *szOut, int cbOut)
{
    if (TAVO_BAD_ARG(TAVO_NULL != szCipher) || TAVO_BAD_ARG(TAVO_NULL != szOut) ||
        TAVO_BAD_ARG(0 <= cbOut))
        return nullptr;
    size_t cch = strlen(szCipher);
    if (static_cast<size_t>(cbOut) < tavo::Base64DecodedMaxSize(cch) + 1) {
        TAVO_SETERR(ERR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    try {
        auto scrambled = tavo::Base64Decode(szCipher);
        // An empty result means szCipher is not valid Base64.
        if (!scrambled) {
            TAVO_SETERR(ERR_FORMAT_ERROR);
            return nullptr;
        }
        WipeOnExit wipe{*scrambled};
        if (!g_bufMachine.Apply(reinterpret_cast<const uint8_t *>(scrambled->data()),
                                scrambled->size(), reinterpret_cast<uint8_t *>(szOut)))
            return nullptr;
        // The decoded size never exceeds Base64DecodedMaxSize(cch), so this terminator stays
        // inside cbOut.
        szOut[scrambled->size()] = '\0';
    } catch (const std::bad_alloc &) {
        TAVO_SETERR(ERR_OUT_OF_MEMORY);
        return nullptr;
    }
    return szOut;
}

}  // extern "C"
