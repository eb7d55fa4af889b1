// Writing one backup set: its section is rewritten in place (renamed when
// the set's name changed) or added to the kind's file.
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "core/internal/api_guard.h"
#include "core/internal/sz_container.h"
#include "services/internal/backup_conf.h"
#include "tavo/backup.h"
#include "tavo/conf.h"
#include "tavo/log.h"

using namespace tavo;

namespace {

// Puts the record's written keys into the hash, over the old values.
bool PutRecordKeys(const BkpKind &kind, const void *rec, PTLIBSZHASH *ppHash)
{
    // Fields without a written key are skipped, including Name, which becomes the section header
    // instead of a key.
    for (size_t i = 0; i < kind.nFields; ++i) {
        const BkpField &f = kind.fields[i];
        if (!f.writeKey)
            continue;
        std::string value;
        switch (f.type) {
        case BkpFieldType::Int:
            value = std::to_string(BkpFieldAt<int32_t>(rec, f.offset));
            break;
        // An invalid code is logged and its key is left as the hash already held it: the old value
        // on a change, or absent on an add.
        case BkpFieldType::DataVersion: {
            const char *sz = BkpDataVersionText(BkpFieldAt<int32_t>(rec, f.offset));
            if (!sz) {
                TAVO_LOGERR("invalid data format");
                continue;
            }
            value = sz;
            break;
        }
        case BkpFieldType::DestType: {
            const char *sz = BkpDestTypeText(BkpFieldAt<int32_t>(rec, f.offset));
            // An unknown code is written as an empty value, which reads back as
            // TAVO_LOCALBKP_DEST_NONE.
            value = sz ? sz : "";
            break;
        }
        case BkpFieldType::Bandwidth:
            // A limit of 100 with its flag clear is written as "0".
            value = BkpFieldAt<int32_t>(rec, f.offset2) ? std::to_string(BkpFieldAt<int32_t>(rec, f.offset)) : "0";
            break;
        // This covers Text, HostText and TaskId. A null string is written as an empty value.
        default: {
            const char *sz = BkpFieldAt<const char *>(rec, f.offset);
            value = sz ? sz : "";
            break;
        }
        }
        if (TLIBCSzHashSetValue(ppHash, f.writeKey, value.c_str()) < 0)
            return false;
    }
    return true;
}

// Creates a missing set file with the kind's mode, whatever the umask.
bool EnsureFile(const BkpKind &kind)
{
    // An existing file is used as it is, and its mode is not changed.
    struct stat st;
    if (stat(kind.szFile, &st) == 0)
        return true;
    if (errno != ENOENT) {
        TAVO_LOGERR("Failed to stat file [%s], errno=[%d/%m]", kind.szFile, errno);
        TAVO_SETERR(ERR_STAT_FAILED);
        return false;
    }
    // O_EXCL keeps this call from taking over a file another writer has just made. The fchmod then
    // sets the exact mode, which the umask may have narrowed at open.
    int fd = open(kind.szFile, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, kind.newFileMode);
    if (fd < 0 && errno == EEXIST)
        return true;  // made meanwhile
    if (fd < 0 || fchmod(fd, kind.newFileMode) != 0) {
        TAVO_LOGERR("Failed to open file [%s], errno=[%d/%m]", kind.szFile, errno);
        if (fd >= 0)
            close(fd);
        TAVO_SETERR(ERR_OPEN_FAILED);
        return false;
    }
    close(fd);
    return true;
}

// 1 when the file has a section of that name, 0 when not (also without
// the file), -1 when it cannot be read.
int HasSection(const char *szFile, const char *szName)
{
    // A missing file answers 0 without trying to list its sections.
    if (access(szFile, F_OK) != 0 && errno == ENOENT)
        return 0;
    SzListPtr names(TLIBCSzListAlloc(1024));
    if (!names || WithAddress(names, [&](PTLIBSZLIST *pp) { return TLIBCFileEnumSection(szFile, pp); }) < 0)
        return -1;
    return TLIBCSzListFind(names.get(), szName) >= 0 ? 1 : 0;
}

int SetOne(const BkpKind &kind, const char *szOldName, const void *rec)
{
    // The set's name comes from the record's Name field. A null or empty name is refused.
    const char *szName = BkpSetName(kind, rec);
    if (TAVO_BAD_ARG(TAVO_NULL != szName && '\0' != szName[0]))
        return -1;
    SzHashPtr hash(TLIBCSzHashAlloc(1024));
    if (!hash)
        return -1;
    // A change when the old set is there; its keys that the record does
    // not carry stay as they are.
    bool change = false;
    // A null or empty old name means the set is being added rather than changed.
    if (szOldName && *szOldName) {
        int r = HasSection(kind.szFile, szOldName);
        if (r < 0)
            return -1;
        change = r == 1;
        // The hash starts from the old section's keys, so keys the record never writes, such as
        // metadatabkp, keep their stored values.
        if (change && (WithAddress(hash, [&](PTLIBSZHASH *pp) {
                           return TLIBCFileGetSection(kind.szFile, szOldName, pp);
                       }) < 0 ||
                       !DropCommentKeys(hash.get())))
            return -1;
    }
    // Two sets of one name could not be told apart.
    if (!change || strcmp(szOldName, szName) != 0) {
        // This check runs on an add, or on a change that renames the set. Renaming "A" to "B"
        // fails with ERR_SECTION_EXISTS when "B" is already there, while rewriting "A" as "A"
        // skips the check.
        int r = HasSection(kind.szFile, szName);
        if (r != 0) {
            if (r > 0)
                TAVO_SETERR(ERR_SECTION_EXISTS);
            return -1;
        }
    }
    if (!WithAddress(hash, [&](PTLIBSZHASH *pp) { return PutRecordKeys(kind, rec, pp); }))
        return -1;
    // An old name that is not found in the file also leads here, so the set is added under its new
    // name.
    if (!change) {
        // The file is created first so that a kind's first set gets the kind's mode.
        if (!EnsureFile(kind))
            return -1;
        if (TLIBCFileAddSection(kind.szFile, szName, hash.get(), kBkpLineFormat) != 1) {
            TAVO_LOGERR("TLIBCFileAddSection() failed!! szFile=[%s], section=[%s], errno=[0x%04X]", kind.szFile,
                        szName, TLIBCErrGet());
            return -1;
        }
        return 0;
    }
    // The old section is rewritten under the record's name, which may be the same as the old one.
    if (TLIBCFileSetSection(kind.szFile, szOldName, szName, hash.get(), kBkpLineFormat) != 1) {
        TAVO_LOGERR("TLIBCFileSetSection() failed!! szFile=[%s], old_section=[%s], new_section=[%s], errno=[0x%04X]",
                    kind.szFile, szOldName, szName, TLIBCErrGet());
        return -1;
    }
    return 0;
}

int SetOneOfKind(int kindCode, const char *szOldName, const void *rec)
{
    // A null record is refused before the kind is looked up.
    if (TAVO_BAD_ARG(TAVO_NULL != rec))
        return -1;
    return CallNoThrow(-1, [&] { return SetOne(*BkpKindFind(kindCode), szOldName, rec); });
}

}  // namespace

extern "C" {

// A null or empty szOldName adds the set. Otherwise the set named szOldName is rewritten, or the
// set is added when no such set exists.
int TAVONetBkpConfSetOne(const char *szOldName, const TAVONETBKPCONF *pConf)
{
    return SetOneOfKind(TAVO_BKP_KIND_NET, szOldName, pConf);
}

int TAVOLocalBkpConfSetOne(const char *szOldName, const TAVOLOCALBKPCONF *pConf)
{
    return SetOneOfKind(TAVO_BKP_KIND_LOCAL, szOldName, pConf);
}

int TAVONetBkpS3ConfSetOne(const char *szOldName, const TAVONETBKPS3CONF *pConf)
{
    return SetOneOfKind(TAVO_BKP_KIND_S3, szOldName, pConf);
}

}  // extern "C"
