// Building the user cache from the account files.
#include <cerrno>
#include <charconv>
#include <cstring>
#include <string>
#include <string_view>

#include "accounts/internal/account_cache.h"
#include "accounts/internal/account_files.h"
#include "accounts/internal/account_name.h"
#include "accounts/internal/record_text.h"
#include "core/internal/api_guard.h"
#include "core/internal/err_state.h"
#include "core/internal/line_reader.h"
#include "core/internal/sz_container.h"
#include "core/internal/unique_handles.h"
#include "tavo/conf.h"
#include "tavo/log.h"

namespace tavo::accounts {

namespace {

// Indexes into the cache's databases, in the order of kUserFiles.
enum : size_t { kName, kUid, kSmb, kMisc, kShadow, kAppPriv };

// Calls fn with every line of szFile but blanks and comments, without its
// newline, until fn fails (having recorded why). A read that stops before
// the end records ERR_READ_FAILED, logged as "<szReadFailure> errno=..."
// when szReadFailure is given.
template <class Fn>
bool ForEachRecordLine(const char *szFile, const char *szReadFailure, Fn &&fn)
{
    // FileStream closes the file on every return path.
    FileStream fp(std::fopen(szFile, "r"));
    if (!fp) {
        TAVO_SETERR(ERR_OPEN_FAILED);
        return false;
    }
    LineReader reader(fp.get());
    while (reader.Next()) {
        std::string_view line = WithoutNewline(reader.Line());
        if (line.empty() || line.front() == '#')
            continue;
        if (!fn(line))
            return false;
    }
    // Tells a read error apart from the normal end of the file, so a truncated read fails the
    // build instead of leaving a partial cache.
    if (reader.Failed()) {
        if (szReadFailure)
            TAVO_LOGERR("%s errno=%d/%m", szReadFailure, errno);
        TAVO_SETERR(ERR_READ_FAILED);
        return false;
    }
    return true;
}

bool BuildPasswd(PTAVOBDB pName, PTAVOBDB pUid)
{
    return ForEachRecordLine(kPasswdFile, "feof failed.", [&](std::string_view line) {
        auto fields = SplitFields(line, ':');
        // A line with fewer than three fields or an empty name is skipped, but a bad uid aborts
        // the whole build.
        if (fields.size() < 3 || fields[0].empty())
            return true;
        std::optional<uint32_t> uid = LeadingUid(fields[2]);
        if (!uid) {
            TAVO_LOGERR("bad uid [%.*s] in %s", static_cast<int>(fields[2].size()), fields[2].data(), kPasswdFile);
            TAVO_SETERR(ERR_FORMAT_ERROR);
            return false;
        }
        std::string name(fields[0]);
        std::optional<std::string> key = NameKey(name.c_str());
        if (!key)
            return false;
        // Accounts that share a uid ("toor" beside root): the first line
        // owns the uid record, as it does for the name service.
        const std::string idKey = IdKey(*uid);
        // Example: root with uid 0 comes first and gets the uid record; a later toor with uid 0
        // still gets its name record, but the uid record stays root's.
        bool fOwned = GetText(pUid, idKey).has_value();
        if (!fOwned && TLIBCErrGet() != ERR_KEY_NOT_FOUND)
            return false;
        // The name record is always the full line; the uid record holds the key text of the name
        // and is written only by the first owner.
        if (!SetText(pName, *key, line) || (!fOwned && !SetText(pUid, idKey, KeyText(*key)))) {
            TAVO_LOGERR("TLIBCBdbSet() failed! tavoerr=0x%04X", TLIBCErrGet());
            return false;
        }
        return true;
    });
}

// The next-uid marker of /etc/tavouser.conf, when a comment line holds one.
std::optional<int> UidIndexOf(std::string_view line)
{
    // The marker is a comment holding "#$", kUidIndexName and "$", followed by the number and a
    // closing "$".
    const std::string marker = std::string("#$") + kUidIndexName + "$";
    size_t at = line.find(marker);
    if (line.empty() || line.front() != '#' || at == std::string_view::npos)
        return std::nullopt;
    std::string_view rest = line.substr(at + marker.size());
    int value = 0;
    auto [end, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), value);
    // Digits must be followed directly by "$"; a missing number or closing "$" means there is no
    // marker on this line.
    if (ec != std::errc() || end == rest.data() + rest.size() || *end != '$')
        return std::nullopt;
    return value;
}

bool BuildNextUid(PTAVOBDB pUid)
{
    FileStream fp(std::fopen(kUserConfFile, "r"));
    if (!fp) {
        TAVO_SETERR(ERR_OPEN_FAILED);
        return false;
    }
    std::optional<int> index;
    LineReader reader(fp.get());
    // The scan stops at the first line that carries a marker.
    while (!index && reader.Next())
        index = UidIndexOf(WithoutNewline(reader.Line()));

    int32_t next = 0;
    // A marker outside kUidFirst..kUidLast is ignored; the value then comes from the last key that
    // LastKey finds in the uid database, and an empty database (cursor finished) leaves 0.
    if (index && *index >= kUidFirst && *index <= kUidLast) {
        next = *index;
    } else {
        std::string key;
        if (LastKey(pUid, key)) {
            std::optional<uint32_t> uid = IdOfKey(key);
            if (!uid) {
                TAVO_SETERR(ERR_FORMAT_ERROR);
                return false;
            }
            next = static_cast<int32_t>(*uid);
        } else if (TLIBCErrGet() != ERR_BDB_CURSOR_FINISH) {
            TAVO_SETERR(ERR_BDB_GET_FAILED);
            return false;
        }
    }
    // Stored in the uid database under kCurrentUidKey.
    if (!SetInt32(pUid, kCurrentUidKey, next)) {
        TAVO_SETERR(ERR_BDB_SET_FAILED);
        return false;
    }
    return true;
}

// Names of domain or LDAP users, one a line (text before a ":"), as
// records without ids. The number of records, or -1.
int BuildNameList(PTAVOBDB pName, const char *szFile)
{
    int count = 0;
    bool ok = ForEachLine(szFile, [&](std::string_view line, const char *) {
        std::string name(SplitFields(WithoutNewline(line), ':')[0]);
        if (name.empty())
            return true;
        std::optional<std::string> key = NameKey(name.c_str());
        // The uid and gid of -1 mark a name without ids; IsListed and TAVOUserGetUGID both treat
        // -1 that way.
        if (!key || !SetText(pName, *key, name + ":x:-1:-1:::")) {
            count = -1;
            return false;
        }
        ++count;
        return true;
    });
    if (!ok || count < 0)
        return -1;
    // The name database is stamped with this file's sync time; a failure there turns the whole
    // list into -1.
    return TLIBCBdbFileSyncTimeSet(pName, szFile) == 0 ? count : -1;
}

void BuildDomainUsers(PTAVOBDB pName)
{
    char szDomain[256] = "";
    int fDomain = 0, fFileService = 0;
    // Domain users are added only when the domain query succeeds and both the domain and
    // file-service flags are set.
    if (WINIQuery1(szDomain, sizeof(szDomain), &fDomain, &fFileService) != 0 || !fDomain || !fFileService)
        return;
    int n = BuildNameList(pName, kDomainUserFile);
    // An empty list is only logged; a failure is reported, but the rest of the build still goes
    // on.
    if (n == 0)
        TAVO_LOGERR("domain user build nothing");
    if (n < 0) {
        TAVO_LOGERR("UserDBDomainBuild() failed! tavoerr=0x%04X", TLIBCErrGet());
        ReportCacheBuildFailure();
    }
}

void BuildLdapUsers(PTAVOBDB pName)
{
    char szValue[16] = "";
    // LDAP users are added only when the key ldapbinded reads exactly "yes".
    if (TLIBCFileGetKeyValue(TAVO_INFO_CONF, "ldapbinded", szValue, sizeof(szValue), 0) <= 0 ||
        std::strcmp(szValue, "yes") != 0)
        return;
    int n = BuildNameList(pName, kLdapUserFile);
    if (n == 0)
        TAVO_LOGERR("LDAP user build nothing");
    if (n < 0) {
        TAVO_LOGERR("UserDBLDAPBuild() failed! TavoErr=[0x%04X %s:%d]", TLIBCErrGet(), ErrFileText(),
                    TLIBCErrGetLine());
        ReportCacheBuildFailure();
    }
}

// Every line of the file under the upper-cased text before its first ":".
bool BuildLines(PTAVOBDB pDb, const char *szFile)
{
    return ForEachRecordLine(szFile, "Fail to read the end of the file.", [&](std::string_view line) {
        size_t colon = line.find(':');
        // A line without a colon is logged and skipped, but a name that NameKey rejects or a
        // failed store aborts the whole build.
        if (colon == std::string_view::npos) {
            TAVO_LOGERR("%s format error, user name = %.*s", szFile, static_cast<int>(line.size()), line.data());
            return true;
        }
        std::string name(line.substr(0, colon));
        std::optional<std::string> key = NameKey(name.c_str());
        return key && SetText(pDb, *key, line);
    });
}

bool BuildAppPrivileges(PTAVOBDB pDb)
{
    return ForEachRecordLine(kAppPrivFile, nullptr, [&](std::string_view line) {
        auto pieces = SplitFields(line, ':');
        // A fresh list for each line, freed by SzListPtr when the lambda returns.
        SzListPtr list(TLIBCSzListAlloc(0));
        if (!list)
            return false;
        for (size_t i = 1; i < pieces.size(); ++i) {
            std::string privilege = DecodeColon(pieces[i]);
            if (WithAddress(list, [&](PTLIBSZLIST *pp) { return TLIBCSzListPush(pp, privilege.c_str()); }) < 0)
                return false;
        }
        std::string name(pieces[0]);
        // Unlike the other builders, the key here is the raw name text before the first colon, and
        // the privileges are stored sorted.
        return TLIBCSzListSort(list.get(), OP_SORTED) == 0 && TLIBCListDBSet1(pDb, name.c_str(), list.get(), 0) == 0;
    });
}

// The passwd step must come first, because BuildNextUid reads the uid database it fills; domain
// and LDAP failures do not stop the build, but every later step does.
bool BuildUserCache(CacheBuild &build)
{
    if (!BuildPasswd(build.Db(kName), build.Db(kUid)))
        return false;
    if (!BuildNextUid(build.Db(kUid))) {
        TAVO_LOGERR("UserDBNextUidBuild() failed! tavoerr=0x%04X", TLIBCErrGet());
        return false;
    }
    BuildDomainUsers(build.Db(kName));
    BuildLdapUsers(build.Db(kName));
    if (!BuildLines(build.Db(kShadow), kShadowFile) || !BuildLines(build.Db(kMisc), kUserConfFile) ||
        !BuildLines(build.Db(kSmb), kSmbPasswdFile)) {
        TAVO_LOGERR("UserDBGetLineBuild() failed! tavoerr=0x%04X", TLIBCErrGet());
        return false;
    }
    if (!BuildAppPrivileges(build.Db(kAppPriv))) {
        TAVO_LOGERR("UserDBAppPrivBuild() failed! tavoerr=0x%04X", TLIBCErrGet());
        return false;
    }
    // The stamp is the last step, so a cache stamped this way went through every step above.
    if (!build.Stamp()) {
        TAVO_LOGERR("UserDbConfSyncTimeSet() failed! tavoerr=0x%04X", TLIBCErrGet());
        return false;
    }
    return true;
}

}  // namespace

}  // namespace tavo::accounts

using namespace tavo::accounts;

extern "C" int TAVOUserDBRebuild(void)
{
    return tavo::CallNoThrow(-1, [] {
        bool ok;
        {
            // The block ends root and build before the failure is reported.
            EffectiveRoot root;
            CacheBuild build(kUserCache);
            // The sources' stamps are taken before anything is read: a change
            // from then on differs from them.
            ok = build.Create() && build.NoteSources() && BuildUserCache(build) && build.Install();
        }
        if (!ok) {
            ReportCacheBuildFailure();
            return -1;
        }
        return 0;
    });
}
