// The migration steps. A step takes no arguments, works only on the
// system's files, databases and services, and returns a negative value on
// failure. Steps log under the unit "updater_lib".
#pragma once

#include <sys/types.h>

#include <string>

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

// File services (steps_file_service.cpp).
int UpdateFTPPassivePortRange(void);
int UpdateConvertFTPWriteOnly(void);
int UpdateAddRsyncCharSetInfo(void);
int UpdateRecycleBinConf(void);

// FTP address blocks (steps_ftp_block.cpp).
int UpdateConvertFTPBlockIP(void);
// Moves the addresses that hosts.deny refuses to the FTP daemon into the
// auto-block list; they leave hosts.deny only when all were added. 0, or
// -1.
int AutoBlockConvertFTPBlockIP(void);

// Deny lists (steps_ip_deny.cpp).
int UpdateIPsdenyforIPv6(void);
// Rewrites a deny list of 8-byte records (value, IPv4 address) as 44-byte
// records (value, address text), under the list's lock and through a
// private temporary file; a list already of 44-byte records, an empty or
// a missing one is left alone. 0, or -1.
int UPDTConvertIPDenyFile(const char *szPath);
// The whole file open at fd (szPath names it in messages) into *pData:
// its size, or -1 (ERR_STAT_FAILED, ERR_MMAP_FAILED).
ssize_t UPDTReadWholeFile(int fd, const char *szPath, std::string *pData);

// Backup (steps_backup.cpp).
int UpdateLocalbkp(void);
int UpdateDelS2SEntryFromCrontab(void);
int UpgradeNetBackupDataFormat(void);
int UpdateNetbkpConfigServerName(void);
int UpdateBkpSharesToFolders(void);
// A share list "a,b" as a folder list "/a:/b" into szFolders; "" for "".
// 0, or -1 (ERR_BAD_PARAMETERS for a null list, ERR_NOT_ENOUGH_MEMORY
// when it does not fit).
int UPDTConvertBkpShares(const char *szShares, char *szFolders, int cbFolders);
// Gives every section of a backup set file without "bkp_folders" (or
// with an empty one beside shares) the folders of its "bkp_shares", and
// drops "bkp_shares"; 0 also when the file is no regular file, -1 when a
// section has neither.
int UPDTBkpConfSharesToFolders(const char *szFile);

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
// Switches an adaptive-load-balancing bond0 to active backup; 0, or -1
// when the bond could not be rewritten.
int UPDTRemoveALB(void);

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
// 1 when the old system (/.old_patch_info) has this one's byte order, 0
// when not, TAVO_ENDIAN_UNKNOWN when its platform is not known.
int IsSameEndian(void);
// 1 when it has this one's data alignment, 0 when not, -1 when its
// platform is not known.
int IsSameMaxAlign(void);
// Deletes the event log files that another platform's system left; 0.
int UPDTRemoveOldLogs(void);
// 1 when the model supports domains / the appliance is in a domain.
int UPDTDomainIsSupported(void);
int UPDTDomainIsEnabled(void);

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
