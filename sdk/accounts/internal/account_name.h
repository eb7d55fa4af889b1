// Account names as cache keys, ids as keys, and the colon-separated
// lines of the account files.
#ifndef TAVO_ACCOUNTS_INTERNAL_ACCOUNT_NAME_H
#define TAVO_ACCOUNTS_INTERNAL_ACCOUNT_NAME_H

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tavo/user.h"

namespace tavo::accounts {

// Buffers the upper-cased names must fit in, NUL included.
inline constexpr int kUserKeyMax = 492;
inline constexpr int kGroupKeyMax = 128;

// Every lookup waits this long for its lock.
inline constexpr int kLockWaitSec = 5;

// Lock masks of the lookups and stores.
inline constexpr uint32_t kUserReadLock = 0x15;   // password, shared, non-blocking
inline constexpr uint32_t kUserReadUnlock = 0x10;
inline constexpr uint32_t kGroupReadLock = 0x35;  // password and group, shared
inline constexpr uint32_t kGroupReadUnlock = 0x30;
inline constexpr uint32_t kUserWriteLock = 0x76;  // password, group and Samba, exclusive
inline constexpr uint32_t kUserWriteUnlock = 0x70;
inline constexpr uint32_t kGroupWriteLock = 0x36; // password and group, exclusive
inline constexpr uint32_t kGroupWriteUnlock = 0x30;

AUTH_TYPE NameKind(std::string_view name);

// The name upper-cased, with its NUL, as the caches key it. Nothing when
// it does not fit in cbMax bytes or cannot be upper-cased (logged as
// "TLIBCUnicodeUTF8StrUpper failed, str=%s", ERR_BAD_PARAMETERS recorded
// unless the upper-casing recorded its own reason).
std::optional<std::string> NameKey(const char *szName, int cbMax = kUserKeyMax);
// The same text without its NUL.
std::string KeyText(const std::string &key);

// "%016u" of the id with its NUL (17 bytes).
std::string IdKey(uint32_t id);
// The id of such a key; nothing when the key is not one.
std::optional<uint32_t> IdOfKey(std::string_view key);

// Splits at every sep; an empty text is one empty field.
std::vector<std::string_view> SplitFields(std::string_view text, char sep);
// The pieces of a comma list that are not empty.
std::vector<std::string_view> SplitList(std::string_view text);

// A decimal id as the account files write it: an optional "-", digits
// only, within 32 bits signed (-1 for "not set"). Nothing otherwise.
std::optional<int32_t> ParseId(std::string_view text);

// The uid field of a passwd line as the cache build reads it: its leading
// digits (what follows them is ignored). Nothing when it does not begin
// with a digit or the number does not fit in 32 bits.
std::optional<uint32_t> LeadingUid(std::string_view field);

// ASCII letter case ignored, as the account names "admin", "guest",
// "root", "nobody" and "users" are compared.
bool EqualsNoCase(std::string_view a, std::string_view b);

// Colon-encoded (":" -> ";,", ";" -> ";;") and decoded descriptions.
std::string EncodeColon(std::string_view text);
std::string DecodeColon(std::string_view text);

// Days since 1970-01-01 of now.
long TodayInDays();

}  // namespace tavo::accounts

#endif
