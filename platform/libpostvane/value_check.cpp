// Syntax checks of names, addresses, ports and secrets.
#include "internal/value_check.h"

namespace pvlib {

namespace {

bool IsAlnum(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

}  // namespace

bool IsHostName(std::string_view name)
{
    if (name.empty() || name.size() > 253)
        return false;
    size_t start = 0;
    // For "a." the loop runs again with start equal to the size, finds an empty label and fails;
    // the last label leaves through the break.
    while (start <= name.size()) {
        size_t dot = name.find('.', start);
        std::string_view label = name.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
        if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-')
            return false;
        for (char c : label) {
            if (!IsAlnum(c) && c != '-')
                return false;
        }
        if (dot == std::string_view::npos)
            break;
        start = dot + 1;
    }
    return true;
}

// One to five digits with a value of 1 to 65535, so "0" and "65536" fail and "00025" passes as 25;
// five digits stay far below the range of unsigned.
bool IsPort(std::string_view port)
{
    if (port.empty() || port.size() > 5)
        return false;
    unsigned value = 0;
    for (char c : port) {
        if (c < '0' || c > '9')
            return false;
        value = value * 10 + static_cast<unsigned>(c - '0');
    }
    return value >= 1 && value <= 65535;
}

// At most 64 characters, with no leading, trailing or doubled dot; besides letters and digits,
// only . _ % + = - are allowed.
bool IsLocalPart(std::string_view local)
{
    if (local.empty() || local.size() > 64 || local.front() == '.' || local.back() == '.' ||
        local.find("..") != std::string_view::npos)
        return false;
    for (char c : local) {
        if (!IsAlnum(c) && std::string_view("._%+=-").find(c) == std::string_view::npos)
            return false;
    }
    return true;
}

bool IsMailAddress(std::string_view addr)
{
    size_t at = addr.find('@');
    // The split is at the first '@', so any second '@' ends up in the domain and fails IsHostName.
    return at != std::string_view::npos && IsLocalPart(addr.substr(0, at)) && IsHostName(addr.substr(at + 1));
}

bool IsAliasName(std::string_view name)
{
    return IsLocalPart(name) && IsAlnum(name.front());
}

// Letters, digits, '.', '_' and '-', 1 to 64 characters, not starting with '-' or '.'.
bool IsAccountName(std::string_view name)
{
    if (name.empty() || name.size() > 64 || name.front() == '-' || name.front() == '.')
        return false;
    for (char c : name) {
        if (!IsAlnum(c) && c != '.' && c != '_' && c != '-')
            return false;
    }
    return true;
}

bool IsRelayAccount(std::string_view account)
{
    if (account.empty() || account.size() > 256)
        return false;
    for (char c : account) {
        // Spaces, control characters, ':' and bytes from 0x7f up are all refused, whether char is
        // signed or not; save puts the account before a ':' in the password map.
        if (c <= ' ' || c >= 0x7f || c == ':')
            return false;
    }
    return true;
}

// May be empty and may hold spaces, ':' and bytes above 0x7f; control characters and DEL are
// refused, as is a trailing space.
bool IsRelayPassword(std::string_view password)
{
    if (password.size() > 256)
        return false;
    for (char c : password) {
        auto u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7f)
            return false;
    }
    return password.empty() || password.back() != ' ';
}

bool IsStoredText(std::string_view text)
{
    // Only a NUL byte is refused.
    return text.find('\0') == std::string_view::npos;
}

// ASCII case-insensitive and length-exact: "Mail.Example" equals "mail.example", while bytes
// outside A–Z must match exactly.
bool SameName(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z')
            x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z')
            y = static_cast<char>(y - 'A' + 'a');
        if (x != y)
            return false;
    }
    return true;
}

}  // namespace pvlib
