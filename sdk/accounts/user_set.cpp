// Storing a batch of users: the cache first, then the account files, the
// files that name users, and the home folders.
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

#include "accounts/internal/account_cache.h"
#include "accounts/internal/account_files.h"
#include "accounts/internal/account_name.h"
#include "accounts/internal/record_text.h"
#include "accounts/internal/user_rename.h"
#include "core/internal/api_guard.h"
#include "core/internal/malloc_ptr.h"
#include "core/internal/named_lock_guard.h"
#include "tavo/conf.h"
#include "tavo/log.h"
#include "tavo/plugin.h"

using namespace tavo;
using namespace tavo::accounts;

namespace {

// The Samba hashes of an account without a Samba password.
constexpr const char *kNoSmbHash = "XXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXX";
// The password field of a new account given no hash: no password logs in.
constexpr const char *kLockedHash = "*";
// Maximum password age written into every shadow line.
constexpr int kMaxPasswordAge = 99999;
// Minimum password age written when the user may not change the password; 0 is written otherwise.
constexpr long kNoChangeMinAge = 100000;
// Group id given to a new user whose gid is -1, and to a renamed user whose stored gid does not
// parse.
constexpr int32_t kUsersGid = 100;

// One user's result in a batch. StoreUser fills it, and the plug-in arguments, the renames in the
// group and Samba files and the home folders read it.
struct Outcome {
    std::string name;        // as stored
    std::string oldName;     // empty for a new user
    // uid stays -1 until StoreUser settles it. Until then SetPluginArgs shows the caller's pw_uid.
    int32_t uid = -1;
    int32_t gid = -1;
    // Null for a new user, so no EXPIRE_STATE argument is passed for it.
    const char *szExpireState = nullptr;
    TAVOERR err = ERR_UNKNOWN;
};

// A text that fits in its field of the account lines: no line breaks, and
// for the fields that are not encoded no ":".
bool FitsField(const char *sz, bool fColonAllowed)
{
    // A missing text is stored as empty, so it fits.
    if (!sz)
        return true;
    std::string_view text(sz);
    return text.find('\n') == std::string_view::npos && (fColonAllowed || text.find(':') == std::string_view::npos);
}

// Local names only, usable as a file name and as an item of a member list.
bool IsStorableName(std::string_view name)
{
    // The name must also be a local account name. It may not be "." or "..", and it may contain
    // none of ":,/\n".
    return !name.empty() && name != "." && name != ".." && NameKind(name) == AUTH_LOCAL &&
           name.find_first_of(":,/\n") == std::string_view::npos;
}

// Builds a nine-field shadow line. bob with hash *, day 19000, change allowed and expire -1 gives
// "bob:*:19000:0:99999:7:::". With expire 20000 the eighth field is filled: "...:7::20000:".
std::string ShadowLine(const std::string &name, const std::string &hash, long lastChange, bool fDisallow,
                       int32_t expire)
{
    char buf[96];
    long minAge = fDisallow ? kNoChangeMinAge : 0;
    if (expire < 0)
        std::snprintf(buf, sizeof(buf), ":%ld:%ld:%d:7:::", lastChange, minAge, kMaxPasswordAge);
    else
        std::snprintf(buf, sizeof(buf), ":%ld:%ld:%d:7::%ld:", lastChange, minAge, kMaxPasswordAge,
                      static_cast<long>(expire));
    return name + ":" + hash + buf;
}

// Builds name:uid:lm:nt: followed by rest, which carries the remaining fields.
std::string SmbLine(const std::string &name, int32_t uid, std::string_view lm, std::string_view nt,
                    std::string_view rest)
{
    return name + ":" + std::to_string(uid) + ":" + std::string(lm) + ":" + std::string(nt) + ":" + std::string(rest);
}

std::string NewSmbRest()
{
    char buf[64];
    // Fields that follow the hashes in a new Samba record, with the current time as eight hex
    // digits after LCT-.
    std::snprintf(buf, sizeof(buf), "[U          ]:LCT-%08X:", static_cast<unsigned>(time(nullptr)));
    return buf;
}

// Compares expiry before and after through TAVOUserIsExpired. Becoming unexpired gives enabled,
// and becoming expired gives disabled.
const char *ExpireState(int32_t oldExpire, int32_t newExpire)
{
    int was = TAVOUserIsExpired(oldExpire), is = TAVOUserIsExpired(newExpire);
    if (was && !is)
        return "enabled";
    if (!was && is)
        return "disabled";
    return "unchanged";
}

// A record moves to a new key: copied as it is, then removed.
bool MoveRecord(PTAVOBDB pDb, const std::string &from, const std::string &to)
{
    void *pBuf = nullptr;
    size_t cb = 0;
    // A missing source counts as moved, as there is nothing to carry. MallocPtr frees the copy on
    // every path.
    int r = TLIBCBdbGet(pDb, from.data(), from.size(), &pBuf, &cb);
    MallocPtr<void> buf(pBuf);
    if (r != 0)
        return TLIBCErrGet() == ERR_KEY_NOT_FOUND;
    // The copy is written before the old key is removed, so a failed write leaves the record where
    // it was.
    return TLIBCBdbSet(pDb, to.data(), to.size(), buf.get(), cb) == 0 && DeleteKey(pDb, from);
}

// The user of oldKey gives up oldUid: the uid record passes to another
// account that has the same uid, if any, and is removed otherwise. A
// record that names someone else stays.
bool ReleaseUid(PTAVOUSERDB pDb, int32_t oldUid, const std::string &oldKey)
{
    const std::string idKey = IdKey(static_cast<uint32_t>(oldUid));
    std::optional<std::string> owner = GetText(pDb->pPWDUID, idKey);
    // No uid record means there is nothing to release. Any other read error fails.
    if (!owner)
        return TLIBCErrGet() == ERR_KEY_NOT_FOUND;
    if (*owner != KeyText(oldKey))
        return true;
    std::optional<std::string> heir;
    // The walk stops at the first other local account whose uid field starts with oldUid.
    int r = WalkRecords(pDb->pPWDName, [&](std::string_view key, std::string_view line) {
        auto f = SplitFields(line, ':');
        if (key != oldKey && f.size() > 2 && NameKind(f[0]) == AUTH_LOCAL &&
            LeadingUid(f[2]) == static_cast<uint32_t>(oldUid))
            heir = KeyText(std::string(key));
        return !heir;
    });
    if (r != 0)
        return false;
    // The heir takes the record; with no heir, the record is removed.
    return heir ? SetText(pDb->pPWDUID, idKey, *heir) : DeleteKey(pDb->pPWDUID, idKey);
}

// Stores one user into the open cache; its result code. Every check comes
// before the first write; a write that fails sets fDamaged, as the cache
// then holds part of the change.
TAVOERR StoreUser(PTAVOUSERDB pDb, const char *szOldName, const TAVOUSER &user, Outcome &out, bool &fDamaged)
{
    const std::string name = user.szName ? user.szName : "";
    std::optional<std::string> newKey = IsStorableName(name) ? NameKey(name.c_str()) : std::nullopt;
    // All checks come before any write. The user is rejected for a name that cannot be stored, a
    // key of at most one byte, or a line break or colon in a field that is not encoded.
    if (!newKey || newKey->size() <= 1 || !FitsField(user.szPasswd, false) || !FitsField(user.pw_shell, false) ||
        !FitsField(user.szFullname, true) || !FitsField(user.szMail, true)) {
        TAVO_LOGERR("pUser->szName[%s] is BAD.", name.c_str());
        return ERR_INVALID_USERNAME;
    }
    out.name = name;
    const std::string home = std::string(kHomesFolder) + "/" + name;
    const std::string hash = user.szPasswd ? user.szPasswd : "";
    const std::string mail = user.szMail ? user.szMail : "";
    const long today = TodayInDays();

    std::string oldKey;
    int32_t oldUid = -1, uid = user.pw_uid, gid = user.pw_gid;
    bool fAssigned = false;
    // With an empty hash, a new account gets "*" in place of a password.
    std::string shadowHash = hash.empty() ? kLockedHash : hash;
    long lastChange = today;
    std::string smbLine;

    if (!szOldName) {
        // A new user may not reuse an existing key.
        if (GetText(pDb->pPWDName, *newKey)) {
            TAVO_LOGERR("pUser->szName[%s] is EXIST.", name.c_str());
            return ERR_USER_EXISTS;
        }
        if (gid == -1)
            gid = kUsersGid;
        out.szExpireState = nullptr;
    } else {
        out.oldName = szOldName;
        std::optional<std::string> key = NameKey(szOldName);
        std::optional<std::string> oldLine = key ? GetText(pDb->pPWDName, *key) : std::nullopt;
        auto f = oldLine ? SplitFields(*oldLine, ':') : std::vector<std::string_view>{};
        // The old account must exist as a local user with a seven-field line.
        if (!oldLine || f.size() != 7 || NameKind(f[0]) != AUTH_LOCAL) {
            TAVO_LOGERR("szOldName=[%s] is NOT EXIST.", szOldName);
            return ERR_NO_SUCH_USER;
        }
        oldKey = *key;
        out.oldName = std::string(f[0]);  // as stored: the home folder is named so
        // A rename may change only the spelling under the same key. A different key that is
        // already in use refuses the rename.
        if (oldKey != *newKey && GetText(pDb->pPWDName, *newKey)) {
            TAVO_LOGERR("pUser->szName[%s] is EXIST.", name.c_str());
            return ERR_USER_EXISTS;
        }
        oldUid = ParseId(f[2]).value_or(-1);
        // uid -1 keeps the old uid, except kReservedUid, which is replaced by a free uid below.
        if (uid == -1)
            uid = oldUid == kReservedUid ? -1 : oldUid;
        if (gid == -1)
            gid = ParseId(f[3]).value_or(kUsersGid);

        int32_t oldExpire = -1;
        if (std::optional<std::string> shadow = GetText(pDb->pPWDShadow, oldKey)) {
            auto s = SplitFields(*shadow, ':');
            // Fields are reused only from a nine-field shadow line. Otherwise the old expiry
            // counts as none and the password day is today.
            if (s.size() == 9) {
                oldExpire = s[7].empty() ? -1 : ParseId(s[7]).value_or(-1);
                // An unchanged password keeps its hash and its day.
                if (hash.empty() || hash == s[1]) {
                    shadowHash = std::string(s[1]);
                    long day = 0;
                    // A day that does not parse leaves lastChange at today.
                    if (std::sscanf(std::string(s[2]).c_str(), "%ld", &day) == 1)
                        lastChange = day;
                }
            }
        }
        out.szExpireState = ExpireState(oldExpire, user.expire);
        if (std::optional<std::string> smb = GetText(pDb->pPWDSMB, oldKey)) {
            auto s = SplitFields(*smb, ':');
            if (s.size() >= 5) {
                // Offset of the fifth field, past four fields and their four colons.
                // "bob:1000:LM:NT:rest" gives 3+4+2+2+4 = 15, where "rest" starts.
                size_t restAt = s[0].size() + s[1].size() + s[2].size() + s[3].size() + 4;
                // The hashes and the rest stay; name and uid follow the user.
                smbLine = std::string(s[2]) + ":" + std::string(s[3]) + ":" + smb->substr(restAt);
            }
        }
    }

    if (uid == -1) {
        // TAVOUserGetFreeUid picks the uid, and its error code becomes the user's result.
        if (TAVOUserGetFreeUid(pDb, &uid) != 0)
            return TLIBCErrGet();
        fAssigned = true;
    } else if (uid != oldUid) {
        // One uid, one account: the files are written back by uid.
        if (GetText(pDb->pPWDUID, IdKey(static_cast<uint32_t>(uid)))) {
            TAVO_LOGERR("uid %d of [%s] belongs to another user.", uid, name.c_str());
            return ERR_USER_EXISTS;
        }
    }
    out.uid = uid;
    out.gid = gid;

    // From here on, a failed write leaves the cache holding part of the change. fDamaged is
    // cleared only once every record is written.
    fDamaged = true;
    if (!oldKey.empty()) {
        if (oldKey != *newKey) {
            // Under a new key the old records are deleted. The application privileges move with
            // the user instead of being dropped.
            for (PTAVOBDB pEach : {pDb->pPWDName, pDb->pPWDShadow, pDb->pPWDTavoser, pDb->pPWDSMB}) {
                if (!DeleteKey(pEach, oldKey))
                    return ERR_BDB_DELETE_FAILED;
            }
            if (!MoveRecord(pDb->pPWDTavoAppPriv, oldKey, *newKey))
                return ERR_BDB_SET_FAILED;
        }
        // A changed uid releases the old uid record.
        if (uid != oldUid && !ReleaseUid(pDb, oldUid, oldKey))
            return ERR_BDB_DELETE_FAILED;
    }

    char ids[32];
    std::snprintf(ids, sizeof(ids), "%d:%d", uid, gid);
    // Passwd line in the form name:x:uid:gid:fullname:home:shell, with the full name
    // colon-encoded.
    const std::string passwdLine = name + ":x:" + ids + ":" + EncodeColon(user.szFullname ? user.szFullname : "") +
                                   ":" + home + ":" + (user.pw_shell ? user.pw_shell : "");
    // A renamed user with no old Samba record gets none. A new user gets kNoSmbHash as both hashes
    // and fresh fields. Otherwise the old hashes and fields follow the new name and uid.
    const std::string smb = smbLine.empty() && szOldName ? std::string()
                            : smbLine.empty()            ? SmbLine(name, uid, kNoSmbHash, kNoSmbHash, NewSmbRest())
                                                         : name + ":" + std::to_string(uid) + ":" + smbLine;
    // The uid record stays with the account that owns it when another
    // one shares the uid ("toor" beside root).
    const std::string idKey = IdKey(static_cast<uint32_t>(uid));
    std::optional<std::string> owner = GetText(pDb->pPWDUID, idKey);
    // The uid record is written only when it is free, or when it already names this account under
    // its new or old key.
    const bool fOwnUid = !owner || *owner == KeyText(*newKey) || (!oldKey.empty() && *owner == KeyText(oldKey));
    if (!SetText(pDb->pPWDName, *newKey, passwdLine) || (fOwnUid && !SetText(pDb->pPWDUID, idKey, KeyText(*newKey))) ||
        !SetText(pDb->pPWDShadow, *newKey,
                 ShadowLine(name, shadowHash, lastChange, user.blDisallowChPasswd != 0, user.expire)) ||
        !SetText(pDb->pPWDTavoser, *newKey, name + ":0:" + mail) || (!smb.empty() && !SetText(pDb->pPWDSMB, *newKey, smb)))
        return ERR_BDB_SET_FAILED;
    // A uid picked by TAVOUserGetFreeUid is saved under kCurrentUidKey.
    if (fAssigned && !SetInt32(pDb->pPWDUID, kCurrentUidKey, uid))
        return ERR_BDB_SET_FAILED;
    fDamaged = false;
    return ERR_SUCCESS;
}

void SetPluginArgs(TLIBPLUGIN &plugin, const std::vector<Outcome> &outcomes, const TAVOUSER *const rgpUser[],
                   TAVOERR result)
{
    // Arguments are numbered per user from 1, so the second user's name goes in USER_NAME_2.
    TLIBPluginSetArgInt(&plugin, "NITEMS", static_cast<int>(outcomes.size()));
    for (size_t i = 0; i < outcomes.size(); ++i) {
        const Outcome &o = outcomes[i];
        const std::string n = std::to_string(i + 1);
        char buf[32];
        TLIBPluginSetArg(&plugin, ("USER_NAME_" + n).c_str(), rgpUser[i]->szName ? rgpUser[i]->szName : "");
        // Before the store every uid is -1, so the PRE call shows the caller's pw_uid.
        std::snprintf(buf, sizeof(buf), "%u", static_cast<unsigned>(o.uid == -1 ? rgpUser[i]->pw_uid : o.uid));
        TLIBPluginSetArg(&plugin, ("UID_" + n).c_str(), buf);
        if (!o.oldName.empty())
            TLIBPluginSetArg(&plugin, ("ORIGIN_USER_NAME_" + n).c_str(), o.oldName.c_str());
        // The result code in hex, with at least four digits.
        std::snprintf(buf, sizeof(buf), "0x%04X", static_cast<unsigned>(o.err));
        TLIBPluginSetArg(&plugin, ("USER_OP_RESULT_" + n).c_str(), buf);
        if (o.szExpireState)
            TLIBPluginSetArg(&plugin, ("EXPIRE_STATE_" + n).c_str(), o.szExpireState);
        std::snprintf(buf, sizeof(buf), "%ld", static_cast<long>(rgpUser[i]->expire));
        TLIBPluginSetArg(&plugin, ("USER_EXPIRE_" + n).c_str(), buf);
    }
    TLIBPluginSetArgInt(&plugin, "RESULT", static_cast<int>(result));
}

// Home folders follow new and renamed users.
void UpdateHomes(const std::vector<Outcome> &outcomes)
{
    // Nothing happens unless userHomeEnable is yes in TAVO_INFO_CONF.
    if (TLIBCFileCheckKeyValue(TAVO_INFO_CONF, "userHomeEnable", "yes", 0) != 1)
        return;
    for (const Outcome &o : outcomes) {
        // Users that failed get no folder changes.
        if (o.err != ERR_SUCCESS)
            continue;
        std::string home = std::string(kHomesFolder) + "/" + o.name;
        // An existing folder under a renamed user's old name moves to the new name. A failed move
        // is only logged.
        if (!o.oldName.empty() && o.oldName != o.name) {
            std::string oldHome = std::string(kHomesFolder) + "/" + o.oldName;
            if (access(oldHome.c_str(), F_OK) == 0 && rename(oldHome.c_str(), home.c_str()) != 0)
                TAVO_LOGERR("rename(%s, %s) failed. errno=%d/%m", oldHome.c_str(), home.c_str(), errno);
        }
        // A missing folder is created owner-only and handed to the user's uid and gid. An existing
        // folder is left as it is.
        if (mkdir(home.c_str(), 0700) == 0) {
            if (chown(home.c_str(), static_cast<uid_t>(o.uid), static_cast<gid_t>(o.gid)) != 0)
                TAVO_LOGERR("chown(%s) failed. errno=%d/%m", home.c_str(), errno);
        } else if (errno != EEXIST) {
            TAVO_LOGERR("mkdir(%s) failed. errno=%d/%m", home.c_str(), errno);
        }
    }
}

}  // namespace

extern "C" int TAVOUserSet(const char *const rgszOldName[], const TAVOUSER *const rgpUser[], int count,
                           PTAVOMRESULT *ppMResult)
{
    // count must be positive. rgszOldName entries may be null for new users, but rgpUser entries
    // may not.
    if (TAVO_BAD_ARG(TAVO_NULL != rgszOldName) || TAVO_BAD_ARG(TAVO_NULL != rgpUser) || TAVO_BAD_ARG(0 < count) ||
        TAVO_BAD_ARG(TAVO_NULL != ppMResult) || TAVO_BAD_ARG(TAVO_NULL != *ppMResult))
        return -1;
    for (int i = 0; i < count; ++i) {
        if (TAVO_BAD_ARG(TAVO_NULL != rgpUser[i]))
            return -1;
    }
    return CallNoThrow(-1, [&] {
        // The result record is sized first, with every item set to ERR_UNKNOWN. The record may
        // move, so later accesses go through *ppMResult.
        if (TAVOMResultPrepare(ppMResult, static_cast<uint32_t>(count), ERR_UNKNOWN) != 0)
            return -1;
        NamedLockGuard lock(kUserWriteLock, kLockWaitSec, kUserWriteUnlock);
        if (!lock.Held()) {
            TAVO_SETERR(ERR_LOCK_FAILED);
            return -1;
        }
        std::vector<Outcome> outcomes(static_cast<size_t>(count));
        // Old names are set before the PRE call, so that call sees ORIGIN_USER_NAME for renames.
        for (int i = 0; i < count; ++i)
            outcomes[i].oldName = rgszOldName[i] ? rgszOldName[i] : "";

        TLIBPLUGIN plugin{};
        TLIBPluginInit("user", "user_set", &plugin);
        SetPluginArgs(plugin, outcomes, rgpUser, ERR_SUCCESS);
        // A failed PRE call only marks fPluginFail; the store still runs.
        if (TLIBPluginAction(TLIB_PLUGIN_ACT_PRE, &plugin) != 0) {
            TAVO_LOGERR("Fail to execute user plugin (PRE)");
            (*ppMResult)->fPluginFail = 1;
        }

        TAVOERR batchErr = ERR_SUCCESS;
        {
            // The cache closes at the end of this block, before the group and Samba files and the
            // home folders change.
            OpenUserDb db;
            if (!db.Open(O_RDWR) || !BeginStore(db->pPWDName)) {
                // When the open or BeginStore leaves no error state of its own, the failure
                // reports ERR_OPEN_FAILED.
                batchErr = TLIBCErrGet() == ERR_SUCCESS ? ERR_OPEN_FAILED : TLIBCErrGet();
            } else {
                bool anyStored = false, fDamaged = false;
                // A user rejected by its checks does not stop the batch, but a failed write does.
                // The users after that write keep ERR_UNKNOWN until batchErr overwrites them.
                for (int i = 0; i < count && !fDamaged; ++i) {
                    outcomes[i].err = StoreUser(db.Get(), rgszOldName[i], *rgpUser[i], outcomes[i], fDamaged);
                    anyStored = anyStored || outcomes[i].err == ERR_SUCCESS;
                }
                // A cache holding half a user is never written back: it
                // stays marked, and the next open rebuilds it from the files.
                if (fDamaged) {
                    TAVO_LOGERR("storing users failed. tavoerr=0x%04X", TLIBCErrGet());
                    batchErr = ERR_BDB_SET_FAILED;
                } else if (!anyStored) {
                    // No user was stored, so the mark is cleared and the files are not rewritten.
                    TLIBCBdbDeprecatedSet(db->pPWDName, 0);  // nothing changed
                } else if (TAVOUserDBDump(db.Get()) != 0) {
                    TAVO_LOGERR("TAVOUserDBDump failed. tavoerr=0x%04X", TLIBCErrGet());
                    batchErr = TLIBCErrGet();
                }
                // A failed close reports its error only when nothing failed before it.
                if (!db.Close() && batchErr == ERR_SUCCESS)
                    batchErr = TLIBCErrGet();
            }
        }
        // Nothing of the batch is kept when the files could not be written.
        for (Outcome &o : outcomes) {
            if (batchErr != ERR_SUCCESS)
                o.err = batchErr;
        }
        for (int i = 0; i < count; ++i) {
            TAVOMResultSet(*ppMResult, static_cast<uint32_t>(i), outcomes[i].err);
            const Outcome &o = outcomes[i];
            // Only successful renames that change the spelling are carried into the Samba and
            // group files. A failure there is logged and does not change the result.
            if (o.err == ERR_SUCCESS && !o.oldName.empty() && o.oldName != o.name) {
                if (!TAVOUserModifySmbConf(o.oldName, o.name) || !TAVOUserModifyGroup(o.oldName, o.name))
                    TAVO_LOGERR("renaming [%s] to [%s] in the group and Samba files failed. tavoerr=0x%04X",
                                o.oldName.c_str(), o.name.c_str(), TLIBCErrGet());
            }
        }
        UpdateHomes(outcomes);

        const bool ok = TAVOMResultIsSuccess(*ppMResult) == 1;
        // firstErr becomes the first code in batch order that is not ERR_SUCCESS.
        TAVOERR firstErr = ERR_SUCCESS;
        for (const Outcome &o : outcomes)
            if (firstErr == ERR_SUCCESS)
                firstErr = o.err;
        // The POST call gets the final per-user codes, with firstErr as RESULT.
        SetPluginArgs(plugin, outcomes, rgpUser, firstErr);
        if (TLIBPluginAction(TLIB_PLUGIN_ACT_POST, &plugin) != 0)
            (*ppMResult)->fPluginFail = 1;
        TLIBPluginExit(&plugin);
        if (!lock.Release()) {
            TAVO_SETERR(ERR_UNLOCK_FAILED);
            return -1;
        }
        if (!ok)
            TAVO_SETERR(firstErr);
        // The call succeeds only when every item is ERR_SUCCESS. Otherwise firstErr has already
        // been set as the error state.
        return ok ? 0 : -1;
    });
}
