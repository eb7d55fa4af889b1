/* Where the collector stands in the mail server's log file and the files
 * it was rotated into ("mail.log.1", "mail.log-20261214" ...). Files are
 * known by device, inode and their first bytes, so a renamed file is
 * continued where reading stopped and a file truncated or replaced under
 * the same name starts again from its beginning. Only whole lines are
 * read: a partial last line waits for its end. */
#ifndef POSTVANE_MAILLOG_LOG_SOURCE_H
#define POSTVANE_MAILLOG_LOG_SOURCE_H

#include <sys/types.h>

#include <json/value.h>

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace maillog {

struct FilePosition {
    dev_t dev = 0;
    ino_t ino = 0;
    long long offset = 0;        // after the last whole line read
    long long mtimeNs = 0;       // when it was last seen changed
    std::string head;            // its first bytes (up to kHeadBytes)
};

inline constexpr size_t kHeadBytes = 64;

/* The positions as a JSON array, and back (false for a broken value). */
Json::Value SavePositions(const std::vector<FilePosition> &positions);
bool RestorePositions(const Json::Value &all, std::vector<FilePosition> &positions);

/* Reads every line of the log at path that was not read before: first the
 * rest of the rotated files it knows (oldest first), then files rotated
 * since that it never saw, then path itself. Each whole line (without
 * its newline) goes to line; after every chunk of lines checkpoint gets
 * the positions that say that everything handed over so far is read, and
 * may stop the walk by returning false. positions is updated to the end
 * state. Without positions only path is read, from its start. False
 * (logged) when a file cannot be read or a callback stops. */
using LineSink = std::function<void(std::string_view line)>;
using Checkpoint = std::function<bool(const std::vector<FilePosition> &positions)>;
bool ReadNewLines(const std::string &path, std::vector<FilePosition> &positions, const LineSink &line,
                  const Checkpoint &checkpoint);

}  // namespace maillog

#endif
