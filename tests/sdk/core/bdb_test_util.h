// Small helpers for the record database tests: an owning handle, reads
// into std::string, and whole cursor walks.
#ifndef TAVO_TESTS_BDB_TEST_UTIL_H
#define TAVO_TESTS_BDB_TEST_UTIL_H

#include <fcntl.h>

#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tavo/bdb.h"

namespace tavo_test {

struct BdbCloser {
    void operator()(PTAVOBDB p) const { TLIBCBdbClose(p); }
};
using Bdb = std::unique_ptr<TAVOBDB, BdbCloser>;

inline Bdb OpenBdb(const std::string &path, int flags = O_RDWR | O_CREAT, int fDup = 0)
{
    return Bdb(TLIBCBdbOpen(path.c_str(), flags, fDup));
}

// A malloc'd buffer as the database functions take it.
struct Buffer {
    void *p = nullptr;
    size_t cb = 0;
    Buffer() = default;
    Buffer(const Buffer &) = delete;
    Buffer &operator=(const Buffer &) = delete;
    ~Buffer() { free(p); }
    std::string Text() const { return std::string(static_cast<const char *>(p), cb); }
};

inline int Set(PTAVOBDB db, std::string_view key, std::string_view value)
{
    return TLIBCBdbSet(db, key.data(), key.size(), value.data(), value.size());
}

// The value, or nothing when TLIBCBdbGet fails.
inline std::optional<std::string> Get(PTAVOBDB db, std::string_view key)
{
    Buffer buf;
    if (TLIBCBdbGet(db, key.data(), key.size(), &buf.p, &buf.cb) != 0)
        return std::nullopt;
    return buf.Text();
}

using Records = std::vector<std::pair<std::string, std::string>>;

// Reads from `start` on, moving by `step` after the first read, until the
// cursor reports its end (or another failure).
inline Records Walk(PTAVOBDB db, TAVOBDB_CURSOR_TYPE start, TAVOBDB_CURSOR_TYPE step, int fSkip)
{
    Records out;
    Buffer key, value;
    if (TLIBCBdbCursorSetType(db, start) != 0)
        return out;
    while (TLIBCBdbCursorGet(db, fSkip, &key.p, &key.cb, &value.p, &value.cb) == 0) {
        out.emplace_back(key.Text(), value.Text());
        TLIBCBdbCursorSetType(db, step);
    }
    return out;
}

// Keys as callers store names: with their NUL.
inline std::string Name(std::string_view s) { return std::string(s) + '\0'; }

}  // namespace tavo_test

#endif
