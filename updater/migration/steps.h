// The migration steps. A step takes no arguments, works only on the
// system's files, databases and services, and returns a negative value on
// failure. Steps log under the unit "updater_lib".
#pragma once

// Logs that the named step is not in this build; returns -1.
int UPDTStepNotAvailable(const char *szStep);
// The body of a step that this build does not have yet:
//   int UpdateMTUKey(void) { return UPDT_STEP_NOT_AVAILABLE(); }
#define UPDT_STEP_NOT_AVAILABLE() UPDTStepNotAvailable(__func__)

// Holds its place in the main table; does nothing and returns 0.
int UpdateNoOp(void);

// Groups (steps_accounts_groups.cpp).
int UpdateSmmspGroup(void);
int UpdateAddAdminGroup(void);
int UpdateRenewUserGroupID(void);
int UpdateSmbAdminUsers(void);
// Gives every local group of gid 102 a new gid; 0, or -1 when the groups
// cannot be listed.
int UpdateRenewGroupGID(void);

// Users (steps_accounts_users.cpp).
int UpdatePasswdUserHomePathSet(void);
int UpdateUserConfInit(void);
int UpdateCreateLetterbayUsers(void);
int UpdateRemoveShadowWorldRead(void);
int UpdateSmbPasswdFile(void);
// Gives every local user of uid 1022 a new uid; 0, or -1 when the users
// cannot be listed.
int UpdateRenewUserUID(void);
// Rebuilds /etc/tavouser.conf: "name:11:mail" for every listed user above
// the guest, the address from /etc/mail. 0, or -1.
int UPDTTavoUserConfInit(void);
// Rewrites /etc/passwd from the password database without domain and
// LDAP accounts, homes of uid 1024 and above 1025 under the homes folder.
// 0, or -1.
int UPDTpasswdRewrite(void);

// Application privileges (steps_accounts_privileges.cpp).
int UpdateTavoUserAppPrivilegeInit(void);
int RemoveBrowsedockPriv(void);

// File services and backup (steps_file_service.cpp).
int UpdateFTPPassivePortRange(void);
int UpdateLocalbkp(void);
int UpdateDelS2SEntryFromCrontab(void);
int UpgradeNetBackupDataFormat(void);
int UpdateConvertFTPWriteOnly(void);
int UpdateConvertFTPBlockIP(void);
int UpdateAddRsyncCharSetInfo(void);
int UpdateIPsdenyforIPv6(void);
int UpdateNetbkpConfigServerName(void);
int UpdateBkpSharesToFolders(void);
int UpdateRecycleBinConf(void);

// Web server and PHP (steps_web.cpp).
int UpgradePHPUserSetting(void);
int UpdatePHPUserSettingDisplayErrors(void);
int UpdateAddNewPathToOpenBaseDir(void);
int UpdateHttpsSetting(void);
int UpdateForceEnablePdoPgsql(void);
int UpdatePHPUserSettingSafeModeExecDir(void);
int UpdateAddEtcDefToOpenBaseDir(void);
int UpdateForceEnableMbstring(void);
int UpdateUsrTavoEtcPreference(void);
int UpdateUnlinkOldPHPConf(void);
int UpdateForceEnableCurl(void);
int UpdateExtraPortServices(void);
int UpdateDisableZendGuardLoader(void);
int UpdateDisableIntlExtension(void);
int UpdateSSLInterCert(void);
int UpdateApacheAltPortConf(void);

// Databases, media and packages (steps_database.cpp).
int UpdateGenerateNewThumbnails(void);
int UpdatePhotoEadirPrivilege(void);
int UpdateDropMediaDB(void);
int UpdateBackupPgSqlDB(void);
int UpdateSqueezeCenter(void);
int UpgradeEA(void);
int UpdateMovePgSQL(void);
int UpdatePackageStartScripts(void);
int UpdateBackupPostvaneOldConf(void);

// Network and remote access (steps_network.cpp).
int UpdateFirewallConf(void);
int UpdateMTUKey(void);
int UpgradeBondMTUKey(void);
int UpdateRemoveALB(void);
int UpdateRemoveMailTestKey(void);
int UpdateAddRunTelnetInTavoinfo(void);
int UpdateFirewallPPPoEConf(void);
int UpdateRouterConf(void);
int UpdateSnmpdConf(void);
int UpdateDomainDNS(void);
int UpdateDDNSHeartbeat(void);

// iSCSI configuration (steps_iscsi.cpp).
int UpdateMigrateISCSIConf(void);

// Stored secrets (steps_secrets.cpp).
int UpdateRsyncdSecrets(void);
int UpdateNetBkp(void);
int UpdateConfFileSecKeys(void);
int UpdateEventPassCrypted(void);
int UpdateEventPassReencrypt(void);
int UpdateSmsPasswd(void);

// Platform checks, run on every boot of their event (steps_platform_check.cpp).
int MigrateSetConfigureToNo(void);
int MigrateCheckTavoLog(void);
int MigrateCheckInfoMaxLanPort(void);
int MigrateCheckDomainConf(void);
int MigrateCheckWifiBridge(void);

// Time keeping (steps_time.cpp).
int UpdateNTPServer(void);
int UpdateZoneInfo(void);
int UpdateTimezoneName(void);
int UpdateNtpToNtpd(void);
int UpdateNtpServiceKeys(void);
int UpdateNtpConfPrefer(void);

// Scheduled tasks and power schedules (steps_schedule.cpp).
int UpdateCrondConf(void);
int UpdateSchedPowerConfig(void);
int UpdateAutoUpdateSchedule(void);

// System settings (steps_system.cpp).
int UpgradeCodePage(void);
// Replaces the decimal code page of the tavoinfo key by its language
// code ("enu" for an unknown or a missing one); a value that is already a
// language code stays. 0, or -1 when it cannot be stored.
int UpgradeCodePageByKey(const char *szKey);
int UpdateDefaultFanSpeedType(void);
int UpdateUnlinkManUtil(void);
