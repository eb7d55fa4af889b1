// Reading every backup set of a kind into records, and freeing them.
#include <errno.h>
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/internal/api_guard.h"
#include "core/internal/key_line.h"
#include "core/internal/line_reader.h"
#include "core/internal/sz_container.h"
#include "services/internal/backup_conf.h"
#include "tavo/backup.h"
#include "tavo/conf.h"
#include "tavo/log.h"
#include "tavo/str.h"

using namespace tavo;

namespace {

// These types are the ones BuildRecord stores as strdup()ed strings owned by the record. The other
// types are int32 values, so this list must match BuildRecord's switch.
bool OwnsText(BkpFieldType type)
{
    return type == BkpFieldType::Name || type == BkpFieldType::Text || type == BkpFieldType::HostText ||
           type == BkpFieldType::TaskId;
}

// A null record is ignored. Text fields still null are passed to free(), which does nothing with
// them.
void FreeRecord(const BkpKind &kind, void *rec)
{
    if (!rec)
        return;
    for (size_t i = 0; i < kind.nFields; ++i) {
        if (OwnsText(kind.fields[i].type))
            std::free(BkpFieldAt<char *>(rec, kind.fields[i].offset));
    }
    std::free(rec);
}

// The records built so far; freed unless handed over.
class RecordArray {
public:
    // Only a reference to the kind is kept, so the kind must outlive the array. Every kind passed
    // here comes from the static kKinds table.
    explicit RecordArray(const BkpKind &kind) : kind_(kind) {}
    ~RecordArray()
    {
        for (void *rec : recs_)
            FreeRecord(kind_, rec);
    }
    RecordArray(const RecordArray &) = delete;
    RecordArray &operator=(const RecordArray &) = delete;

    void Add(void *rec) { recs_.push_back(rec); }
    size_t Size() const { return recs_.size(); }
    // A malloc()ed array of the records, which it now owns; null when it
    // cannot be allocated.
    void **Release()
    {
        // GetAll calls this only when there is at least one record, so the size is never zero.
        auto **rg = static_cast<void **>(std::malloc(recs_.size() * sizeof(void *)));
        if (!rg)
            return nullptr;
        std::memcpy(rg, recs_.data(), recs_.size() * sizeof(void *));
        // The vector is cleared so the destructor does not free records that now belong to the
        // returned array.
        recs_.clear();
        return rg;
    }

private:
    const BkpKind &kind_;
    std::vector<void *> recs_;
};

// The host identity, asked once per read and only when a set needs it;
// empty when the query fails.
class HostId {
public:
    // The identity is fetched on the first call only. After a failure it stays empty for the rest
    // of this read and is not asked for again.
    const std::string &Get()
    {
        if (!id_) {
            char sz[TAVO_BKP_HOST_ID_SIZE] = "";
            if (TAVOBkpCreateHostMac(sz, sizeof(sz)) != 0) {
                TAVO_LOGERR("TAVOBkpCreateHostMac() failed.");
                sz[0] = '\0';
            }
            id_ = sz;
        }
        return *id_;
    }

private:
    std::optional<std::string> id_;
};

// A record of the set from its keys; null (ERR_OUT_OF_MEMORY) when it
// cannot be allocated.
void *BuildRecord(const BkpKind &kind, const std::string &name, const TLIBSZHASH *pKeys, HostId &host)
{
    // calloc zeroes the record, so string fields start null and FreeRecord can free a record that
    // is only partly built.
    void *rec = std::calloc(1, kind.recordSize);
    if (!rec) {
        TAVO_SETERR(ERR_OUT_OF_MEMORY);
        return nullptr;
    }
    bool ok = true;
    for (size_t i = 0; i < kind.nFields; ++i) {
        const BkpField &f = kind.fields[i];
        // Fields without a key, such as Name, do no lookup and get a null value.
        const char *szValue = f.key ? TLIBCSzHashGetValue(pKeys, f.key) : nullptr;
        std::string text;
        switch (f.type) {
        case BkpFieldType::Int:
            BkpFieldAt<int32_t>(rec, f.offset) =
                szValue ? static_cast<int32_t>(std::strtol(szValue, nullptr, 10)) : f.intDefault;
            continue;
        case BkpFieldType::DataVersion:
            // An absent key and unrecognised text both give the field's default.
            BkpFieldAt<int32_t>(rec, f.offset) = szValue ? BkpDataVersionCode(szValue).value_or(f.intDefault)
                                                         : f.intDefault;
            continue;
        case BkpFieldType::DestType:
            BkpFieldAt<int32_t>(rec, f.offset) = szValue ? BkpDestTypeCode(szValue) : f.intDefault;
            continue;
        // With "512", the limit is 512 and the flag is 1. An absent key gives 0 and 0.
        case BkpFieldType::Bandwidth: {
            int32_t limit = szValue ? static_cast<int32_t>(std::strtol(szValue, nullptr, 10)) : 0;
            BkpFieldAt<int32_t>(rec, f.offset) = limit;
            BkpFieldAt<int32_t>(rec, f.offset2) = limit != 0;
            continue;
        }
        case BkpFieldType::Name:
            text = name;
            break;
        case BkpFieldType::Text:
            text = szValue ? szValue : f.textDefault;
            break;
        case BkpFieldType::HostText:
            text = szValue ? szValue : host.Get();
            break;
        case BkpFieldType::TaskId:
            // With host identity "X", an absent task_id becomes "X_0".
            text = szValue ? std::string(szValue) : host.Get() + "_0";
            break;
        }
        // A failed strdup does not stop the loop: every text field ends up either null or a
        // string, and the whole record is freed once afterwards.
        char *sz = strdup(text.c_str());
        BkpFieldAt<char *>(rec, f.offset) = sz;
        ok = ok && sz;
    }
    if (!ok) {
        FreeRecord(kind, rec);
        TAVO_SETERR(ERR_OUT_OF_MEMORY);
        return nullptr;
    }
    return rec;
}

// The section name of a header line; nothing when it names none.
std::optional<std::string> SectionName(std::string_view line)
{
    // After trimming, a header needs at least "[x]", so "[]" names no section.
    std::string_view header = TrimBlanks(line);
    if (header.size() < 3 || header.front() != '[' || header.back() != ']')
        return std::nullopt;
    return std::string(header.substr(1, header.size() - 2));
}

// What a log line may show of a set file's line: its key, never a value
// (values hold passwords).
std::string KeyPart(std::string_view line)
{
    // The key is the text before the first '=', or the whole line when there is no '='.
    return std::string(TrimBlanks(line.substr(0, line.find('='))));
}

int GetAll(const BkpKind &kind, void ***prgpConf)
{
    struct stat st;
    // A missing file means no sets: the call returns 0 and *prgpConf stays null. Any other stat
    // error is left for the read below to report.
    if (stat(kind.szFile, &st) != 0 && errno == ENOENT)
        return 0;
    std::vector<std::string> lines;
    // The whole file is read into memory first, with newlines removed, before any parsing.
    if (!ForEachLine(kind.szFile, [&](std::string_view line, const char *) {
            lines.emplace_back(WithoutNewline(line));
            return true;
        })) {
        TAVO_LOGERR("TAVOBackupConfSectionCount() failed!! errno=[0x%04X]", TLIBCErrGet());
        return -1;
    }
    // keys collects the current set's key/value pairs, and pair receives each line split at its
    // '='.
    SzHashPtr keys(TLIBCSzHashAlloc(1024));
    SzListPtr pair(TLIBCSzListAlloc(0));
    if (!keys || !pair)
        return -1;
    RecordArray recs(kind);
    HostId host;
    std::optional<std::string> current;  // the set being collected
    // Before the first header there is no current set, so nothing is built. Otherwise the
    // collected keys become a record and are cleared for the next set.
    auto finishSet = [&]() {
        if (!current)
            return true;
        void *rec = BuildRecord(kind, *current, keys.get(), host);
        if (!rec) {
            TAVO_LOGERR("%s() failed!! szCurSetName=[%s], idx=[%d], errno=[0x%04X]", kind.szAllocName,
                        current->c_str(), static_cast<int>(recs.Size()), TLIBCErrGet());
            return false;
        }
        recs.Add(rec);
        // The keys are cleared so that the next set does not inherit values it does not set
        // itself.
        TLIBCSzHashRemoveAll(keys.get());
        current.reset();
        return true;
    };
    for (const std::string &line : lines) {
        if (TLIBCFileLineIsSection(line.c_str(), static_cast<int>(line.size()))) {
            if (!finishSet())
                return -1;
            // The previous set has already been finished at this point. A header that cannot be
            // parsed leaves no current set, so its keys are skipped until the next valid header.
            current = SectionName(line);
            if (!current)
                TAVO_LOGERR("Failed to parse section name[%s], errno=[0x%04X]", line.c_str(), TLIBCErrGet());
            continue;
        }
        std::string_view text = TrimBlanks(line);
        // Lines before the first section, blank lines and comment lines are ignored.
        if (!current || text.empty() || IsCommentLine(text))
            continue;
        TLIBCSzListRemoveAll(pair.get());
        // A line that is not a key/value pair is logged by its key part only, so no password
        // reaches the log, and then skipped.
        if (WithAddress(pair, [&](PTLIBSZLIST *pp) { return TLIBCStrSepPair(line.c_str(), pp); }) < 0 ||
            pair->nItem < 2) {
            TAVO_LOGERR("TLIBCStrSepPair [%s] failed!! errno=[0x%04X]", KeyPart(text).c_str(), TLIBCErrGet());
            continue;
        }
        if (WithAddress(keys, [&](PTLIBSZHASH *pp) {
                return TLIBCSzHashSetValue(pp, TLIBCSzListGet(pair.get(), 0), TLIBCSzListGet(pair.get(), 1));
            }) < 0)
            return -1;
    }
    // The last set has no header after it, so it is finished here, at the end of the file.
    if (!finishSet())
        return -1;
    if (recs.Size() == 0)
        return 0;
    int count = static_cast<int>(recs.Size());
    // If the array cannot be allocated, the records stay in recs and its destructor frees them.
    void **rg = recs.Release();
    if (!rg) {
        TAVO_SETERR(ERR_OUT_OF_MEMORY);
        return -1;
    }
    *prgpConf = rg;
    return count;
}

}  // namespace

extern "C" {

// *prgpConf is set to null before any work, so a failure or an empty file leaves it null.
int TAVOBackupConfGetAll(int kind, void ***prgpConf)
{
    const BkpKind *pKind = BkpKindFind(kind);
    if (TAVO_BAD_ARG(TAVO_NULL != pKind) || TAVO_BAD_ARG(TAVO_NULL != prgpConf))
        return -1;
    *prgpConf = nullptr;
    return CallNoThrow(-1, [&] { return GetAll(*pKind, prgpConf); });
}

// count and kind must be the ones returned by and passed to TAVOBackupConfGetAll, because the kind
// decides which fields are freed as strings.
void TAVOBackupConfFreeAll(void **rgpConf, int count, int kind)
{
    const BkpKind *pKind = BkpKindFind(kind);
    if (!rgpConf || !pKind)
        return;
    for (int i = 0; i < count; ++i)
        FreeRecord(*pKind, rgpConf[i]);
    std::free(rgpConf);
}

}  // extern "C"
