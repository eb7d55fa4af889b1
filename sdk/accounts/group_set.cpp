// Storing a local group: the group cache, then /etc/group and
// /etc/group_desc.
#include <fcntl.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "accounts/internal/account_cache.h"
#include "accounts/internal/account_files.h"
#include "accounts/internal/account_name.h"
#include "accounts/internal/id_assign.h"
#include "accounts/internal/record_text.h"
#include "core/internal/api_guard.h"
#include "core/internal/file_rewrite.h"
#include "core/internal/line_reader.h"
#include "core/internal/named_lock_guard.h"
#include "tavo/log.h"
#include "tavo/plugin.h"

using namespace tavo;
using namespace tavo::accounts;

namespace {

// A colon, comma or newline in the name would split the line, the field or the member list of the
// files it is written to.
bool IsStorableName(std::string_view name)
{
    return !name.empty() && name.find_first_of(":,\n") == std::string_view::npos;
}

// Replaces the line whose first field is oldName (appends one when there
// is none) with line, or renames the first field only (fRenameOnly).
bool RewriteNamedLine(const std::string &oldName, const std::string &newName,
                      const std::string &line, bool fRenameOnly, FileRewrite &rw)
{
    std::vector<std::string> lines;
    // A file that does not exist yet is accepted as well as one that opened.
    if ((!rw.Open() && !rw.Missing()) || !rw.ReadLines(lines) || !rw.Begin())
        return false;
    bool replaced = false;
    for (const std::string &each : lines) {
        std::string_view text = WithoutNewline(each);
        // Only the first non-comment line whose first field equals oldName is replaced; an empty
        // oldName matches nothing, so a new group is appended.
        if (!replaced && !oldName.empty() && !text.empty() && text.front() != '#' &&
            text.substr(0, text.find(':')) == oldName) {
            replaced = true;
            // A rename keeps everything after the name: "staff:text" renamed to "team" becomes
            // "team:text".
            std::string out = fRenameOnly ? newName + std::string(text.substr(oldName.size())) : line;
            if (!rw.Write(out + "\n"))
                return false;
            continue;
        }
        if (!rw.Write(each))
            return false;
    }
    // When nothing matched, the full line is appended; a rename-only pass never appends.
    if (!replaced && !fRenameOnly && !(rw.EndLine() && rw.Write(line + "\n")))
        return false;
    return rw.Finish();
}

// Carries what StoreGroup decided to WriteGroupFiles and to the post plugin call.
struct Change {
    std::string oldName;  // the stored group this replaces; empty for a new one
    std::string name;
    int32_t gid;
    std::string members;
};

// The cache part of the store; false with the error state set.
bool StoreGroup(PTAVOGROUPDB pDb, PTAVOUSERDB pUserDb, const TAVOGROUP &group, Change &change)
{
    change.name = group.szName;
    std::optional<std::string> newKey = NameKey(group.szName, kGroupKeyMax);
    // A key of one byte holds only the NUL, that is, an empty name.
    if (!newKey || newKey->size() <= 1 || !IsStorableName(group.szName)) {
        TAVO_SETERR(ERR_INVALID_GROUPNAME);
        return false;
    }
    int32_t oldGid = -1;
    // A group already stored under the requested gid is the one being replaced, which makes a
    // changed name a rename.
    if (group.nGid != -1) {
        if (std::optional<std::string> holder = GetText(pDb->pGRPGID, IdKey(static_cast<uint32_t>(group.nGid)))) {
            change.oldName = *holder;
            oldGid = group.nGid;
        }
    }
    if (change.oldName.empty()) {
        // Without a gid match, a group stored under the same name is the one updated; its old gid
        // comes from the third field.
        if (std::optional<std::string> line = GetText(pDb->pGRPName, *newKey)) {
            auto f = SplitFields(*line, ':');
            change.oldName = std::string(f[0]);
            oldGid = f.size() > 2 ? ParseId(f[2]).value_or(-1) : -1;
        }
    }
    std::optional<std::string> oldKey = change.oldName.empty() ? std::nullopt
                                                               : NameKey(change.oldName.c_str(), kGroupKeyMax);
    // A rename may not take a name another group already has: gid 65540 held by "a", request "b"
    // while "b" exists, gives ERR_GROUP_EXISTS.
    if (oldKey && *oldKey != *newKey && GetText(pDb->pGRPName, *newKey)) {
        TAVO_LOGERR("group [%s] exists.", group.szName);
        TAVO_SETERR(ERR_GROUP_EXISTS);
        return false;
    }

    change.gid = group.nGid;
    // A gid of -1 asks for a free gid to be assigned.
    const bool fAssign = change.gid == -1;
    if (fAssign && !FreeGroupId(pDb, &change.gid))
        return false;

    std::string requested;
    for (char **p = group.rgszMem; p && *p; ++p)
        requested += (requested.empty() ? "" : ",") + std::string(*p);
    char *szValid = nullptr;
    size_t cbValid = 0;
    int r = TAVOUserGetValidUserList2(requested.c_str(), &szValid, &cbValid, pDb, pUserDb);
    // The valid list is copied before it is freed, and r is checked afterwards so that the list is
    // freed on failure too.
    change.members = szValid ? szValid : "";
    std::free(szValid);
    if (r != 0)
        return false;

    // The cache is marked as being changed before any write, so a store that stops half-way gets
    // rebuilt from the text files.
    if (!BeginStore(pDb->pGRPName))
        return false;
    if (oldKey) {
        // The old gid key is dropped only when the gid changes; otherwise the SetText below
        // overwrites it.
        if (oldGid != -1 && oldGid != change.gid && !DeleteKey(pDb->pGRPGID, IdKey(static_cast<uint32_t>(oldGid))))
            return false;
        if (*oldKey != *newKey) {
            // On a rename the description moves from the old key to the new one.
            std::optional<std::string> desc = GetText(pDb->pGRPDesc, *oldKey);
            if (!DeleteKey(pDb->pGRPName, *oldKey) || !DeleteKey(pDb->pGRPDesc, *oldKey) ||
                (desc && !SetText(pDb->pGRPDesc, *newKey, *desc)))
                return false;
        }
    }
    // The last assigned gid is recorded only when this store assigned it.
    return SetText(pDb->pGRPName, *newKey,
                   change.name + ":x:" + std::to_string(change.gid) + ":" + change.members) &&
           SetText(pDb->pGRPGID, IdKey(static_cast<uint32_t>(change.gid)), change.name) &&
           (!fAssign || SetInt32(pDb->pGRPGID, kCurrentGidKey, change.gid));
}

// The text files follow the cache; then the cache is synchronised with them.
bool WriteGroupFiles(PTAVOGROUPDB pDb, const Change &change)
{
    // The same line the cache stored under the name.
    const std::string line = change.name + ":x:" + std::to_string(change.gid) + ":" + change.members;
    FileRewrite group(kGroupFile), desc(kGroupDescFile);
    const bool fRename = !change.oldName.empty() && change.oldName != change.name;
    if (!RewriteNamedLine(change.oldName, change.name, line, false, group))
        return false;
    // /etc/group_desc is touched only on a rename, and then only its first field.
    if (fRename && !RewriteNamedLine(change.oldName, change.name, "", true, desc))
        return false;
    // Both files are renamed into place only after both were written, so a failure while writing
    // leaves both old files.
    if (!group.Rename() || (fRename && !desc.Rename()))
        return false;
    // Only the files written here are known to match the cache.
    return StampOwnWrite(pDb->pGRPName, kGroupFile) && (!fRename || StampOwnWrite(pDb->pGRPDesc, kGroupDescFile)) &&
           TLIBCBdbDeprecatedSet(pDb->pGRPName, 0) == 0;
}

}  // namespace

extern "C" int TAVOGroupSet(const TAVOGROUP *pGroup)
{
    if (TAVO_BAD_ARG(TAVO_NULL != pGroup) || TAVO_BAD_ARG(TAVO_NULL != pGroup->szName))
        return -1;
    // Only local groups can be stored; other kinds are refused before any lock is taken.
    if (NameKind(pGroup->szName) != AUTH_LOCAL) {
        TAVO_LOGERR("Cannot set not-local group. group name=[%s]", pGroup->szName);
        TAVO_SETERR(ERR_AUTH_TYPE);
        return -1;
    }
    return CallNoThrow(-1, [&] {
        // The exclusive lock covers the cache, both files and the plugin calls.
        NamedLockGuard lock(kGroupWriteLock, kLockWaitSec, kGroupWriteUnlock);
        if (!lock.Held()) {
            TAVO_SETERR(ERR_LOCK_FAILED);
            return -1;
        }
        TLIBPLUGIN plugin{};
        TLIBPluginInit("group", "group_set", &plugin);
        TLIBPluginSetArg(&plugin, "GROUP_NAME", pGroup->szName);
        // The pre call does not know the replaced group yet; the post call gets change.oldName.
        TLIBPluginSetArg(&plugin, "ORIGIN_GROUP_NAME", "");
        TLIBPluginSetArgInt(&plugin, "RESULT", 0);
        TLIBPluginAction(TLIB_PLUGIN_ACT_PRE, &plugin);

        Change change;
        bool ok;
        {
            // The user cache is opened read-only, only to check the members; both caches are
            // closed at the end of this block, before the post plugin call runs.
            OpenUserDb userDb;
            OpenGroupDb groupDb;
            ok = userDb.Open(O_RDONLY) && groupDb.Open(O_RDWR) &&
                 StoreGroup(groupDb.Get(), userDb.Get(), *pGroup, change) && WriteGroupFiles(groupDb.Get(), change);
            // A close that reports a lost write fails the store even when every step succeeded.
            if (!groupDb.Close())
                ok = false;
        }
        // The code is taken now and recorded again below, so the plugin calls and the unlock
        // cannot leave a different one.
        TAVOERR err = ok ? ERR_SUCCESS : TLIBCErrGet();
        TLIBPluginSetArg(&plugin, "ORIGIN_GROUP_NAME", change.oldName.c_str());
        TLIBPluginSetArgInt(&plugin, "RESULT", static_cast<int>(err));
        TLIBPluginAction(TLIB_PLUGIN_ACT_POST, &plugin);
        TLIBPluginExit(&plugin);
        // An unlock failure is reported in place of the store's own result.
        if (!lock.Release()) {
            TAVO_SETERR(ERR_UNLOCK_FAILED);
            return -1;
        }
        if (!ok) {
            TAVO_SETERR(err);
            return -1;
        }
        return 0;
    });
}
