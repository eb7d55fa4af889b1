// The account files the user, group and privilege steps read and rebuild,
// and how many names the lists they fill start with room for.
#pragma once

inline constexpr const char *kPasswdFile = "/etc/passwd";
inline constexpr const char *kShadowFile = "/etc/shadow";
inline constexpr const char *kGroupFile = "/etc/group";
inline constexpr const char *kGroupDescFile = "/etc/group_desc";
inline constexpr const char *kUserConfFile = "/etc/tavouser.conf";
inline constexpr const char *kAppPrivFile = "/etc/tavoappprivilege.conf";
inline constexpr const char *kSmbPasswdFile = "/usr/tavo/etc/private/smbpasswd";
inline constexpr int kListSlots = 512;
