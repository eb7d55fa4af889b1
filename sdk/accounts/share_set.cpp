// Storing a share: the share cache, then the Samba configuration in full.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "accounts/internal/account_cache.h"
#include "accounts/internal/share_db.h"
#include "accounts/internal/share_rename.h"
#include "core/internal/api_guard.h"
#include "tavo/plugin.h"
#include "tavo/proc.h"

using namespace tavo;
using namespace tavo::accounts;

namespace {

constexpr const char *kAclTool = "/usr/tavo/bin/tavoacltool";
// Before the ACL tool gives a new share's folder its default permissions.
constexpr mode_t kShareFolderMode = 0755;

const char *TextOf(const char *sz)
{
    return sz ? sz : "";
}

// What must hold of the share before anything is changed; false with the
// reason recorded.
bool CheckShareFields(const TAVOSHARE &share)
{
    if (!IsValidShareName(share.szName)) {
        TAVO_LOGERR("share name [%s] is not valid", share.szName);
        TAVO_SETERR(ERR_INVALID_SHARENAME);
        return false;
    }
    // Texts with line ends would add configuration lines of their own.
    for (const char *sz : {share.szComment, share.szDeny, share.szRW, share.szRO}) {
        if (!IsOneLineText(TextOf(sz))) {
            TAVO_LOGERR("share [%s] has a text that does not fit one line", share.szName);
            TAVO_SETERR(ERR_BAD_PARAMETERS);
            return false;
        }
    }
    if (share.fType != 1 && share.fType != 2 && share.fType != 4) {
        TAVO_LOGERR("share [%s] has the access type %d", share.szName, share.fType);
        TAVO_SETERR(ERR_BAD_PARAMETERS);
        return false;
    }
    if (share.status < 0 || share.status >= SHARE_STATUS_MAX || share.fFTPPrivilege < 0 ||
        share.fFTPPrivilege > 7) {
        TAVO_SETERR(ERR_BAD_PARAMETERS);
        return false;
    }
    return true;
}

// An absolute folder path without ".", ".." or empty components.
bool IsLegalFolderPath(std::string_view path)
{
    if (!IsValidSharePath(path) || path.size() < 2 || path.back() == '/')
        return false;
    for (std::string_view part : SplitFields(path.substr(1), '/')) {
        if (part.empty() || part == "." || part == "..")
            return false;
    }
    return true;
}

bool SameNameIgnoringCase(std::string_view a, std::string_view b)
{
    constexpr int kMax = 4096;
    std::optional<std::string> ka = NameKey(std::string(a).c_str(), kMax), kb = NameKey(std::string(b).c_str(), kMax);
    return ka && kb ? *ka == *kb : a == b;
}

// Another share (than the one named szExcept) whose name differs from
// name at most in letter case: Samba would take both for one share.
bool NameTaken(PTAVOBDB pDb, std::string_view name, const char *szExcept, bool &taken)
{
    taken = false;
    return WalkShares(pDb, [&](const TAVOSHARE &share) {
               if ((!szExcept || std::strcmp(share.szName, szExcept) != 0) && SameNameIgnoringCase(share.szName, name))
                   taken = true;
               return !taken;
           }) == 0;
}

// Makes a new share's folder when it is missing and gives it the share's
// default permissions; a folder that exists is left as it is. *pfMade
// tells whether the folder is new.
bool MakeShareFolder(const char *szPath, bool *pfMade)
{
    *pfMade = false;
    struct stat st;
    if (stat(szPath, &st) == 0 && S_ISDIR(st.st_mode))
        return true;
    if (mkdir(szPath, kShareFolderMode) != 0) {
        int err = errno;
        TAVO_LOGERR("Failed to mkdir : %s , reason=%s", szPath, strerror(err));
        TAVO_SETERR(err == ENOSPC ? ERR_NOT_ENOUGH_SPACE : ERR_MKDIR_FAILED);
        return false;
    }
    int r = TLIBCProcExec(kAclTool, "-set-share-default-perm", szPath, nullptr);
    if (r != 0) {
        TAVO_LOGERR("%s -set-share-default-perm %s failed, ret=%d", kAclTool, szPath, r);
        rmdir(szPath);
        TAVO_SETERR(ERR_OP_FAILURE);
        return false;
    }
    *pfMade = true;
    return true;
}

// The cache part of the store and the write-back; false with the error
// state set.
bool StoreShare(PTAVOBDB pDb, const char *szOldName, const TAVOSHARE *pOld, const TAVOSHARE &share)
{
    if (szOldName && !pOld)
        return false;  // the lookup recorded why
    bool taken = false;
    if (!NameTaken(pDb, share.szName, szOldName, taken))
        return false;
    if (taken) {
        TAVO_LOGERR("share [%s] exists.", share.szName);
        TAVO_SETERR(ERR_SHARE_EXISTS);
        return false;
    }
    if (!IsLegalFolderPath(share.szPath)) {
        TAVO_LOGERR("Illegal path old:[%s], new:[%s]", pOld ? pOld->szPath : "", share.szPath);
        TAVO_SETERR(ERR_INVALID_PATH);
        return false;
    }
    bool fMade = false;
    if (!pOld && !MakeShareFolder(share.szPath, &fMade))
        return false;
    // A store that stops half-way leaves a cache that the next open
    // rebuilds from the file, which is still the old one.
    bool ok = BeginStore(pDb);
    if (ok && pOld && std::strcmp(pOld->szName, share.szName) != 0) {
        const std::string oldKey = ShareKey(pOld->szName);
        ok = TLIBCBdbDelete(pDb, oldKey.data(), oldKey.size()) == 0;
    }
    ok = ok && ShareDBSetOne(pDb, share) && TAVOShareDBDump(pDb) == 0;
    if (!ok && fMade)
        rmdir(share.szPath);  // the share never came to be
    return ok;
}

void SetShareArgs(PTLIBPLUGIN pPlugin, const TAVOSHARE *pOld, const TAVOSHARE &share)
{
    if (pOld) {
        TLIBPluginSetArgInt(pPlugin, "ORIGIN_SHARE_STATUS", pOld->status);
        TLIBPluginSetArg(pPlugin, "ORIGIN_SHARE_NAME", pOld->szName);
        TLIBPluginSetArg(pPlugin, "ORIGIN_SHARE_PATH", pOld->szPath);
    }
    TLIBPluginSetArgInt(pPlugin, "SHARE_STATUS", share.status);
    TLIBPluginSetArg(pPlugin, "SHARE_NAME", share.szName);
    TLIBPluginSetArg(pPlugin, "SHARE_PATH", share.szPath);
}

}  // namespace

extern "C" int TAVOShareSet(const char *szOldName, const TAVOSHARE *pShare)
{
    if (TAVO_BAD_ARG(TAVO_NULL != pShare) || TAVO_BAD_ARG(TAVO_NULL != pShare->szName) ||
        TAVO_BAD_ARG(TAVO_NULL != pShare->szPath))
        return -1;
    return CallNoThrow(-1, [&] {
        if (!CheckShareFields(*pShare))
            return -1;
        TAVOSHARE share = *pShare;
        for (char **ppsz : {&share.szComment, &share.szDeny, &share.szRW, &share.szRO})
            *ppsz = const_cast<char *>(TextOf(*ppsz));

        NamedLockGuard lock(kSmbWriteLock, kLockWaitSec, kSmbUnlock);
        if (!lock.Held()) {
            TAVO_SETERR(ERR_LOCK_FAILED);
            return -1;
        }
        OpenShareDb db;
        bool ok = db.Open(O_RDWR);
        SharePtr old = ok && szOldName ? ReadShare(*db.Get(), szOldName) : nullptr;

        TLIBPLUGIN plugin{};
        TLIBPluginInit("share", "share_set", &plugin);
        SetShareArgs(&plugin, old.get(), share);
        TLIBPluginSetArgInt(&plugin, "RESULT", 0);
        if (TLIBPluginAction(TLIB_PLUGIN_ACT_PRE, &plugin) != 0)
            TAVO_LOGERR("Fail to execute share plugin (PRE)");

        ok = ok && StoreShare(*db.Get(), szOldName, old.get(), share);
        if (!db.Close())
            ok = false;
        if (ok && old && std::strcmp(old->szName, share.szName) != 0)
            ok = FollowShareRename(old->szName, share.szName);

        TAVOERR err = ok ? ERR_SUCCESS : TLIBCErrGet();
        TLIBPluginSetArgInt(&plugin, "RESULT", static_cast<int>(err));
        if (TLIBPluginAction(TLIB_PLUGIN_ACT_POST, &plugin) != 0)
            TAVO_LOGERR("Fail to execute share plugin (POST)");
        TLIBPluginExit(&plugin);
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
