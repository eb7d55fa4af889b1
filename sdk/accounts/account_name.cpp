// Account names as cache keys, ids as keys, and the fields of account lines.
#include "accounts/internal/account_name.h"

#include <time.h>

#include <charconv>
#include <cstdio>

#include "tavo/log.h"
#include "tavo/str.h"
#include "tavo/unicode.h"

namespace tavo::accounts {

AUTH_TYPE NameKind(std::string_view name)
{
    if (name.find('\\') != std::string_view::npos)
        return AUTH_DOMAIN;
    if (name.find('@') != std::string_view::npos)
        return AUTH_LDAP;
    return AUTH_LOCAL;
}

std::optional<std::string> NameKey(const char *szName, int cbMax)
{
    std::string key(static_cast<size_t>(cbMax), '\0');
    TLIBCErrSet(ERR_SUCCESS);
    // The SDK writes at most cbMax bytes. A length of cbMax or more means the upper-cased name and
    // its NUL did not fit.
    int len = TLIBCUnicodeUTF8StrUpper(szName, key.data(), cbMax);
    if (len < 0 || len >= cbMax) {
        TAVO_LOGERR("TLIBCUnicodeUTF8StrUpper failed, str=%s", szName);
        // The error is cleared beforehand, so a code the SDK set itself is kept and
        // ERR_BAD_PARAMETERS is used only when it set none.
        if (TLIBCErrGet() == ERR_SUCCESS)
            TAVO_SETERR(ERR_BAD_PARAMETERS);
        return std::nullopt;
    }
    // For example, "abc" becomes "ABC" plus a NUL, a key of 4 bytes.
    key.resize(static_cast<size_t>(len) + 1);  // the NUL is part of the key
    return key;
}

std::string KeyText(const std::string &key)
{
    // At most one trailing NUL is removed, so the text of NameKey's "ABC\0" is "ABC".
    return key.empty() || key.back() != '\0' ? key : key.substr(0, key.size() - 1);
}

std::string IdKey(uint32_t id)
{
    char buf[32];
    // A 32-bit id has at most 10 digits, so the padding always gives 16: id 42 becomes
    // "0000000000000042" plus a NUL, 17 bytes.
    int n = std::snprintf(buf, sizeof(buf), "%016u", id);
    return std::string(buf, static_cast<size_t>(n) + 1);
}

std::optional<uint32_t> IdOfKey(std::string_view key)
{
    // Keys are accepted with or without their trailing NUL, but exactly 16 digits must remain.
    if (!key.empty() && key.back() == '\0')
        key.remove_suffix(1);
    if (key.size() != 16)
        return std::nullopt;
    uint64_t value = 0;
    auto [end, ec] = std::from_chars(key.data(), key.data() + key.size(), value);
    if (ec != std::errc() || end != key.data() + key.size() || value > UINT32_MAX)
        return std::nullopt;
    return static_cast<uint32_t>(value);
}

std::vector<std::string_view> SplitFields(std::string_view text, char sep)
{
    std::vector<std::string_view> fields;
    for (;;) {
        size_t at = text.find(sep);
        // find returns npos on the last field, and substr then takes the rest. "a::b" splits into
        // "a", "", "b", and "" gives one empty field.
        fields.push_back(text.substr(0, at));
        if (at == std::string_view::npos)
            return fields;
        text.remove_prefix(at + 1);
    }
}

std::vector<std::string_view> SplitList(std::string_view text)
{
    std::vector<std::string_view> items;
    // ",a,,b," gives just "a" and "b".
    for (std::string_view item : SplitFields(text, ','))
        if (!item.empty())
            items.push_back(item);
    return items;
}

std::optional<int32_t> ParseId(std::string_view text)
{
    int64_t value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The whole text must be the number, so "12x" and "" are refused while "-5" is accepted.
    if (text.empty() || ec != std::errc() || end != text.data() + text.size() || value < INT32_MIN ||
        value > INT32_MAX)
        return std::nullopt;
    return static_cast<int32_t>(value);
}

std::optional<uint32_t> LeadingUid(std::string_view field)
{
    uint32_t value = 0;
    auto [end, ec] = std::from_chars(field.data(), field.data() + field.size(), value);
    (void)end;
    // Trailing text after the digits is ignored, so "500:x" gives 500.
    if (ec != std::errc() || field.front() == '-' || field.front() == '+')
        return std::nullopt;
    return value;
}

bool EqualsNoCase(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        unsigned char x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
        // Only ASCII letters fold. "@" and "`" differ only in bit 0x20 yet do not match, and bytes
        // from 0x80 up must be equal.
        if (x != y && !(x < 0x80 && y < 0x80 && (x | 0x20) == (y | 0x20) && (x | 0x20) >= 'a' &&
                        (x | 0x20) <= 'z'))
            return false;
    }
    return true;
}

std::string EncodeColon(std::string_view text)
{
    std::string in(text);
    // The output buffer is twice the input plus a NUL; a failed encoding yields "".
    std::string out(2 * in.size() + 1, '\0');
    int n = TLIBCStrEncodeColon(in.c_str(), out.data(), static_cast<int>(out.size()));
    out.resize(n < 0 ? 0 : static_cast<size_t>(n));
    return out;
}

std::string DecodeColon(std::string_view text)
{
    std::string in(text);
    std::string out(in.size() + 1, '\0');
    int n = TLIBCStrDecodeColon(in.c_str(), out.data(), static_cast<int>(out.size()));
    // If decoding fails, the text is returned as it came.
    if (n < 0)
        return in;
    out.resize(static_cast<size_t>(n));
    return out;
}

long TodayInDays()
{
    // Whole days since the epoch in UTC, at 86400 seconds a day.
    return static_cast<long>(time(nullptr) / 86400);
}

}  // namespace tavo::accounts

extern "C" AUTH_TYPE TAVOAccountNameKind(const char *szName)
{
    // A null name gives AUTH_MIN.
    return szName ? tavo::accounts::NameKind(szName) : AUTH_MIN;
}
