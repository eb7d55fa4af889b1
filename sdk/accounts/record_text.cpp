// Text records of the account caches.
#include "accounts/internal/record_text.h"

#include <cstdlib>
#include <cstring>
#include <optional>

#include "core/internal/malloc_ptr.h"

namespace tavo::accounts {

namespace {

// Drops one trailing NUL only, so a value stored without one comes back whole; for example the 4
// bytes "abc\0" give "abc", and cb 0 gives an empty string.
std::string WithoutNul(const char *p, size_t cb)
{
    if (cb > 0 && p[cb - 1] == '\0')
        --cb;
    return std::string(p, cb);
}

// The stored value of key, in a block of the database's; nothing with the
// error state set when the get failed.
struct StoredValue {
    // Takes ownership of the block the get handed back, so it is released when the StoredValue
    // goes away.
    MallocPtr<void> buf;
    size_t cb = 0;
    const char *Text() const { return static_cast<const char *>(buf.get()); }
};

// The buffer is owned before r is checked, so anything the get left in pBuf is released on failure
// too; the error state stays as the get set it.
std::optional<StoredValue> GetValue(PTAVOBDB pDb, std::string_view key)
{
    void *pBuf = nullptr;
    size_t cbBuf = 0;
    int r = TLIBCBdbGet(pDb, key.data(), key.size(), &pBuf, &cbBuf);
    StoredValue value{MallocPtr<void>(pBuf), cbBuf};
    if (r != 0)
        return std::nullopt;
    return value;
}

}  // namespace

std::optional<std::string> GetText(PTAVOBDB pDb, std::string_view key)
{
    std::optional<StoredValue> value = GetValue(pDb, key);
    if (!value)
        return std::nullopt;
    return WithoutNul(value->Text(), value->cb);
}

bool SetText(PTAVOBDB pDb, std::string_view key, std::string_view text)
{
    // A string_view need not end in a NUL, so the text is copied and c_str() supplies one; size()
    // + 1 stores it, for example "abc" as 4 bytes.
    std::string value(text);
    return TLIBCBdbSet(pDb, key.data(), key.size(), value.c_str(), value.size() + 1) == 0;
}

bool DeleteKey(PTAVOBDB pDb, std::string_view key)
{
    // A missing key counts as deleted, so deleting the same key twice still succeeds.
    return TLIBCBdbDelete(pDb, key.data(), key.size()) == 0 || TLIBCErrGet() == ERR_KEY_NOT_FOUND;
}

std::optional<int32_t> GetInt32(PTAVOBDB pDb, std::string_view key)
{
    std::optional<StoredValue> stored = GetValue(pDb, key);
    if (!stored)
        return std::nullopt;
    // A value of any other length, such as a text record under the same key, is refused rather
    // than read in part.
    if (stored->cb != sizeof(int32_t)) {
        TLIBCErrSet(ERR_FORMAT_ERROR);
        return std::nullopt;
    }
    int32_t value;
    // memcpy makes no assumption about the alignment of the returned buffer.
    std::memcpy(&value, stored->buf.get(), sizeof(value));
    return value;
}

bool SetInt32(PTAVOBDB pDb, std::string_view key, int32_t value)
{
    // Stored as 4 bytes in the host's byte order, with no NUL.
    return TLIBCBdbSet(pDb, key.data(), key.size(), &value, sizeof(value)) == 0;
}

namespace {

// fSkip goes straight to the cursor get; fText decides whether one trailing NUL is removed from
// the value. The key is kept as stored, with its NUL. Both buffers are owned before r is checked.
int CursorReadAs(PTAVOBDB pDb, int fSkip, bool fText, std::string &key, std::string &value)
{
    void *pKey = nullptr, *pValue = nullptr;
    size_t cbKey = 0, cbValue = 0;
    int r = TLIBCBdbCursorGet(pDb, fSkip, &pKey, &cbKey, &pValue, &cbValue);
    MallocPtr<void> keyBuf(pKey), valueBuf(pValue);
    if (r != 0)
        return -1;
    key.assign(static_cast<const char *>(keyBuf.get()), cbKey);
    const char *p = static_cast<const char *>(valueBuf.get());
    value = fText ? WithoutNul(p, cbValue) : std::string(p, cbValue);
    return 0;
}

}  // namespace

int CursorRead(PTAVOBDB pDb, std::string &key, std::string &value)
{
    return CursorReadAs(pDb, 1, true, key, value);
}

int CursorReadAll(PTAVOBDB pDb, std::string &key, std::string &value)
{
    return CursorReadAs(pDb, 0, false, key, value);
}

bool LastKey(PTAVOBDB pDb, std::string &key)
{
    std::string value;
    // Leaves the cursor type at LAST; a walk that follows sets its own start.
    return TLIBCBdbCursorSetType(pDb, TAVOBDB_CURSOR_LAST) == 0 && CursorRead(pDb, key, value) == 0;
}

}  // namespace tavo::accounts
