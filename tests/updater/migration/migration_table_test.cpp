// The migration tables as built: size, running order, thresholds, events
// and names.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "migration/migration.h"
#include "migration/steps.h"

namespace {

TEST(MigrationTable, HoldsEveryStepOnce)
{
    auto main = UPDTMigrationMainTable();
    auto checks = UPDTMigrationPlatformCheckTable();
    // Both counts are fixed, so adding or removing a row fails here until the count is updated.
    // The indexes in KnownRowsInRunningOrder also depend on the main table's length.
    EXPECT_EQ(main.size(), 78u);
    EXPECT_EQ(checks.size(), 5u);

    std::set<std::string> names;
    std::set<MigrationStep> steps;
    // The main and platform-check tables are walked in turn with the same two sets. A name or step
    // pointer reused across the tables is therefore caught, as well as one reused within a single
    // table.
    for (auto table : {main, checks})
        for (const MigrationEntry &e : table) {
            ASSERT_NE(e.name, nullptr);
            EXPECT_NE(e.step, nullptr) << e.name;
            EXPECT_GE(e.event, MIGRATE_BEFORE_NETWORK_START) << e.name;
            // Every row's event must fall between these two boot event codes, inclusive.
            EXPECT_LE(e.event, MIGRATE_BEFORE_SERVICE_START) << e.name << ": no row carries the run code all";
            EXPECT_TRUE(names.insert(e.name).second) << e.name << " appears twice";
            // Step pointers are compared directly. A row copied and renamed, but still calling the
            // old function, passes the name check and fails here.
            EXPECT_TRUE(steps.insert(e.step).second) << e.name << " shares its step with another row";
            // Only the leading 6 or 7 characters are compared, so any name starting with one of
            // these three words passes. RemoveBrowsedockPriv is the single whole-name exception.
            EXPECT_TRUE(!strncmp(e.name, "Update", 6) || !strncmp(e.name, "Upgrade", 7) ||
                        !strncmp(e.name, "Migrate", 7) || !strcmp(e.name, "RemoveBrowsedockPriv"))
                << e.name;
        }
    for (const MigrationEntry &e : checks) {
        // A threshold of 0 is what EventsAndEveryBootRows counts as an every-boot row.
        EXPECT_EQ(e.threshold, 0u) << e.name << ": platform checks run on every boot";
        EXPECT_EQ(strncmp(e.name, "Migrate", 7), 0) << e.name;
    }
}

TEST(MigrationTable, KnownRowsInRunningOrder)
{
    // Row restates a MigrationEntry's fields together with its expected position, so both order
    // and content are pinned.
    struct Row {
        size_t index;
        uint32_t threshold;
        const char *name;
        MigrationEvent event;
        MigrationStep step;
    };
    // Only a sample of rows is listed. The others are covered by the counts and uniqueness checks
    // in HoldsEveryStepOnce.
    const Row mainRows[] = {
        {0, 659, "UpdateFTPPassivePortRange", MIGRATE_BEFORE_SERVICE_START, UpdateFTPPassivePortRange},
        {1, 552, "UpdateRsyncdSecrets", MIGRATE_BEFORE_SERVICE_START, UpdateRsyncdSecrets},
        // Not sorted: 1568 runs after the two 1806 rows.
        {10, 1806, "UpdateAddEtcDefToOpenBaseDir", MIGRATE_BEFORE_SERVICE_START, UpdateAddEtcDefToOpenBaseDir},
        {11, 1806, "UpdateForceEnableMbstring", MIGRATE_BEFORE_SERVICE_START, UpdateForceEnableMbstring},
        {12, 1568, "UpdateNTPServer", MIGRATE_BEFORE_SERVICE_START, UpdateNTPServer},
        {15, 807, "UpgradeCodePage", MIGRATE_BEFORE_SERVICE_START, UpgradeCodePage},
        {23, 1525, "UpdateFirewallConf", MIGRATE_BEFORE_SERVICE_START, UpdateFirewallConf},
        {24, 0, "UpdateUnlinkManUtil", MIGRATE_BEFORE_SERVICE_START, UpdateUnlinkManUtil},
        {25, 0, "UpdateUnlinkOldPHPConf", MIGRATE_BEFORE_SERVICE_START, UpdateUnlinkOldPHPConf},
        {26, 0, "UpdateCrondConf", MIGRATE_BEFORE_SERVICE_START, UpdateCrondConf},
        {27, 0, "UpdateZoneInfo", MIGRATE_BEFORE_SERVICE_START, UpdateZoneInfo},
        {28, 547, "UpdateMTUKey", MIGRATE_BEFORE_NETWORK_START, UpdateMTUKey},
        {32, 2004, "RemoveBrowsedockPriv", MIGRATE_BEFORE_SERVICE_START, RemoveBrowsedockPriv},
        {34, 865, "UpgradeBondMTUKey", MIGRATE_BEFORE_NETWORK_START, UpgradeBondMTUKey},
        {48, 1239, "UpdateNoOp", MIGRATE_BEFORE_SERVICE_START, UpdateNoOp},
        {49, 1244, "UpdateMigrateISCSIConf", MIGRATE_BEFORE_SERVICE_START, UpdateMigrateISCSIConf},
        {50, 1311, "UpdateSchedPowerConfig", MIGRATE_BEFORE_SCEMD_START, UpdateSchedPowerConfig},
        {68, 2205, "UpdateEventPassReencrypt", MIGRATE_BEFORE_SERVICE_START, UpdateEventPassReencrypt},
        {69, 2205, "UpdateSmsPasswd", MIGRATE_BEFORE_SERVICE_START, UpdateSmsPasswd},
        {77, 2636, "UpdateDDNSHeartbeat", MIGRATE_BEFORE_SERVICE_START, UpdateDDNSHeartbeat},
    };
    const Row checkRows[] = {
        {0, 0, "MigrateSetConfigureToNo", MIGRATE_BEFORE_SPACE_ASSEMBLE, MigrateSetConfigureToNo},
        {1, 0, "MigrateCheckTavoLog", MIGRATE_BEFORE_SERVICE_START, MigrateCheckTavoLog},
        {2, 0, "MigrateCheckInfoMaxLanPort", MIGRATE_BEFORE_NETWORK_START, MigrateCheckInfoMaxLanPort},
        {3, 0, "MigrateCheckDomainConf", MIGRATE_BEFORE_SPACE_ASSEMBLE, MigrateCheckDomainConf},
        {4, 0, "MigrateCheckWifiBridge", MIGRATE_BEFORE_NETWORK_START, MigrateCheckWifiBridge},
    };
    // ASSERT_LT returns only from this lambda. An index past the end stops the remaining rows of
    // that table, but the second check call still runs.
    auto check = [](std::span<const MigrationEntry> table, const auto &rows) {
        for (const Row &row : rows) {
            ASSERT_LT(row.index, table.size()) << row.name;
            const MigrationEntry &e = table[row.index];
            EXPECT_STREQ(e.name, row.name) << "row " << row.index;
            EXPECT_EQ(e.threshold, row.threshold) << row.name;
            EXPECT_EQ(e.event, row.event) << row.name;
            // This catches a row whose name and step function disagree, even when both are valid
            // on their own.
            EXPECT_EQ(e.step, row.step) << row.name << ": the row's name is not its step's";
        }
    };
    check(UPDTMigrationMainTable(), mainRows);
    check(UPDTMigrationPlatformCheckTable(), checkRows);
}

// How the main table's rows spread over the events and which run on every
// boot: a row moved to another event or threshold shows here.
TEST(MigrationTable, EventsAndEveryBootRows)
{
    // The map is compared as a whole, so its key set must match exactly. No main-table row may use
    // MIGRATE_BEFORE_SPACE_ASSEMBLE. The counts 2 + 1 + 75 add up to the 78 rows.
    std::map<int, int> perEvent;
    std::vector<std::string> everyBoot;
    for (const MigrationEntry &e : UPDTMigrationMainTable()) {
        perEvent[e.event]++;
        // Rows are gathered in table order, so the expected vector also pins their order (rows 24
        // to 27).
        if (e.threshold == 0)
            everyBoot.push_back(e.name);
    }
    EXPECT_EQ(perEvent, (std::map<int, int>{{MIGRATE_BEFORE_NETWORK_START, 2},
                                            {MIGRATE_BEFORE_SCEMD_START, 1},
                                            {MIGRATE_BEFORE_SERVICE_START, 75}}));
    EXPECT_EQ(everyBoot, (std::vector<std::string>{"UpdateUnlinkManUtil", "UpdateUnlinkOldPHPConf",
                                                   "UpdateCrondConf", "UpdateZoneInfo"}));
}

TEST(MigrationTable, EventNames)
{
    // Names that do not resolve are expected to give 0. This covers case changes, extra spaces,
    // prefixes, the empty string and null.
    struct {
        const char *name;
        int code;
    } cases[] = {
        {"before_network_start", MIGRATE_BEFORE_NETWORK_START},
        {"before_space_assemble", MIGRATE_BEFORE_SPACE_ASSEMBLE},
        {"before_scemd_start", MIGRATE_BEFORE_SCEMD_START},
        {"before_service_start", MIGRATE_BEFORE_SERVICE_START},
        {"all", MIGRATE_ALL},
        // Exact comparison only.
        {"ALL", 0},
        {"Before_network_start", 0},
        {"before_service_start ", 0},
        {" all", 0},
        {"before_service", 0},
        {"", 0},
        {nullptr, 0},
    };
    for (auto &c : cases)
        EXPECT_EQ(UPDTMigrationEventFromName(c.name), c.code) << (c.name ? c.name : "(null)");
}

TEST(MigrationTable, NoOpSucceeds)
{
    // UpdateNoOp is called directly, with no sandbox, since it is expected to touch nothing.
    EXPECT_EQ(UpdateNoOp(), 0);
}

}  // namespace
