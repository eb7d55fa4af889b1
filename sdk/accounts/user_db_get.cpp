// A user as the user cache records it: the passwd line, and for a local
// user its shadow and per-user settings records.
#include <charconv>
#include <climits>
#include <string>

#include "accounts/internal/account_name.h"
#include "accounts/internal/record_text.h"
#include "core/internal/api_guard.h"
#include "tavo/log.h"
#include "tavo/user.h"

using namespace tavo;
using namespace tavo::accounts;

namespace {

// An age field of a shadow line; empty means no limit (fallback).
long AgeOf(std::string_view field, long fallback)
{
    // The fallback survives an empty field and also a field that does not parse, since
    // std::from_chars leaves value untouched on failure.
    long value = fallback;
    if (!field.empty())
        std::from_chars(field.data(), field.data() + field.size(), value);
    return value;
}

}  // namespace

extern "C" int TAVOUserDBGet(PTAVOUSERDB pUserDb, const char *szName, PTAVOUSER *ppUser)
{
    if (TAVO_BAD_ARG(TAVO_NULL != pUserDb) || TAVO_BAD_ARG(TAVO_NULL != szName) || TAVO_BAD_ARG(TAVO_NULL != ppUser))
        return -1;
    return CallNoThrow(-1, [&] {
        std::optional<std::string> key = NameKey(szName);
        if (!key)
            return -1;
        std::optional<std::string> line = GetText(pUserDb->pPWDName, *key);
        if (!line) {
            // Only a missing record becomes ERR_NO_SUCH_USER; any other lookup failure keeps the
            // error GetText already recorded.
            if (TLIBCErrGet() == ERR_KEY_NOT_FOUND)
                TAVO_SETERR(ERR_NO_SUCH_USER);
            return -1;
        }
        auto f = SplitFields(*line, ':');
        // A passwd line must have exactly seven colon-separated fields; the name-only records that
        // the rebuild writes for domain and LDAP users ("name:x:-1:-1:::") also have seven.
        if (f.size() != 7) {
            TAVO_SETERR(ERR_FORMAT_ERROR);
            return -1;
        }
        if (f[0].empty()) {
            TAVO_SETERR(ERR_INVALID_USERNAME);
            return -1;
        }
        std::optional<int32_t> uid = ParseId(f[2]), gid = ParseId(f[3]);
        if (!uid || !gid) {
            TAVO_SETERR(ERR_FORMAT_ERROR);
            return -1;
        }
        std::string name(f[0]), fullname = DecodeColon(f[4]), dir(f[5]), shell(f[6]);
        std::string hash, mail;
        TAVOUSER fields{};
        fields.pw_uid = *uid;
        fields.pw_gid = *gid;
        // -1 means no expiry, and TAVOUserIsExpired answers 0 for any negative value, so a local
        // user without a shadow record never expires.
        fields.expire = -1;
        fields.authType = NameKind(name);

        if (fields.authType == AUTH_LOCAL) {
            std::optional<std::string> shadow = GetText(pUserDb->pPWDShadow, *key);
            // A missing shadow record is allowed and leaves the hash empty; any other read error
            // fails the lookup.
            if (!shadow && TLIBCErrGet() != ERR_KEY_NOT_FOUND)
                return -1;
            if (shadow) {
                auto s = SplitFields(*shadow, ':');
                if (s.size() != 9) {
                    TAVO_SETERR(ERR_FORMAT_ERROR);
                    return -1;
                }
                hash = s[1];
                // An empty expiry field also means no expiry (-1).
                std::optional<int32_t> expire = s[7].empty() ? std::optional<int32_t>(-1) : ParseId(s[7]);
                if (!expire) {
                    TAVO_SETERR(ERR_FORMAT_ERROR);
                    return -1;
                }
                fields.expire = *expire;
                // Password changes are refused when the minimum age reaches the maximum; with both
                // fields empty this is 0 >= LONG_MAX, so 0, while 5 and 5 give 1.
                fields.blDisallowChPasswd = AgeOf(s[3], 0) >= AgeOf(s[4], LONG_MAX) ? 1 : 0;
            }
            // The settings record is never looked up for the name admin, compared without case.
            if (!EqualsNoCase(name, "admin")) {
                std::optional<std::string> misc = GetText(pUserDb->pPWDTavoser, *key);
                if (!misc && TLIBCErrGet() != ERR_KEY_NOT_FOUND)
                    return -1;
                if (misc) {
                    auto m = SplitFields(*misc, ':');
                    if (m.size() < 2) {
                        TAVO_SETERR(ERR_FORMAT_ERROR);
                        return -1;
                    }
                    // A privilege field that does not parse counts as 0.
                    fields.oldAppPrivilege = ParseId(m[1]).value_or(0);
                    // The mail is the raw line after its second colon, so colons inside the mail
                    // survive the split.
                    if (m.size() > 2)
                        mail = misc->substr(misc->find(':', misc->find(':') + 1) + 1);
                }
            }
        }
        // These pointers borrow the local strings and are valid only until this lambda returns.
        fields.szName = name.data();
        fields.szPasswd = hash.data();
        fields.szFullname = fullname.data();
        fields.pw_dir = dir.data();
        fields.pw_shell = shell.data();
        fields.szMail = mail.data();
        return TAVOUserFill(ppUser, &fields);
    });
}
