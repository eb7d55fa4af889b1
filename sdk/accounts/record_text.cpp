// Text records of the account caches.
#include "accounts/internal/record_text.h"

#include <cstdlib>
#include <cstring>

#include "core/internal/malloc_ptr.h"

namespace tavo::accounts {

namespace {

std::string WithoutNul(const char *p, size_t cb)
{
    if (cb > 0 && p[cb - 1] == '\0')
        --cb;
    return std::string(p, cb);
}

}  // namespace

std::optional<std::string> GetText(PTAVOBDB pDb, std::string_view key)
{
    void *pBuf = nullptr;
    size_t cbBuf = 0;
    int r = TLIBCBdbGet(pDb, key.data(), key.size(), &pBuf, &cbBuf);
    MallocPtr<void> buf(pBuf);
    if (r != 0)
        return std::nullopt;
    return WithoutNul(static_cast<const char *>(buf.get()), cbBuf);
}

bool SetText(PTAVOBDB pDb, std::string_view key, std::string_view text)
{
    std::string value(text);
    return TLIBCBdbSet(pDb, key.data(), key.size(), value.c_str(), value.size() + 1) == 0;
}

bool DeleteKey(PTAVOBDB pDb, std::string_view key)
{
    return TLIBCBdbDelete(pDb, key.data(), key.size()) == 0 || TLIBCErrGet() == ERR_KEY_NOT_FOUND;
}

std::optional<int32_t> GetInt32(PTAVOBDB pDb, std::string_view key)
{
    void *pBuf = nullptr;
    size_t cbBuf = 0;
    int r = TLIBCBdbGet(pDb, key.data(), key.size(), &pBuf, &cbBuf);
    MallocPtr<void> buf(pBuf);
    if (r != 0)
        return std::nullopt;
    if (cbBuf != sizeof(int32_t)) {
        TLIBCErrSet(ERR_FORMAT_ERROR);
        return std::nullopt;
    }
    int32_t value;
    std::memcpy(&value, buf.get(), sizeof(value));
    return value;
}

bool SetInt32(PTAVOBDB pDb, std::string_view key, int32_t value)
{
    return TLIBCBdbSet(pDb, key.data(), key.size(), &value, sizeof(value)) == 0;
}

int CursorRead(PTAVOBDB pDb, std::string &key, std::string &value)
{
    void *pKey = nullptr, *pValue = nullptr;
    size_t cbKey = 0, cbValue = 0;
    int r = TLIBCBdbCursorGet(pDb, 1, &pKey, &cbKey, &pValue, &cbValue);
    MallocPtr<void> keyBuf(pKey), valueBuf(pValue);
    if (r != 0)
        return -1;
    key.assign(static_cast<const char *>(keyBuf.get()), cbKey);
    value = WithoutNul(static_cast<const char *>(valueBuf.get()), cbValue);
    return 0;
}

bool LastKey(PTAVOBDB pDb, std::string &key)
{
    std::string value;
    return TLIBCBdbCursorSetType(pDb, TAVOBDB_CURSOR_LAST) == 0 && CursorRead(pDb, key, value) == 0;
}

}  // namespace tavo::accounts
