// Building the share cache from the Samba configuration.
#include <cerrno>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "accounts/internal/account_cache.h"
#include "accounts/internal/account_files.h"
#include "accounts/internal/share_db.h"
#include "core/internal/api_guard.h"
#include "core/internal/key_line.h"
#include "core/internal/line_reader.h"
#include "core/internal/sz_container.h"

namespace tavo::accounts {

namespace {

// The single file: the suffix joined to the base path, mode 0644, with the Samba configuration as
// the source its stamp is compared with.
constexpr CacheFile kShareFiles[] = {
    {".2668", 0644, kSmbConfFile},
};
constexpr size_t kShareInstallOrder[] = {0};

// One section of the configuration as read.
struct Section {
    // The header's name, trimmed, as written.
    std::string name;
    std::optional<std::string_view> reserved;
    std::vector<std::string> lines;            // a reserved section's lines as written
    std::map<std::string, std::string> keys;   // a share's keys, lower-cased, and values
};

// Only A to Z are changed and other bytes are left as they are, so keys match the lower-case names
// that ShareKeys looks up.
std::string LowerAscii(std::string text)
{
    for (char &c : text) {
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
}

// The caches that tell which users and groups exist.
struct AccountCaches {
    PTAVOUSERDB pUserDb;
    PTAVOGROUPDB pGroupDb;
};

// The names of the list that exist, each once. A list that cannot be
// checked ends the build: a share stored with an empty list instead would
// be written back open to everyone.
bool FilterList(int idx, const std::string &list, const AccountCaches &caches, std::string &out)
{
    char *szValid = nullptr;
    size_t cbValid = 0;
    int r = TAVOUserGetValidUserList2(list.c_str(), &szValid, &cbValid, caches.pGroupDb, caches.pUserDb);
    // The returned list is owned before r is checked; a null list with success is stored as empty.
    MallocPtr<char> valid(szValid);
    if (r != 0) {
        TAVO_LOGERR("TAVOUserGetValidUserList2 error. sz[%d]=[%s]", idx, list.c_str());
        return false;
    }
    out = valid ? valid.get() : "";
    return true;
}

bool ListHasUsersGroup(std::string_view list)
{
    // Each item is trimmed and compared ignoring case, so "alice, @Users " matches.
    for (std::string_view item : SplitList(list)) {
        if (EqualsNoCase(TrimBlanks(item), "@users"))
            return true;
    }
    return false;
}

// A read-only view of a section's keys. Lookups use lower-case names because keys were lower-cased
// when read; values are compared ignoring case. Get gives null for an absent key.
class ShareKeys {
public:
    explicit ShareKeys(const std::map<std::string, std::string> &keys) : keys_(keys) {}
    const char *Get(const char *szKey) const
    {
        auto it = keys_.find(szKey);
        return it == keys_.end() ? nullptr : it->second.c_str();
    }
    bool Is(const char *szKey, std::string_view value) const
    {
        const char *sz = Get(szKey);
        return sz && EqualsNoCase(sz, value);
    }
    bool Yes(const char *szKey) const { return Is(szKey, "yes"); }

private:
    // A reference only, so a ShareKeys must not outlive the section's map.
    const std::map<std::string, std::string> &keys_;
};

// @users in the deny list wins over rw, and rw over ro: @users in both deny and rw gives 4. Only
// when none of the lists holds it do "guest ok" and "writeable" decide.
int32_t AccessType(const ShareKeys &keys, const std::string &deny, const std::string &rw, const std::string &ro)
{
    if (ListHasUsersGroup(deny))
        return 4;
    if (ListHasUsersGroup(rw))
        return 2;
    if (ListHasUsersGroup(ro))
        return 1;
    // An absent key is neither yes nor no, so it matches no case below.
    const bool guestYes = keys.Yes("guest ok"), guestNo = keys.Is("guest ok", "no");
    const bool writeYes = keys.Yes("writeable"), writeNo = keys.Is("writeable", "no");
    if (guestYes && writeYes)
        return 2;
    if (guestYes && writeNo)
        return 1;
    if (guestNo && writeNo)
        return 4;
    // Any other combination is logged and gives 1, for example guest ok = no with writeable = yes,
    // or either key missing.
    const char *szGuest = keys.Get("guest ok"), *szWrite = keys.Get("writeable");
    TAVO_LOGERR("errno=%d unknown error!! guest ok = %s, writeable = %s", errno, szGuest ? szGuest : "NULL",
                szWrite ? szWrite : "NULL");
    return 1;
}

// fBrowseable and lenEncKey are outputs and are changed only when "encryption" has one of the four
// values.
SHARE_STATUS StatusBits(const ShareKeys &keys, const std::string &name, int32_t &fBrowseable, int32_t &lenEncKey)
{
    SHARE_STATUS status = SHARE_STATUS_NORMAL;
    const bool fService = IsServiceShare(name);
    if (fService)
        status |= SHARE_STATUS_SERVICE;
    if (IsMediaShare(name))
        status |= SHARE_STATUS_INDEXED;
    // Service shares get no encryption state.
    if (!fService) {
        struct {
            const char *value;
            SHARE_STATUS state;
            int32_t browseable;
        } const kEncryption[] = {
            {"yes", SHARE_STATUS_DEC, 1},
            {"hide", SHARE_STATUS_DEC, 0},
            {"show", SHARE_STATUS_ENC, 1},
            {"no", SHARE_STATUS_ENC, 0},
        };
        // The first matching value wins. "hide" and "no" set fBrowseable to 0 even when
        // "browseable" said yes. Any lenenckey other than "16" gives 32: encryption = show without
        // lenenckey gives ENC, browseable 1 and 32.
        for (const auto &e : kEncryption) {
            if (!keys.Is("encryption", e.value))
                continue;
            status |= e.state;
            fBrowseable = e.browseable;
            if (keys.Yes("autodecrypt"))
                status |= SHARE_STATUS_AUTODEC;
            lenEncKey = keys.Is("lenenckey", "16") ? 16 : 32;
            break;
        }
    }
    // Each of the keys set to yes adds its bit.
    for (const ShareFlagKey &f : kShareFlagKeys) {
        if (keys.Yes(f.szKey))
            status |= f.bit;
    }
    // Only a forbidden share is written with "forbidden": without the bit
    // the share would be written back open to the users group.
    if (keys.Get("forbidden"))
        status |= SHARE_STATUS_FORBIDDEN;
    return status;
}

// Stores a share section; false, with the reason recorded, ends the build.
bool StoreShareSection(PTAVOBDB pDb, const Section &section, const AccountCaches &caches)
{
    ShareKeys keys(section.keys);
    // The name becomes the cache key and is written back as a header, so a bad one fails the whole
    // build instead of being dropped.
    if (!IsValidShareName(section.name)) {
        TAVO_LOGERR("section [%s] is no share name", section.name.c_str());
        TAVO_SETERR(ERR_INVALID_SHARENAME);
        return false;
    }
    const char *szPath = keys.Get("path");
    if (!szPath || !IsValidSharePath(szPath)) {
        TAVO_LOGERR("share [%s] has no absolute path [%s]", section.name.c_str(), szPath ? szPath : "");
        TAVO_SETERR(ERR_INVALID_PATH);
        return false;
    }
    // When "forbidden" is present it replaces "invalid users" as the deny list, together with the
    // FORBIDDEN bit that StatusBits sets.
    const char *szDenyKey = keys.Get("forbidden") ? "forbidden" : "invalid users";
    const char *rgszListKey[] = {szDenyKey, "write list", "read list"};
    std::string lists[3];
    // i goes into FilterList's log line only; any list that cannot be filtered ends the build.
    for (int i = 0; i < 3; ++i) {
        const char *sz = keys.Get(rgszListKey[i]);
        if (!FilterList(i, sz ? sz : "", caches, lists[i]))
            return false;
    }
    const std::string &deny = lists[0], &rw = lists[1], &ro = lists[2];

    TAVOSHARE share{};
    // Browseable unless it says no; StatusBits runs next and may override this for an encrypted
    // share, so the order matters.
    share.fBrowseable = keys.Is("browseable", "no") ? 0 : 1;
    share.status = StatusBits(keys, section.name, share.fBrowseable, share.lenEncKey);
    // Works on the filtered lists, so @users counts only when the filter kept it.
    share.fType = AccessType(keys, deny, rw, ro);
    // One bit per key: list and download set to yes give 1 | 4 = 5.
    share.fFTPPrivilege = (keys.Yes("ftp disable list") ? 1 : 0) | (keys.Yes("ftp disable modify") ? 2 : 0) |
                          (keys.Yes("ftp disable download") ? 4 : 0);
    const char *szComment = keys.Get("comment");
    // These point into the section and the filtered lists, which outlive ShareDBSetOne; PackShare
    // copies the bytes into the record.
    share.szName = const_cast<char *>(section.name.c_str());
    share.szComment = const_cast<char *>(szComment ? szComment : "");
    share.szPath = const_cast<char *>(szPath);
    share.szDeny = const_cast<char *>(deny.c_str());
    share.szRW = const_cast<char *>(rw.c_str());
    share.szRO = const_cast<char *>(ro.c_str());
    return ShareDBSetOne(pDb, share);
}

bool StoreReservedSection(PTAVOBDB pDb, const Section &section)
{
    // A reserved section is stored as its raw lines under its canonical name, not as a share.
    SzListPtr list(TLIBCSzListAlloc(0));
    if (!list)
        return false;
    for (const std::string &line : section.lines) {
        // A failed push ends the build.
        if (WithAddress(list, [&](PTLIBSZLIST *pp) { return TLIBCSzListPush(pp, line.c_str()); }) < 0)
            return false;
    }
    // Copied to a std::string to get a NUL-terminated name.
    return TLIBCListDBSet(pDb, std::string(*section.reserved).c_str(), list.get()) == 0;
}

bool StoreSection(PTAVOBDB pDb, const Section &section, const AccountCaches &caches)
{
    return section.reserved ? StoreReservedSection(pDb, section) : StoreShareSection(pDb, section, caches);
}

// Reads the configuration section by section into the cache.
bool BuildShares(PTAVOBDB pDb, const AccountCaches &caches)
{
    // A section is held until the next header or the end of the file and is stored only then; the
    // last one is stored after the walk.
    std::optional<Section> section;
    bool failed = false;
    bool ok = ForEachLine(kSmbConfFile, [&](std::string_view raw, const char *) {
        std::string_view line = WithoutNewline(raw);
        std::string_view text = TrimBlanks(line);
        // A header stores the section before it first, so a bad share stops the walk right there.
        if (!text.empty() && text.front() == '[') {
            if (section && !StoreSection(pDb, *section, caches)) {
                failed = true;
                return false;
            }
            std::string_view name = text.substr(1);
            // The text after "[" up to the first "]", trimmed; without a "]" it is the rest of the
            // line, so "[ Public ] x" gives "Public".
            name = TrimBlanks(name.substr(0, name.find(']')));
            section.emplace();
            section->name = std::string(name);
            section->reserved = ReservedSection(name);
            return true;
        }
        if (!section || text.empty())
            return true;  // lines before the first section belong to none
        // Reserved sections keep their lines untrimmed, comments included; blank lines were
        // dropped just above.
        if (section->reserved) {
            section->lines.emplace_back(line);
            return true;
        }
        // Comment lines of a share section are dropped.
        if (text.front() == '#' || text.front() == ';')
            return true;
        // The key is trimmed and lower-cased, and a later duplicate replaces an earlier value.
        // Lines that are not key lines are ignored.
        if (std::optional<KeyLine> keyLine = SplitKeyLine(text))
            section->keys[LowerAscii(TrimText(keyLine->rawKey))] = TrimText(keyLine->rawValue);
        return true;
    });
    // A configuration that cannot be read fails the build, even if some sections were stored.
    if (!ok) {
        TAVO_LOGERR("cannot read %s. tavoerr=0x%04X", kSmbConfFile, TLIBCErrGet());
        return false;
    }
    // failed tells a store failure inside the walk apart from a read failure; the last section has
    // no header after it, so it is stored here.
    return !failed && (!section || StoreSection(pDb, *section, caches));
}

// The group read lock serves as the lock for reading the accounts while the lists are filtered.
constexpr uint32_t kAccountsReadLock = kGroupReadLock;
constexpr uint32_t kAccountsReadUnlock = kGroupReadUnlock;

}  // namespace

// Base and suffix make the file "/tmp/.db.tavoshare.2668".
const CacheLayout kShareCache{"/tmp/.db.tavoshare", kShareFiles, kShareInstallOrder};

}  // namespace tavo::accounts

using namespace tavo;
using namespace tavo::accounts;

extern "C" int TAVOShareDBRebuild(void)
{
    return CallNoThrow(-1, [] {
        EffectiveRoot root;
        // The lists keep only the users and groups that exist.
        NamedLockGuard lock(kAccountsReadLock, kLockWaitSec, kAccountsReadUnlock);
        // Not held within kLockWaitSec: the build fails with ERR_LOCK_FAILED.
        if (!lock.Held()) {
            TAVO_SETERR(ERR_LOCK_FAILED);
            return -1;
        }
        OpenUserDb userDb;
        OpenGroupDb groupDb;
        CacheBuild build(kShareCache);
        // The steps run in order and the first failure stops the rest: both account caches open,
        // the new file created, the sources noted before the configuration is read, every section
        // stored, then the stamp and the install. A build that fails at any step is never
        // installed.
        if (!userDb.Open(O_RDONLY) || !groupDb.Open(O_RDONLY) || !build.Create() || !build.NoteSources() ||
            !BuildShares(build.Db(0), AccountCaches{userDb.Get(), groupDb.Get()}) || !build.Stamp() ||
            !build.Install()) {
            TAVO_LOGERR("share db build failed. tavoerr=0x%04X", TLIBCErrGet());
            return -1;
        }
        return 0;
    });
}
