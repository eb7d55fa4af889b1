// The files of the account databases.
#ifndef TAVO_ACCOUNTS_INTERNAL_ACCOUNT_FILES_H
#define TAVO_ACCOUNTS_INTERNAL_ACCOUNT_FILES_H

namespace tavo::accounts {

inline constexpr const char *kPasswdFile = "/etc/passwd";
inline constexpr const char *kShadowFile = "/etc/shadow";
inline constexpr const char *kGroupFile = "/etc/group";
inline constexpr const char *kGroupDescFile = "/etc/group_desc";
inline constexpr const char *kUserConfFile = "/etc/tavouser.conf";
inline constexpr const char *kAppPrivFile = "/etc/tavoappprivilege.conf";
inline constexpr const char *kSmbPasswdFile = "/usr/tavo/etc/private/smbpasswd";
inline constexpr const char *kDomainUserFile = "/usr/tavo/etc/private/domain_user";
inline constexpr const char *kLdapUserFile = "/usr/tavo/etc/private/ldap_user";
inline constexpr const char *kSmbConfFile = "/usr/tavo/etc/smb.conf";
inline constexpr const char *kWinbinddPidFile = "/var/run/winbindd.pid";
inline constexpr const char *kZoneFile = "/etc/TZ";
inline constexpr const char *kHomesFolder = "/var/services/homes";

// Run when a cache could not be built.
inline constexpr const char *kEventLogTool = "/usr/tavo/bin/tavologset1";

inline constexpr const char *kUserDbBase = "/tmp/.db.user";
inline constexpr const char *kGroupDbBase = "/tmp/.db.group";

// Marker of the next uid in /etc/tavouser.conf: "#$_@UID__INDEX@_$<uid>$".
inline constexpr const char *kUidIndexName = "_@UID__INDEX@_";

// Bounds of the uids that stores assign, and of the gids.
inline constexpr int kUidFirst = 1024;
// The uid older systems used for a user that must be given a new one, and
// the guest account's uid.
inline constexpr int kReservedUid = 1022;
inline constexpr int kGuestUid = 1025;
inline constexpr int kUidLast = 5120;
inline constexpr int kGidFirst = 65536;
inline constexpr int kGidLast = 65536 + 4096;

}  // namespace tavo::accounts

#endif
