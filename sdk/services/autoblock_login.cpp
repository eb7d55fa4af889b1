// What the login services ask of the auto-block service: is an address
// blocked, and a failed login counted against the rule.
#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <cstdlib>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

#include "core/internal/api_guard.h"
#include "core/internal/file_rewrite.h"
#include "core/internal/unique_handles.h"
#include "services/internal/autoblock_list.h"
#include "tavo/autoblock.h"
#include "tavo/log.h"

using namespace tavo;

namespace {

// A flood of failures from many addresses keeps at most this many lines.
constexpr size_t kMaxFailLines = 10000;

// A printable address without blanks that fits the deny list's field.
bool IsAddressText(const char *szIP)
{
    // The length is counted during the same pass that checks each byte, so one walk both validates
    // and measures the address.
    size_t n = 0;
    for (const char *p = szIP; *p; ++p, ++n) {
        unsigned char c = static_cast<unsigned char>(*p);
        // Controls, the space, DEL and every byte above 0x7f are refused, so an address can never
        // carry the blank that separates fields in the failure file.
        if (c <= 0x20 || c >= 0x7f)
            return false;
    }
    return n > 0 && n < TAVO_AUTOBLOCK_IP_SIZE;
}

// Failure holds one parsed line of the failure file: a time in seconds since the epoch and the
// address text.
struct Failure {
    long long time;
    std::string ip;
};

// "<time> <address>\n"; false for anything else.
bool ParseFailure(std::string_view line, Failure &f)
{
    if (!line.empty() && line.back() == '\n')
        line.remove_suffix(1);
    size_t sp = line.find(' ');
    // This refuses a line with no space, an empty time before the space, or nothing after it. Only
    // the first space splits the line, so "100 a b" yields the address "a b".
    if (sp == std::string_view::npos || sp == 0 || sp + 1 >= line.size())
        return false;
    // The time is copied into its own string because strtoll needs a terminated string, and the
    // view is not.
    std::string t(line.substr(0, sp));
    char *end = nullptr;
    f.time = std::strtoll(t.c_str(), &end, 10);
    f.ip = line.substr(sp + 1);
    return end && *end == '\0';
}

// The lock of the failure file: a file of its own, never replaced, so that
// every writer meets at the same inode.
UniqueFd LockFailures()
{
    // An existing directory is fine. A new one is created with mode 0755 under the caller's umask.
    if (mkdir(TAVO_AUTOBLOCK_FAIL_DIR, 0755) != 0 && errno != EEXIST) {
        TAVO_LOGERR("Fail to create [%s], errno=[%d/%m]", TAVO_AUTOBLOCK_FAIL_DIR, errno);
        TAVO_SETERR(ERR_OPEN_FAILED);
        return UniqueFd();
    }
    // O_NOFOLLOW refuses a symbolic link at the lock path. O_CLOEXEC keeps started programs from
    // inheriting the lock.
    UniqueFd fd(open(TAVO_AUTOBLOCK_FAIL_LOCK, O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd) {
        TAVO_LOGERR("Fail to open [%s], errno=[%d/%m]", TAVO_AUTOBLOCK_FAIL_LOCK, errno);
        TAVO_SETERR(ERR_OPEN_FAILED);
        return fd;
    }
    // This waits for the exclusive lock and retries when a signal interrupts the wait. Any other
    // error gives up and returns an empty handle.
    while (flock(fd.Get(), LOCK_EX) != 0) {
        if (errno == EINTR)
            continue;
        TAVO_LOGERR("Fail to lock [%s], errno=[%d/%m]", TAVO_AUTOBLOCK_FAIL_LOCK, errno);
        TAVO_SETERR(ERR_LOCK_FAILED);
        return UniqueFd();
    }
    // The lock lasts as long as the caller keeps this handle.
    return fd;
}

}  // namespace

extern "C" {

// Returns 1 when the address has an unexpired record, 0 when it has none or the list does not
// exist yet, and -1 on error.
int TAVOAutoBlockIPIsBlocked(const char *szIP)
{
    if (TAVO_BAD_ARG(TAVO_NULL != szIP) || TAVO_BAD_ARG(IsAddressText(szIP)))
        return -1;
    return CallNoThrow(-1, [&] {
        TAVOAUTOBLOCK rule{};
        if (TAVOAutoBlockConfGet(&rule) < 0)
            return -1;
        UniqueFd list(TAVOAutoBlockFileOpen(TAVO_AUTOBLOCK_DENY_FILE, O_RDONLY, LOCK_SH));
        // A missing list means nothing was ever blocked, so it answers 0 rather than an error.
        if (!list)
            return TLIBCErrGet() == ERR_FILE_NOT_FOUND ? 0 : -1;
        bool listed = false;
        const std::string_view ip(szIP);
        bool ok = DenyListWalk(list.Get(), rule.expireDay, time(nullptr), [&](const unsigned char *rec) {
            // The callback returns false as soon as it finds a match, which stops the walk.
            // DenyListWalk then returns false, so listed must be checked before ok.
            listed = listed || DenyRecordIP(rec) == ip;
            return !listed;
        });
        if (listed)
            return 1;
        return ok ? 0 : -1;
    });
}

// Returns 1 when this failure blocks the address, 0 when the failure is only counted or counting
// is off, and -1 on error.
int TAVOAutoBlockLoginFailed(const char *szIP)
{
    if (TAVO_BAD_ARG(TAVO_NULL != szIP) || TAVO_BAD_ARG(IsAddressText(szIP)))
        return -1;
    return CallNoThrow(-1, [&] {
        TAVOAUTOBLOCK rule{};
        if (TAVOAutoBlockConfGet(&rule) < 0) {
            TAVO_LOGERR("Fail to get original auto block configuration, tavoerr=[0x%04X]", TLIBCErrGet());
            return -1;
        }
        // An attempts value of zero or below turns counting off, and the failure file is left
        // untouched.
        if (rule.attempts <= 0)
            return 0;
        // The lock is held until the lambda returns. It covers the read, the possible block and
        // the commit, so two failures arriving together cannot both rewrite from the same old
        // lines and lose a count.
        UniqueFd lock = LockFailures();
        if (!lock)
            return -1;

        const long long now = static_cast<long long>(time(nullptr));
        // This is the start of the window. With attemptMin 5 and now 1000, since is 700: a line at
        // 700 is dropped, while lines from 701 to 1000 are kept.
        const long long since = now - static_cast<long long>(rule.attemptMin) * 60;
        FileRewrite rw(TAVO_AUTOBLOCK_FAIL_FILE);
        std::vector<std::string> lines;
        // A missing file counts as no failures. Any other open failure is an error.
        if (rw.Open()) {
            if (!rw.ReadLines(lines))
                return -1;
        } else if (!rw.Missing()) {
            return -1;
        }
        // Only the failures still inside the window count; a clock set
        // back leaves none in the future.
        std::vector<std::string> kept;
        // The count starts at 1 for the failure being recorded now. With attempts 3 and two
        // earlier lines for this address inside the window, count reaches 3 and the address is
        // blocked.
        int count = 1;
        for (const std::string &line : lines) {
            Failure f;
            // Unparsable lines are dropped from the rewrite along with lines outside the window.
            if (!ParseFailure(line, f) || f.time <= since || f.time > now)
                continue;
            if (f.ip == szIP)
                ++count;
            kept.push_back(line);
        }
        const bool block = count >= rule.attempts;
        if (block) {
            // If adding to the deny list fails, nothing is committed, so the earlier failure lines
            // stay as they were.
            if (TAVOAutoBlockIPAdd(szIP) < 0)
                return -1;
            // Once the address is blocked, its failure lines are removed and the current failure
            // is not written. A later count for it starts again from zero.
            std::erase_if(kept, [&](const std::string &line) {
                Failure f;
                return ParseFailure(line, f) && f.ip == szIP;
            });
        } else {
            // The new line uses the "<time> <address>" form that ParseFailure reads back.
            kept.push_back(std::to_string(now) + " " + szIP + "\n");
        }
        // New lines go at the end, so trimming from the front drops the oldest. With 10005 lines,
        // the first 5 are erased.
        if (kept.size() > kMaxFailLines)
            kept.erase(kept.begin(), kept.end() - static_cast<std::ptrdiff_t>(kMaxFailLines));
        // 0600 is the mode given to the failure file when it is created.
        rw.NewFileMode(0600);
        if (!rw.CommitLines(kept))
            return -1;
        return block ? 1 : 0;
    });
}

}  // extern "C"
