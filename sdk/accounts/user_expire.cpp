// Whether an account's expiry day has ended, in the appliance's time zone.
#include <time.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "accounts/internal/account_files.h"
#include "core/internal/line_reader.h"
#include "tavo/log.h"
#include "tavo/user.h"

namespace {

// The zone of the appliance: the POSIX zone text of its zone file.
void UseApplianceZone()
{
    std::string zone;
    bool ok = tavo::ForEachLine(tavo::accounts::kZoneFile, [&](std::string_view line, const char *) {
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
            line.remove_suffix(1);
        zone = line;
        return false;
    });
    if (!ok || zone.empty() || setenv("TZ", zone.c_str(), 1) != 0)
        TAVO_LOGERR("Failed to set environment variable: TZ");
    tzset();
}

}  // namespace

extern "C" int TAVOUserIsExpired(int32_t expire)
{
    if (expire < 0)
        return 0;
    UseApplianceZone();
    time_t now = time(nullptr);
    struct tm local;
    localtime_r(&now, &local);
    // The day ends at local midnight; timezone is seconds west of UTC.
    long long end = static_cast<long long>(expire) * 86400 + timezone + 86400 - (local.tm_isdst > 0 ? 3600 : 0);
    return static_cast<long long>(now) >= end ? 1 : 0;
}
