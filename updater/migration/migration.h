// Configuration migration: the step tables and their dispatch by the old
// build number and the boot event.
#pragma once

#include <stdint.h>

#include <span>

// Boot event of a run and of a table entry. MIGRATE_ALL is a run code
// only: a run with it matches every entry.
enum MigrationEvent : int32_t {
    MIGRATE_BEFORE_NETWORK_START = 1,
    MIGRATE_BEFORE_SPACE_ASSEMBLE = 2,
    MIGRATE_BEFORE_SCEMD_START = 3,
    MIGRATE_BEFORE_SERVICE_START = 4,
    MIGRATE_ALL = 5,
};

// A migration step: negative on failure, zero or positive on success.
typedef int (*MigrationStep)(void);

typedef struct {
    uint32_t threshold;    // last old build that needs the step; 0: every build
    MigrationEvent event;  // boot event at which the step runs (1-4)
    MigrationStep step;
    const char *name;      // the step function's name
} MigrationEntry;

// The tables, in running order. The main table is always walked, the
// platform-check table after it only on request.
std::span<const MigrationEntry> UPDTMigrationMainTable(void);
std::span<const MigrationEntry> UPDTMigrationPlatformCheckTable(void);

// Event code of a command-line event name (exact, case-sensitive), or 0
// when the name is unknown or null.
int UPDTMigrationEventFromName(const char *szEvent);

// Walks the main table, then with fPlatformCheck the platform-check
// table, running every entry that applies to oldBuild and event. A failing
// step never stops the walk. 0 when every step that ran succeeded, -1
// when at least one failed.
int UPDTConfigUpdateRun(int oldBuild, int event, int fPlatformCheck);

// Runs the entry's step when it applies: the event matches (event
// MIGRATE_ALL or the entry's own) and the threshold is 0 or, compared
// unsigned, at or above oldBuild. 0 when skipped or the step succeeded,
// -1 when it failed or the entry (or its step) is missing.
int UPDTConfigUpdateEntry(const MigrationEntry *pEntry, int oldBuild, int event);
