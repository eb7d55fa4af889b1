// Forwarding recorded events to the local syslog daemon, which passes them
// on to the log server. The daemon reads fixed messages of 1024 bytes from
// its stream socket.
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "core/internal/unique_handles.h"
#include "core/internal/utf8_prefix.h"
#include "services/internal/event_log.h"
#include "tavo/log.h"

namespace tavo {

namespace {

constexpr const char *kSyslogSocket = "/var/run/syslog";
constexpr size_t kMessageSize = 1024;
constexpr int kFacilityUser = 1;
// A daemon that does not take the message in this time is given up on:
// recording an event must not hang its caller.
constexpr time_t kSocketTimeoutSeconds = 2;

int SeverityOfLevel(int level)
{
    switch (level) {
    case 2:
        return 4;  // warning
    case 3:
        return 3;  // error
    default:
        return 6;  // information
    }
}

#undef TAVO_LOG_UNIT
#define TAVO_LOG_UNIT "log_syslog_socket_write"

bool SocketWrite(int fd, const char *pData, size_t cb)
{
    while (cb > 0) {
        ssize_t n = send(fd, pData, cb, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            TAVO_LOGERR("Fail to send syslog message to socket: %s", std::strerror(n < 0 ? errno : EPIPE));
            return false;
        }
        pData += n;
        cb -= static_cast<size_t>(n);
    }
    return true;
}

#undef TAVO_LOG_UNIT
#define TAVO_LOG_UNIT "log_syslog_send"

}  // namespace

bool EventSyslogSend(int kind, int level, std::string_view text)
{
    const EventLogKind *k = EventLogKindFind(kind);
    const char *szProgram = k ? k->szProgram : "";
    const int priority = kFacilityUser * 8 + SeverityOfLevel(level);

    char szTime[1024] = "";
    time_t now = time(nullptr);
    struct tm tmNow;
    if (localtime_r(&now, &tmNow))
        strftime(szTime, sizeof szTime, "%Y-%m-%dT%H:%M:%S", &tmNow);

    // Asked as the daemon's protocol expects, though it does not go into
    // the message.
    char szHost[1024];
    if (gethostname(szHost, sizeof szHost) != 0) {
        TAVO_LOGERR("Fail to get host name.");
        return false;
    }

    UniqueFd fd(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd) {
        TAVO_LOGERR("Fail to create socket: %s", std::strerror(errno));
        return false;
    }
    // Bounds both a connect to a daemon whose backlog is full and a send
    // that the daemon does not read.
    struct timeval timeout = {kSocketTimeoutSeconds, 0};
    setsockopt(fd.Get(), SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
    struct sockaddr_un addr {};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, kSyslogSocket, sizeof addr.sun_path - 1);
    if (connect(fd.Get(), reinterpret_cast<struct sockaddr *>(&addr), sizeof addr) != 0) {
        TAVO_LOGERR("Error connecting to target server: %s", std::strerror(errno));
        return false;
    }

    // The message is cut, at a character boundary, to leave its last byte
    // zero; the zeros behind it are part of the message.
    char head[64];
    std::snprintf(head, sizeof head, "<%i>", priority);
    std::string message = std::string(head) + szTime + " " + szProgram + " ";
    message.append(text);
    char buf[kMessageSize] = {};
    std::string_view cut = Utf8Prefix(message, kMessageSize - 1);
    std::memcpy(buf, cut.data(), cut.size());
    bool ok = SocketWrite(fd.Get(), buf, sizeof buf);
    if (!ok)
        TAVO_LOGERR("Fail to write socket");
    shutdown(fd.Get(), SHUT_RDWR);
    return ok;
}

}  // namespace tavo
