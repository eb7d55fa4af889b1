// Expiry days end at local midnight of the appliance's time zone.
#include <stdlib.h>
#include <time.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "harness/sandbox_test.h"
#include "tavo/user.h"

namespace {

using UserExpiry = SandboxTest;

// Today's date in the zone, as days since 1970-01-01.
int LocalDay(const char *szZone)
{
    setenv("TZ", szZone, 1);
    tzset();
    time_t now = time(nullptr);
    struct tm local;
    localtime_r(&now, &local);
    struct tm day {};
    day.tm_year = local.tm_year;
    day.tm_mon = local.tm_mon;
    day.tm_mday = local.tm_mday;
    return static_cast<int>(timegm(&day) / 86400);
}

TEST_F(UserExpiry, TheDayEndsAtLocalMidnight)
{
    // Zones far apart, so that their dates differ from UTC's for most of
    // the day.
    for (const char *zone : {"UTC0", "XST-14", "YST12"}) {
        SCOPED_TRACE(zone);
        WriteFile("/etc/TZ", std::string(zone) + "\n");
        InSandbox([zone] {
            int today = LocalDay(zone);
            unsetenv("TZ");
            EXPECT_EQ(TAVOUserIsExpired(today), 0);
            EXPECT_EQ(TAVOUserIsExpired(today + 1), 0);
            EXPECT_EQ(TAVOUserIsExpired(today - 1), 1);
            EXPECT_EQ(TAVOUserIsExpired(0), 1);
            EXPECT_EQ(TAVOUserIsExpired(-1), 0);
        });
    }
}

TEST_F(UserExpiry, WithoutAZoneFileTheLineSaysSo)
{
    tavo::harness::Result r = InSandbox([] {
        EXPECT_EQ(TAVOUserIsExpired(-5), 0);
        EXPECT_EQ(TAVOUserIsExpired(1), 1);
    });
    EXPECT_THAT(r.syslog, testing::Contains(testing::HasSubstr("Failed to set environment variable: TZ")));
}

}  // namespace
