// The migration tables. The order of the rows is the running order and is
// not sorted by threshold: each row was added where its step had to run
// relative to the others.
#include <array>
#include <string_view>

#include "migration/migration.h"
#include "migration/steps.h"

namespace {

// Short names for the four boot events a row can carry; every event used must lie in the range
// RowsAreSound accepts, from MIGRATE_BEFORE_NETWORK_START up to but not including MIGRATE_ALL.
constexpr MigrationEvent kNetwork = MIGRATE_BEFORE_NETWORK_START;
constexpr MigrationEvent kSpace = MIGRATE_BEFORE_SPACE_ASSEMBLE;
constexpr MigrationEvent kScemd = MIGRATE_BEFORE_SCEMD_START;
constexpr MigrationEvent kService = MIGRATE_BEFORE_SERVICE_START;

// The row's name is the step's own, so a log line can name the step.
#define ROW(threshold, step, event) MigrationEntry{(threshold), (event), &(step), #step}

// The element type and count are deduced from the rows, so a new row needs no size edit and is
// checked by the static_assert below. Thresholds repeat (two rows at 1806) and go back down (1568
// after 1806, 807 after 1593), and four rows have threshold 0. Most rows carry kService;
// UpdateMTUKey and UpgradeBondMTUKey carry kNetwork, and UpdateSchedPowerConfig carries kScemd.
constexpr std::array kMainTable{
    ROW(659, UpdateFTPPassivePortRange, kService),
    ROW(552, UpdateRsyncdSecrets, kService),
    ROW(555, UpdateSmmspGroup, kService),
    ROW(681, UpdateLocalbkp, kService),
    ROW(1320, UpgradePHPUserSetting, kService),
    ROW(1403, UpdatePHPUserSettingDisplayErrors, kService),
    ROW(1521, UpdateAddNewPathToOpenBaseDir, kService),
    ROW(1537, UpdateHttpsSetting, kService),
    ROW(1540, UpdateForceEnablePdoPgsql, kService),
    ROW(1565, UpdatePHPUserSettingSafeModeExecDir, kService),
    ROW(1806, UpdateAddEtcDefToOpenBaseDir, kService),
    ROW(1806, UpdateForceEnableMbstring, kService),
    ROW(1568, UpdateNTPServer, kService),
    ROW(1587, UpdateDelS2SEntryFromCrontab, kService),
    ROW(1593, UpdateUsrTavoEtcPreference, kService),
    ROW(807, UpgradeCodePage, kService),
    ROW(1598, UpgradeNetBackupDataFormat, kService),
    ROW(1507, UpdateDefaultFanSpeedType, kService),
    ROW(1523, UpdateGenerateNewThumbnails, kService),
    ROW(702, UpdatePhotoEadirPrivilege, kService),
    ROW(1499, UpdateDropMediaDB, kService),
    ROW(882, UpdateBackupPgSqlDB, kService),
    ROW(1518, UpdateAddAdminGroup, kService),
    ROW(1525, UpdateFirewallConf, kService),
    ROW(0, UpdateUnlinkManUtil, kService),
    ROW(0, UpdateUnlinkOldPHPConf, kService),
    ROW(0, UpdateCrondConf, kService),
    ROW(0, UpdateZoneInfo, kService),
    ROW(547, UpdateMTUKey, kNetwork),
    ROW(770, UpdatePasswdUserHomePathSet, kService),
    ROW(770, UpdateUserConfInit, kService),
    ROW(1527, UpdateTavoUserAppPrivilegeInit, kService),
    ROW(2004, RemoveBrowsedockPriv, kService),
    ROW(775, UpdateCreateLetterbayUsers, kService),
    ROW(865, UpgradeBondMTUKey, kNetwork),
    ROW(867, UpdateConvertFTPWriteOnly, kService),
    ROW(886, UpdateRemoveALB, kService),
    ROW(886, UpdateConvertFTPBlockIP, kService),
    ROW(887, UpdateSqueezeCenter, kService),
    ROW(902, UpdateRemoveMailTestKey, kService),
    ROW(1073, UpdateRemoveShadowWorldRead, kService),
    ROW(1074, UpdateAddRunTelnetInTavoinfo, kService),
    ROW(1100, UpdateAddRsyncCharSetInfo, kService),
    ROW(1213, UpdateIPsdenyforIPv6, kService),
    ROW(1312, UpgradeEA, kService),
    ROW(1237, UpdateNetBkp, kService),
    ROW(1565, UpdateNetbkpConfigServerName, kService),
    ROW(1233, UpdateMovePgSQL, kService),
    ROW(1239, UpdateNoOp, kService),
    ROW(1244, UpdateMigrateISCSIConf, kService),
    ROW(1311, UpdateSchedPowerConfig, kScemd),
    ROW(1835, UpdateForceEnableCurl, kService),
    ROW(1891, UpdateFirewallPPPoEConf, kService),
    ROW(1869, UpdateRenewUserGroupID, kService),
    ROW(1911, UpdateTimezoneName, kService),
    ROW(1918, UpdateConfFileSecKeys, kService),
    ROW(2123, UpdateExtraPortServices, kService),
    ROW(2134, UpdateDisableZendGuardLoader, kService),
    ROW(2140, UpdateSmbAdminUsers, kService),
    ROW(2150, UpdateDisableIntlExtension, kService),
    ROW(2156, UpdateAutoUpdateSchedule, kService),
    ROW(2157, UpdateRouterConf, kService),
    ROW(2170, UpdateSSLInterCert, kService),
    ROW(2173, UpdateBkpSharesToFolders, kService),
    ROW(2177, UpdateApacheAltPortConf, kService),
    ROW(2178, UpdateEventPassCrypted, kService),
    ROW(2198, UpdateSmbPasswdFile, kService),
    ROW(2201, UpdatePackageStartScripts, kService),
    ROW(2205, UpdateEventPassReencrypt, kService),
    ROW(2205, UpdateSmsPasswd, kService),
    ROW(2520, UpdateNtpToNtpd, kService),
    ROW(2532, UpdateSnmpdConf, kService),
    ROW(2534, UpdateRecycleBinConf, kService),
    ROW(2558, UpdateBackupPostvaneOldConf, kService),
    ROW(2615, UpdateNtpServiceKeys, kService),
    ROW(2615, UpdateDomainDNS, kService),
    ROW(2636, UpdateNtpConfPrefer, kService),
    ROW(2636, UpdateDDNSHeartbeat, kService),
};

// Every boot of their event, whatever the old build.
constexpr std::array kPlatformCheckTable{
    ROW(0, MigrateSetConfigureToNo, kSpace),
    ROW(0, MigrateCheckTavoLog, kService),
    ROW(0, MigrateCheckInfoMaxLanPort, kNetwork),
    ROW(0, MigrateCheckDomainConf, kSpace),
    ROW(0, MigrateCheckWifiBridge, kNetwork),
};

#undef ROW

// A row carries a real boot event and a step; no step sits in two rows
// (it would run twice in one boot).
template <size_t N>
constexpr bool RowsAreSound(const std::array<MigrationEntry, N> &table)
{
    // Each row is checked against every earlier one, so each pair is compared once; the quadratic
    // cost is paid only inside the static_asserts below.
    for (size_t i = 0; i < N; i++) {
        const MigrationEntry &e = table[i];
        // ROW always fills step and name, so these tests catch a row built without the macro; the
        // event test is half-open, so MIGRATE_ALL itself is refused.
        if (!e.step || !e.name || e.event < MIGRATE_BEFORE_NETWORK_START || e.event >= MIGRATE_ALL)
            return false;
        // Both the step address and the name are compared; wrapping the name in string_view makes
        // the test compare text rather than pointer values.
        for (size_t j = 0; j < i; j++)
            if (table[j].step == e.step || std::string_view(table[j].name) == e.name)
                return false;
    }
    // An empty table passes, since the loop body never runs.
    return true;
}
// A failing check stops the build, so a table with a bad or repeated row never reaches the
// functions below.
static_assert(RowsAreSound(kMainTable));
static_assert(RowsAreSound(kPlatformCheckTable));

}  // namespace

// The span views the static array, which lives for the whole program, so callers may keep it;
// const keeps them from editing rows, and the span keeps the order of the rows above.
std::span<const MigrationEntry> UPDTMigrationMainTable(void)
{
    return kMainTable;
}

// Same as the main table: a view of the five platform check rows, in row order.
std::span<const MigrationEntry> UPDTMigrationPlatformCheckTable(void)
{
    return kPlatformCheckTable;
}
