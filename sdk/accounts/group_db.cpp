// The group cache: opening, building from /etc/group and /etc/group_desc,
// and reading its records.
#include <fcntl.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

#include "accounts/internal/account_cache.h"
#include "accounts/internal/account_files.h"
#include "accounts/internal/account_name.h"
#include "accounts/internal/record_text.h"
#include "core/internal/api_guard.h"
#include "core/internal/line_reader.h"
#include "tavo/log.h"

namespace tavo::accounts {

namespace {

// Indices into kGroupFiles and into the tables returned by build.Db.
enum : size_t { kName, kGid, kDesc };

// Each entry gives a file-name suffix, a mode and the source file the cache depends on; the gid
// table has no source of its own, because it is derived from the group file.
constexpr CacheFile kGroupFiles[] = {
    {".name.2668", 0644, kGroupFile},
    {".id.2668", 0644, nullptr},
    {".desc.2668", 0644, kGroupDescFile},
};
// The order in which the built files are installed over the live ones.
constexpr size_t kGroupInstallOrder[] = {kName, kGid, kDesc};

constexpr CacheOps kGroupOps{"group", "TAVOGroupDBRebuild", "TAVOGroupDBOpenFile", TAVOGroupDBRebuild};

// One parsed line of the group file; key is the name's NameKey and is used as the key in the name
// and description tables.
struct GroupLine {
    std::string name;
    std::string key;
    int32_t gid;
    std::string members;
};

// The well-formed lines of /etc/group: four fields, a name and a gid of 0
// or more. Others are passed over, as the file is written by hand too.
bool ReadGroups(std::vector<GroupLine> &groups)
{
    return ForEachLine(kGroupFile, [&](std::string_view raw, const char *) {
        std::string_view line = WithoutNewline(raw);
        if (line.empty() || line.front() == '#')
            return true;
        auto f = SplitFields(line, ':');
        // The gid is parsed only when there are four fields, so f[2] is never read on a short
        // line.
        std::optional<int32_t> gid = f.size() == 4 ? ParseId(f[2]) : std::nullopt;
        if (f.size() != 4 || f[0].empty() || !gid || *gid < 0) {
            TAVO_LOGERR("%s format error, group name = %.*s", kGroupFile, static_cast<int>(line.size()), line.data());
            return true;
        }
        std::string name(f[0]);
        std::optional<std::string> key = NameKey(name.c_str(), kGroupKeyMax);
        // Names that give no key are dropped without a log line.
        if (!key)
            return true;
        groups.push_back({name, *key, *gid, std::string(f[3])});
        return true;
    });
}

// Cache record in group-file form, for example gid 100 "staff" with "ann,bo" gives
// "staff:x:100:ann,bo"; the password field is always "x".
std::string GroupRecord(const GroupLine &g, const std::string &members)
{
    return g.name + ":x:" + std::to_string(g.gid) + ":" + members;
}

// Runs two passes over the groups: first each group is written with no members, then each group is
// rewritten with its members filtered.
bool BuildGroups(CacheBuild &build, PTAVOUSERDB pUserDb)
{
    std::vector<GroupLine> groups;
    if (!ReadGroups(groups))
        return false;
    // Every group first, so that a member list may name any group.
    for (const GroupLine &g : groups) {
        if (!SetText(build.Db(kName), g.key, GroupRecord(g, "")) ||
            !SetText(build.Db(kGid), IdKey(static_cast<uint32_t>(g.gid)), g.name))
            return false;
    }
    // The view points at the tables being built, so member validation sees the groups written in
    // the first pass rather than the installed cache.
    TAVOGROUPDB groupDb{build.Db(kName), build.Db(kGid), build.Db(kDesc)};
    char *szValid = nullptr;
    size_t cbValid = 0;
    // The same buffer and size are passed to every validation call, and the buffer is freed once
    // when the function ends, on any return path.
    struct FreeOnExit {
        char *&p;
        ~FreeOnExit() { std::free(p); }
    } freeValid{szValid};
    for (const GroupLine &g : groups) {
        if (TAVOUserGetValidUserList2(g.members.c_str(), &szValid, &cbValid, &groupDb, pUserDb) != 0 ||
            !SetText(build.Db(kName), g.key, GroupRecord(g, szValid)))
            return false;
    }
    std::string last;
    int32_t highest = 0;
    // The gid of the last key in the gid table is stored under kCurrentGidKey; an empty table ends
    // the cursor and stores 0, while any other read error fails the build.
    if (LastKey(build.Db(kGid), last)) {
        highest = static_cast<int32_t>(IdOfKey(last).value_or(0));
    } else if (TLIBCErrGet() != ERR_BDB_CURSOR_FINISH) {
        return false;
    }
    if (!SetInt32(build.Db(kGid), kCurrentGidKey, highest))
        return false;

    // Description lines take the form "name:text"; everything after the first colon is the text,
    // so the text itself may contain colons. Lines whose name gives no key are skipped, and only a
    // failed write stops the build.
    return ForEachLine(kGroupDescFile, [&](std::string_view raw, const char *) {
        std::string_view line = WithoutNewline(raw);
        size_t colon = line.find(':');
        if (line.empty() || line.front() == '#' || colon == std::string_view::npos)
            return true;
        std::string name(line.substr(0, colon));
        std::optional<std::string> key = NameKey(name.c_str(), kGroupKeyMax);
        return !key || SetText(build.Db(kDesc), *key, line.substr(colon + 1));
    });
}

}  // namespace

const CacheLayout kGroupCache{kGroupDbBase, kGroupFiles, kGroupInstallOrder};

// A function-local static, so it is built once on first use.
LiveCache &LiveGroupCache()
{
    static LiveCache live(kGroupCache, kGroupOps);
    return live;
}

}  // namespace tavo::accounts

using namespace tavo;
using namespace tavo::accounts;

extern "C" {

// Maps the open result to 0 when the files are usable, 1 when they need a rebuild, and -1 on
// failure.
int TAVOGroupDBOpenFile(const char *szBase, int flags, PTAVOGROUPDB pGroupDb)
{
    if (TAVO_BAD_ARG(TAVO_NULL != szBase) || TAVO_BAD_ARG(TAVO_NULL != pGroupDb))
        return -1;
    auto slots = Slots(*pGroupDb);
    switch (OpenCacheFiles(kGroupCache, szBase, flags, slots.data())) {
    case CacheOpen::Usable: return 0;
    case CacheOpen::Rebuild: return 1;
    default: return -1;
    }
}

int TAVOGroupDBOpen(int flags, PTAVOGROUPDB pGroupDb)
{
    if (TAVO_BAD_ARG(TAVO_NULL != pGroupDb))
        return -1;
    auto slots = Slots(*pGroupDb);
    return OpenLiveCache(kGroupCache, kGroupOps, flags, slots.data());
}

// A null pointer has nothing to close and counts as success.
int TAVOGroupDBClose(PTAVOGROUPDB pGroupDb)
{
    if (!pGroupDb)
        return 0;
    auto slots = Slots(*pGroupDb);
    return CloseCacheFiles(kGroupCache, slots.data()) ? 0 : -1;
}

int TAVOGroupDBRebuild(void)
{
    return CallNoThrow(-1, [] {
        bool ok;
        {
            // The inner block ends the root scope, the user database and the build before a
            // failure is reported. The && chain stops at the first failing step, so nothing is
            // installed unless every earlier step succeeded.
            EffectiveRoot root;
            // Members are kept only when they exist.
            OpenUserDb userDb;
            CacheBuild build(kGroupCache);
            ok = userDb.Open(O_RDONLY) && build.Create() && build.NoteSources() &&
                 BuildGroups(build, userDb.Get()) && build.Stamp() && build.Install();
        }
        if (!ok) {
            ReportCacheBuildFailure();
            return -1;
        }
        return 0;
    });
}

// Parses a record such as "staff:x:100:ann,bo"; the second field is not read.
int TAVOGroupDBUnpack(const char *szLine, PTAVOGROUP *ppGroup)
{
    if (TAVO_BAD_ARG(TAVO_NULL != szLine) || TAVO_BAD_ARG(TAVO_NULL != ppGroup))
        return -1;
    return CallNoThrow(-1, [&] {
        auto f = SplitFields(szLine, ':');
        if (f.size() != 4) {
            TAVO_SETERR(ERR_FORMAT_ERROR);
            return -1;
        }
        if (f[0].empty()) {
            TAVO_SETERR(ERR_INVALID_GROUPNAME);
            return -1;
        }
        std::optional<int32_t> gid = ParseId(f[2]);
        if (!gid) {
            TAVO_SETERR(ERR_FORMAT_ERROR);
            return -1;
        }
        // The members are copied into strings so the c_str pointers stay valid until
        // TAVOGroupAlloc2 has copied them into its block.
        std::vector<std::string> members;
        for (std::string_view m : SplitList(f[3]))
            members.emplace_back(m);
        std::vector<const char *> rgszMem;
        for (const std::string &m : members)
            rgszMem.push_back(m.c_str());
        rgszMem.push_back(nullptr);
        std::string name(f[0]);
        PTAVOGROUP pGroup = nullptr;
        if (TAVOGroupAlloc2(name.c_str(), *gid, rgszMem.data(), NameKind(name), &pGroup) != 0) {
            TAVO_LOGERR("TAVOGroupAlloc2 failed. tavoerr=0x%04X", TLIBCErrGet());
            return -1;
        }
        // The caller's previous record is freed only after the new one is built, so on failure
        // *ppGroup is left as it was; *ppGroup must be null or a record from TAVOGroupAlloc2.
        TAVOGroupFree(*ppGroup);
        *ppGroup = pGroup;
        return 0;
    });
}

// Reads the record at the cursor position the caller has set on the name table, and replaces
// *ppGroup with it.
int TAVOGroupDBGetByCursor(PTAVOGROUPDB pGroupDb, PTAVOGROUP *ppGroup)
{
    if (TAVO_BAD_ARG(TAVO_NULL != pGroupDb) || TAVO_BAD_ARG(TAVO_NULL != ppGroup))
        return -1;
    return CallNoThrow(-1, [&] {
        std::string key, line;
        if (CursorRead(pGroupDb->pGRPName, key, line) != 0)
            return -1;
        return TAVOGroupDBUnpack(line.c_str(), ppGroup);
    });
}

}  // extern "C"
