// Dispatch of the configuration migration: the old build number from the
// version file of the system that ran before the upgrade, the boot event,
// and the walk over the tables.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "migration/migration.h"
#include "tavo/sdk.h"
#include "updater.h"

#undef TAVO_LOG_UNIT
#define TAVO_LOG_UNIT "updater"

namespace {

struct EventName {
    const char *name;
    MigrationEvent code;
};

constexpr EventName kEventNames[] = {
    {"before_service_start", MIGRATE_BEFORE_SERVICE_START},
    {"before_network_start", MIGRATE_BEFORE_NETWORK_START},
    {"before_space_assemble", MIGRATE_BEFORE_SPACE_ASSEMBLE},
    {"before_scemd_start", MIGRATE_BEFORE_SCEMD_START},
    {"all", MIGRATE_ALL},
};

// The build number as the board's 32-bit strtol reads it: leading blanks
// and a sign accepted, digits up to the first other character, out-of-range
// values held at the 32-bit limits (never wrapped into another build).
int ParseBuild(const char *szValue)
{
    long value = strtol(szValue, nullptr, 10);
    if (value > INT32_MAX)
        return INT32_MAX;
    if (value < INT32_MIN)
        return INT32_MIN;
    return static_cast<int>(value);
}

// One table walk; a failing step marks the run and the walk goes on.
void Walk(std::span<const MigrationEntry> table, int oldBuild, int event, bool &fFailed)
{
    for (const MigrationEntry &entry : table)
        if (UPDTConfigUpdateEntry(&entry, oldBuild, event) < 0)
            fFailed = true;
}

}  // namespace

int UPDTMigrationEventFromName(const char *szEvent)
{
    if (!szEvent)
        return 0;
    for (const EventName &e : kEventNames)
        if (strcmp(szEvent, e.name) == 0)
            return e.code;
    return 0;
}

int UPDTConfigUpdateEntry(const MigrationEntry *pEntry, int oldBuild, int event)
{
    if (!pEntry || !pEntry->step)
        return -1;
    const bool fEventMatches = event == MIGRATE_ALL || event == pEntry->event;

    if (pEntry->threshold == 0 && fEventMatches) {
        if (pEntry->step() < 0) {
            TAVO_LOGERR("failed to update config for version: %d", oldBuild);
            return -1;
        }
        return 0;
    }
    // A negative build compares as a very large one: only threshold-0 steps.
    if (static_cast<uint32_t>(oldBuild) > pEntry->threshold)
        return 0;
    if (!fEventMatches)
        return 0;
    TAVO_LOGERR("update config for version: %d", static_cast<int>(pEntry->threshold));
    return pEntry->step() < 0 ? -1 : 0;
}

int UPDTConfigUpdateRun(int oldBuild, int event, int fPlatformCheck)
{
    bool fFailed = false;
    Walk(UPDTMigrationMainTable(), oldBuild, event, fFailed);
    if (fPlatformCheck)
        Walk(UPDTMigrationPlatformCheckTable(), oldBuild, event, fFailed);
    return fFailed ? -1 : 0;
}

int UPDTConfigUpdateByEvent(const char *szVersionFile, const char *szEvent, int fPlatformCheck)
{
    if (!szVersionFile || !*szVersionFile || !szEvent) {
        TAVO_LOGERR("bad parameters");
        return -1;
    }
    const int event = UPDTMigrationEventFromName(szEvent);
    if (event == 0) {
        TAVO_LOGERR("bad parameters: %s", szEvent);
        return -1;
    }

    char szBuild[64] = {};
    if (TLIBCFileGetKeyValue(szVersionFile, "buildnumber", szBuild, sizeof(szBuild), 0) <= 0) {
        TAVO_LOGERR("failed to get buildnumber from %s", szVersionFile);
        return -1;
    }
    const int oldBuild = ParseBuild(szBuild);
    if (oldBuild == 0) {
        TAVO_LOGERR("bad original version number: %s, event: %s", szBuild, szEvent);
        return -1;
    }

    TAVO_LOGERR("Original version number before upgrade: %s, event: %s", szBuild, szEvent);
    return UPDTConfigUpdateRun(oldBuild, event, fPlatformCheck) < 0 ? -1 : 0;
}
