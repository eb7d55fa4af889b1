// Which names are shares, reserved sections, service and media shares,
// and which names, paths and texts fit a share's configuration lines.
#include <algorithm>

#include "accounts/internal/share_db.h"

namespace tavo::accounts {

namespace {

constexpr std::string_view kReservedSections[] = {"global", "home", "printers"};
// The folders of the services that keep their data in a share of their own.
constexpr std::string_view kServiceShares[] = {"web",   "photo",        "NetBackup", "video",
                                               "music", "surveillance", "homes"};
constexpr std::string_view kMediaShares[] = {"photo", "video", "music"};

template <size_t N>
bool NamedIn(const std::string_view (&names)[N], std::string_view name)
{
    return std::any_of(std::begin(names), std::end(names), [&](std::string_view n) { return EqualsNoCase(n, name); });
}

bool IsControl(char c)
{
    return static_cast<unsigned char>(c) < 0x20 || c == 0x7f;
}

}  // namespace

std::optional<std::string_view> ReservedSection(std::string_view name)
{
    for (std::string_view reserved : kReservedSections) {
        if (EqualsNoCase(reserved, name))
            return reserved;
    }
    return std::nullopt;
}

bool IsServiceShare(std::string_view name)
{
    return NamedIn(kServiceShares, name);
}

bool IsMediaShare(std::string_view name)
{
    return NamedIn(kMediaShares, name);
}

bool IsOneLineText(std::string_view text)
{
    return std::none_of(text.begin(), text.end(), IsControl);
}

bool IsValidShareName(std::string_view name)
{
    constexpr std::string_view kBlanks = " \t";
    return !name.empty() && IsOneLineText(name) && name.find_first_of("[]") == std::string_view::npos &&
           name.front() != '#' && kBlanks.find(name.front()) == std::string_view::npos &&
           kBlanks.find(name.back()) == std::string_view::npos && !ReservedSection(name);
}

bool IsValidSharePath(std::string_view path)
{
    return !path.empty() && path.front() == '/' && IsOneLineText(path) && path.back() != '\\';
}

}  // namespace tavo::accounts
