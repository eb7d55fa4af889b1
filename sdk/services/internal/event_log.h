// What the units of the event log share: the kind table, the settings
// files, the ring-file primitives and the steps of recording an event.
#ifndef TAVO_SERVICES_INTERNAL_EVENT_LOG_H
#define TAVO_SERVICES_INTERNAL_EVENT_LOG_H

#include <sys/types.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/internal/unique_handles.h"

namespace tavo {

// Log file layout: a 16-byte header, then the ring of records.
inline constexpr uint32_t kEventLogTop = 16;
inline constexpr off_t kEventLogStartAt = 8;
inline constexpr off_t kEventLogEndAt = 12;
inline constexpr std::string_view kEventLogMagic{"TAVO", 4};
inline constexpr uint32_t kEventRecordFixed = 24;
inline constexpr uint32_t kEventRecordMax = 0xFFFF;  // the length field has 16 bits
inline constexpr size_t kEventUserMax = 255;         // formatted into 256 bytes
inline constexpr size_t kEventSourceMax = 255;

struct EventLogKind {
    int kind;
    const char *szFileKey;      // key of /etc/tavolog.conf
    const char *szDefaultFile;
    const char *szSizeKey;      // key of /etc/tavolog.conf
    uint32_t defaultLimit;      // when /etc/tavolog.conf is missing
    const char *szProgram;      // program name of forwarded messages
};

// event_log_conf.cpp. The row of a kind; null for kind 4 and kinds outside 1-8.
const EventLogKind *EventLogKindFind(int kind);
// Creates /etc/tavolog.conf with the default settings (logged on failure).
bool EventLogConfCreate();
// The configured file of the kind (at most 31 characters), else its default.
std::string EventLogConfFile(const EventLogKind &kind);
// The configured size limit of the kind; nothing when the key is absent.
std::optional<uint32_t> EventLogConfLimit(const EventLogKind &kind);
// True when "server_enable" of /etc/tavosyslog.conf is exactly "yes".
bool EventLogForwardingOn();

// event_log_user.cpp. The acting user as the log stores it.
std::string EventLogUserName();

// event_log_file.cpp. Ring-file primitives, silent: callers log.
// Opens szPath (close-on-exec; mode 0600 when created) with up to 10
// retries one second apart; onRetry(count), when given, runs after each
// failed attempt that is retried, with errno still set.
UniqueFd EventLogOpen(const char *szPath, int flags, void (*onRetry)(int count) = nullptr);
// Opens and takes the exclusive lock of a log file (up to 10 retries one
// second apart), making sure that the locked file is still the one the
// path names: a resize replaces the file under its writers. lockFailed
// tells a refused lock from a failed open.
UniqueFd EventLogOpenLocked(const char *szPath, int flags, bool &lockFailed,
                            void (*onOpenRetry)(int count) = nullptr);
bool EventLogRead16(int fd, off_t at, uint16_t &value);
bool EventLogRead32(int fd, off_t at, uint32_t &value);
// Writes all bytes at an offset through TAVOLogWriteByte.
bool EventLogWriteAt(int fd, off_t at, std::string_view bytes);
// start is synced after it is written; end only after everything before
// it is synced, so that the records it makes visible are on disk.
bool EventLogWriteStart(int fd, uint32_t start);
bool EventLogWriteEnd(int fd, uint32_t end);

// One record: the fields in the processor's byte order, then the texts.
// The caller keeps the texts within kEventRecordMax in all.
std::string EventRecordBuild(int level, uint32_t time, uint32_t code, std::string_view source,
                             std::string_view user, const std::array<std::string, 4> &args);
// Appends a record to the log file (created when missing) whose size limit
// is limit, dropping the oldest records as needed. Logged on failure.
bool EventLogWriteRecord(const char *szPath, std::string_view record, uint32_t limit);

// event_text.cpp. The event's text in a language, the arguments in place
// of "@1" to "@4"; nothing when there is none (logged).
std::optional<std::string> EventTextRender(uint32_t code, const char *szLang,
                                           const std::array<std::string, 4> &args);

// event_syslog_send.cpp. Hands an event text to the local syslog daemon.
bool EventSyslogSend(int kind, int level, std::string_view text);

}  // namespace tavo

#endif
