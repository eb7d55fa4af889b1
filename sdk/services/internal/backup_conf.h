// The backup set files described field by field, for the reader and the
// writer of every kind of set.
#ifndef TAVO_SERVICES_INTERNAL_BACKUP_CONF_H
#define TAVO_SERVICES_INTERNAL_BACKUP_CONF_H

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace tavo {

enum class BkpFieldType {
    Name,         // char *: the section name
    Int,          // int32_t: decimal
    Text,         // char *: the value, or the default text
    HostText,     // char *: the value, or the host identity
    TaskId,       // char *: the value, or the host identity and "_0"
    DataVersion,  // int32_t: "nxm_3_0" 1, "nxm_3_1" 2
    DestType,     // int32_t: "internal" 0 ... "esatabkp" 4, else -1
    Bandwidth,    // int32_t limit at offset, int32_t flag at offset2
};

struct BkpField {
    BkpFieldType type;
    const char *key;       // the key read; null for the name
    const char *writeKey;  // the key written; null: never written
    size_t offset;
    int32_t intDefault = 0;
    const char *textDefault = "";
    size_t offset2 = 0;
};

struct BkpKind {
    const char *szFile;
    size_t recordSize;
    const BkpField *fields;
    size_t nFields;
    mode_t newFileMode;      // files of secrets: 0600
    const char *szAllocName; // names the record builder in log lines
};

inline constexpr const char *kBkpLineFormat = "\t%s=\"%s\"\n";

// The kind's description; null for an unknown kind.
const BkpKind *BkpKindFind(int kind);

// The text forms of the coded fields and back; nothing for a value
// without one.
std::optional<int32_t> BkpDataVersionCode(std::string_view text);
const char *BkpDataVersionText(int32_t code);
int32_t BkpDestTypeCode(std::string_view text);
const char *BkpDestTypeText(int32_t code);

// The record's set name (its Name field).
const char *BkpSetName(const BkpKind &kind, const void *rec);

// The field of a record.
template <class T>
T &BkpFieldAt(void *rec, size_t offset)
{
    return *reinterpret_cast<T *>(static_cast<char *>(rec) + offset);
}
template <class T>
const T &BkpFieldAt(const void *rec, size_t offset)
{
    return *reinterpret_cast<const T *>(static_cast<const char *>(rec) + offset);
}

}  // namespace tavo

#endif
