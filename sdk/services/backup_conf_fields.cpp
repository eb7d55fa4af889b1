// The fields of the three kinds of backup sets: key, type and the value
// of an absent key.
#include <cstddef>
#include <iterator>

#include "services/internal/backup_conf.h"
#include "tavo/backup.h"

namespace tavo {

namespace {

using T = BkpFieldType;

// Each entry stores its field's offset inside the struct, and BkpFieldAt reads and writes the
// field through a void pointer at that offset.
#define NET(f) offsetof(TAVONETBKPCONF, f)
// Each entry gives the type, the key read, the key written back, the offset and the value used for
// an absent key. A null written key means PutRecordKeys never writes the field, so the value
// stored in the file stays as it was.
const BkpField kNetFields[] = {
    {T::Int, "last_bkp_status", "last_bkp_status", NET(lastStatus), -1},
    {T::Int, "ssh", "ssh", NET(ssh), 0},
    // Read and written under different keys.
    {T::Int, "compression", "data_compression", NET(compression), 0},
    {T::Int, "blockbkp", "blockbkp", NET(blockBkp), 0},
    {T::Int, "incrbkp", "incrbkp", NET(incrBkp), 0},
    {T::Int, "metadatabkp", nullptr, NET(metadataBkp), 1},
    {T::Int, "tavoeabkp", nullptr, NET(eaBkp), 1},
    {T::Int, "server_type", "server_type", NET(serverType), 1},
    {T::Name, nullptr, nullptr, NET(szSetName)},
    {T::Text, "bkp_server", "bkp_server", NET(szServer)},
    {T::Text, "bkp_ip", "bkp_ip", NET(szIP)},
    {T::Text, "bkp_auth_user", "bkp_auth_user", NET(szAuthUser)},
    {T::Text, "server_pass", "server_pass", NET(szPass)},
    {T::Text, "last_bkp_time", "last_bkp_time", NET(szLastTime)},
    {T::Text, "bkp_module", "bkp_module", NET(szModule)},
    {T::Text, "server_pass2", "server_pass2", NET(szPass2)},
    {T::Text, "bkp_folders", "bkp_folders", NET(szFolders)},
    {T::Text, "bkp_apps", "bkp_apps", NET(szApps)},
    {T::DataVersion, "data_version", "data_version", NET(dataVersion), TAVO_NETBKP_DATA_3_0},
    {T::Text, "last_bkp_user", "last_bkp_user", NET(szLastUser)},
    {T::HostText, "dest_directory", nullptr, NET(szDestDir)},
    {T::TaskId, "task_id", nullptr, NET(szTaskId)},
    {T::Int, "maxConfVersion", "maxConfVersion", NET(maxConfVersion), 1},
    {T::Bandwidth, "bandwidthlimit", "bandwidthlimit", NET(bandwidthLimit), 0, "", NET(fBandwidthLimit)},
};
#undef NET

// Here dest_directory is plain Text with the fixed default "LocalBackup" rather than the host
// identity. Like the other entries with a null written key, it is read but never written.
#define LOCAL(f) offsetof(TAVOLOCALBKPCONF, f)
const BkpField kLocalFields[] = {
    {T::DestType, "dest_type", "dest_type", LOCAL(destType), TAVO_LOCALBKP_DEST_NONE},
    {T::Name, nullptr, nullptr, LOCAL(szSetName)},
    {T::Text, "dest_id", "dest_id", LOCAL(szDestId)},
    {T::Text, "dest_share", "dest_share", LOCAL(szDestShare)},
    {T::Text, "bkp_folders", "bkp_folders", LOCAL(szFolders)},
    {T::Text, "bkp_apps", "bkp_apps", LOCAL(szApps)},
    {T::Text, "last_bkp_time", "last_bkp_time", LOCAL(szLastTime)},
    {T::Text, "last_bkp_result", "last_bkp_result", LOCAL(szLastResult)},
    {T::Int, "maxConfVersion", "maxConfVersion", LOCAL(maxConfVersion), 1},
    {T::Int, "incrbkp", "incrbkp", LOCAL(incrBkp), 0},
    {T::Int, "metadatabkp", nullptr, LOCAL(metadataBkp), 1},
    {T::Int, "tavoeabkp", nullptr, LOCAL(eaBkp), 1},
    {T::TaskId, "task_id", nullptr, LOCAL(szTaskId)},
    {T::Text, "dest_directory", nullptr, LOCAL(szDestDir), 0, "LocalBackup"},
};
#undef LOCAL

// The S3 kind has neither a data version nor a bandwidth field. Its dest_directory falls back to
// the host identity, as it does for the net kind.
#define S3(f) offsetof(TAVONETBKPS3CONF, f)
const BkpField kS3Fields[] = {
    {T::Name, nullptr, nullptr, S3(szSetName)},
    {T::Text, "last_bkp_time", "last_bkp_time", S3(szLastTime)},
    {T::Text, "bkp_folders", "bkp_folders", S3(szFolders)},
    {T::Text, "bkp_apps", "bkp_apps", S3(szApps)},
    {T::Text, "accesskey", "accesskey", S3(szAccessKey)},
    {T::Text, "secretkey", "secretkey", S3(szSecretKey)},
    {T::Text, "bucket_name", "bucket_name", S3(szBucketName)},
    {T::Int, "maxConfVersion", "maxConfVersion", S3(maxConfVersion), 1},
    {T::Int, "last_bkp_status", "last_bkp_status", S3(lastStatus), -1},
    {T::Int, "incrbkp", "incrbkp", S3(incrBkp), 0},
    {T::Int, "metadatabkp", nullptr, S3(metadataBkp), 1},
    {T::Int, "tavoeabkp", nullptr, S3(eaBkp), 1},
    {T::TaskId, "task_id", nullptr, S3(szTaskId)},
    {T::HostText, "dest_directory", nullptr, S3(szDestDir)},
};
#undef S3

// Indexed by kind code. Files that hold a server password or cloud keys
// are readable by their owner alone.
const BkpKind kKinds[] = {
    {TAVO_NETBKP_CONF, sizeof(TAVONETBKPCONF), kNetFields, std::size(kNetFields), 0600, "TAVONetBkpConfAlloc"},
    {TAVO_LOCALBKP_CONF, sizeof(TAVOLOCALBKPCONF), kLocalFields, std::size(kLocalFields), 0644,
     "TAVOLocalBkpConfAlloc"},
    {TAVO_NETBKPS3_CONF, sizeof(TAVONETBKPS3CONF), kS3Fields, std::size(kS3Fields), 0600,
     "TAVONetBkpS3ConfAlloc"},
};

// A code is the position plus one. For example, "nxm_3_1" reads as 2, and code 0 has no text.
constexpr const char *kDataVersions[] = {"nxm_3_0", "nxm_3_1"};  // codes 1, 2
// A code is the position itself. For example, "usb" reads as 1, and "esatabkp" reads as 4.
constexpr const char *kDestTypes[] = {"internal", "usb", "esata", "usbbkp", "esatabkp"};  // codes 0-4

}  // namespace

// The kind code indexes kKinds directly, so the table's order fixes which code selects which file
// and field table. Any code out of range returns null.
const BkpKind *BkpKindFind(int kind)
{
    return kind >= 0 && static_cast<size_t>(kind) < std::size(kKinds) ? &kKinds[kind] : nullptr;
}

// Each of the three tables has exactly one Name field. A null result would mean a table without
// one.
const char *BkpSetName(const BkpKind &kind, const void *rec)
{
    for (size_t i = 0; i < kind.nFields; ++i) {
        if (kind.fields[i].type == BkpFieldType::Name)
            return BkpFieldAt<const char *>(rec, kind.fields[i].offset);
    }
    return nullptr;
}

// Unknown text gives nullopt, and BuildRecord then falls back to the field's default.
std::optional<int32_t> BkpDataVersionCode(std::string_view text)
{
    for (size_t i = 0; i < std::size(kDataVersions); ++i) {
        if (text == kDataVersions[i])
            return static_cast<int32_t>(i + 1);
    }
    return std::nullopt;
}

// Any code outside 1 to 2 gives null. PutRecordKeys then logs it and leaves the stored key
// unchanged.
const char *BkpDataVersionText(int32_t code)
{
    return code >= 1 && static_cast<size_t>(code) <= std::size(kDataVersions) ? kDataVersions[code - 1] : nullptr;
}

// Unknown text is not an error; it reads as TAVO_LOCALBKP_DEST_NONE.
int32_t BkpDestTypeCode(std::string_view text)
{
    for (size_t i = 0; i < std::size(kDestTypes); ++i) {
        if (text == kDestTypes[i])
            return static_cast<int32_t>(i);
    }
    return TAVO_LOCALBKP_DEST_NONE;
}

// NONE or any other code outside 0 to 4 gives null, which PutRecordKeys writes as an empty value.
// Reading that empty value back gives NONE again.
const char *BkpDestTypeText(int32_t code)
{
    return code >= 0 && static_cast<size_t>(code) < std::size(kDestTypes) ? kDestTypes[code] : nullptr;
}

}  // namespace tavo
