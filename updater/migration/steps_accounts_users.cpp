// User steps of the configuration migration: the reserved uid, home
// folders in /etc/passwd, the per-user settings file, the mail service
// accounts, and the password files of Samba and the shadow suite.
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/internal/key_line.h"
#include "core/internal/line_reader.h"

#include "migration/account_steps.h"
#include "migration/file_replace.h"
#include "migration/steps.h"
#include "tavo/sdk.h"

#undef TAVO_LOG_UNIT
#define TAVO_LOG_UNIT "updater_lib"

namespace {

constexpr const char *kMailFile = "/etc/mail";
constexpr const char *kHomes = "/var/services/homes/";
constexpr int kUpperMax = 492;
constexpr size_t kPwEntryFirst = 4096;
// Room for an address, as the settings step has always read them.
constexpr size_t kMailMax = 1024;

// Drops what is left of an account whose ids cannot be read.
void RemoveBrokenUser(const char *szName)
{
    char szKey[600];
    std::snprintf(szKey, sizeof(szKey), "%s:x:%d:", szName, kReservedUid);
    RemoveLine(kPasswdFile, szKey);
    std::snprintf(szKey, sizeof(szKey), "%s:x:", szName);
    char szLine[4];
    int r = TLIBCFileGetLine(kPasswdFile, szKey, szLine, 0, TLIB_MATCH_BEGIN);
    // Only the length is asked for: a line that is there answers -1 with
    // ERR_NOT_ENOUGH_MEMORY.
    if (r > 0 || (r < 0 && TLIBCErrGet() == ERR_NOT_ENOUGH_MEMORY))
        return;
    std::snprintf(szKey, sizeof(szKey), "%s:", szName);
    RemoveLine(kSmbPasswdFile, szKey);
    char szUpper[kUpperMax];
    int len = TLIBCUnicodeUTF8StrUpper(szName, szUpper, sizeof(szUpper));
    if (len < 0 || len >= kUpperMax) {
        TAVO_LOGERR("TLIBCUnicodeUTF8StrUpper failed, str=%s", szName);
        return;
    }
    std::snprintf(szKey, sizeof(szKey), "%s:", szUpper);
    // The privilege file holds names as written and upper-cased.
    RemoveLine(kAppPrivFile, szKey, TLIB_MATCH_NOCASE);
}

// The mail addresses of /etc/mail ("name=address" lines), read once: for
// each name its first line decides, as a lookup of the key would (an
// empty value gives no address). False when the file cannot be read.
bool ReadMailAddresses(std::unordered_map<std::string, std::string> &addresses)
{
    errno = 0;
    bool ok = tavo::ForEachLine(kMailFile, [&](std::string_view line, const char *) {
        auto kl = tavo::SplitKeyLine(line);
        if (kl)
            addresses.try_emplace(tavo::TrimText(kl->rawKey), tavo::TrimText(kl->rawValue));
        return true;
    });
    if (!ok)
        TAVO_LOGERR("TLIBCFileGetKeyValue failed. tavoerr=[0x%04X]", TLIBCErrGet());
    return ok;
}

// The settings line of every listed user above the guest. -1 when a line
// could not be written.
int WriteUserConfLines(FILE *fp, const TAVOLOCALUSERINFO *pHead)
{
    std::unordered_map<std::string, std::string> addresses;
    ReadMailAddresses(addresses);
    for (const TAVOLOCALUSERINFO *p = pHead; p; p = p->pNext) {
        if (p->uid <= kGuestUid)
            continue;
        auto found = addresses.find(p->szName);
        // An address that does not fit the settings line's buffer is left out.
        const char *szMail = found != addresses.end() && found->second.size() < kMailMax ? found->second.c_str() : "";
        if (std::fprintf(fp, "%s:11:%s\n", p->szName, szMail) < 0) {
            TAVO_LOGERR("fprintf failed. errno:%d, message:%m", errno);
            return -1;
        }
    }
    return 0;
}

// Whether a Samba password line names a system account: after leading
// blanks, not a comment nor empty, and the field after the first ":" a
// number below 1024 followed directly by ":".
bool IsSystemSmbLine(const char *szLine)
{
    const char *p = szLine + std::strspn(szLine, " \t");
    if (*p == '#' || *p == '\0' || *p == '\n')
        return false;
    const char *colon = std::strchr(p, ':');
    if (!colon)
        return false;
    const char *digits = colon + 1;
    long value = 0;
    const char *q = digits;
    for (; *q >= '0' && *q <= '9'; ++q) {
        value = value * 10 + (*q - '0');
        if (value >= kUidFirst)
            return false;
    }
    return q > digits && *q == ':';
}

}  // namespace

int UpdateRenewUserUID(void)
{
    return ForEachLocalAccount(TAVOUserEnum, "users", [](const char *szName) {
        int32_t uid = 0, gid = 0;
        if (TAVOUserGetUGID(szName, &uid, &gid) != 0) {
            TAVO_LOGERR("get uid/gid failed for %s.", szName);
            RemoveBrokenUser(szName);
            return;
        }
        if (uid != kReservedUid)
            return;
        PTAVOUSER pUser = nullptr;
        PTAVOMRESULT pResult = TAVOMResultAlloc();
        int r = pResult ? TAVOUserGet(szName, &pUser) : -1;
        if (r == 0) {
            // A uid of -1 asks for a new one.
            pUser->pw_uid = -1;
            const char *rgszOld[] = {szName};
            const TAVOUSER *rgpUser[] = {pUser};
            r = TAVOUserSet(rgszOld, rgpUser, 1, &pResult);
        }
        if (r != 0)
            TAVO_LOGERR("Renew ( create) user[%s] uid failed.", szName);
        TAVOUserFree(pUser);
        TAVOMResultFree(pResult);
    });
}

int UPDTTavoUserConfInit(void)
{
    // The user cache is built from this file too: it is there, if empty,
    // while the users are listed; the new content replaces it at the end.
    FileReplace out(kUserConfFile);
    if (!EnsureFile(kUserConfFile, 0644) || !out.Create() || !out.Open()) {
        TAVO_LOGERR("get user uid failed. errno=%d", errno);
        return -1;
    }
    PTAVOLOCALUSERINFO pHead = nullptr;
    if (TAVOLocalUserInfoEnum(&pHead) < 0) {
        TAVO_LOGERR("TAVOLocalUserInfoEnum failed. tavoerr=[0x%04X]", TLIBCErrGet());
        return -1;
    }
    int ret = WriteUserConfLines(out.Out(), pHead);
    TAVOLocalUserInfoFree(pHead);
    if (ret == 0 && (!out.Flush() || !out.Sync())) {
        TAVO_LOGERR("fprintf failed. errno:%d, message:%m", errno);
        ret = -1;
    }
    return FinishSettingsFile(out, ret, __func__);
}

int UpdateUserConfInit(void)
{
    int err = UPDTTavoUserConfInit();
    if (err != 0)
        TAVO_LOGERR(" Create /etc/tavouser failed.");
    TAVO_LOGERR("%s, err: %d", __func__, err);
    return err;
}

int UPDTpasswdRewrite(void)
{
    FileReplace out(kPasswdFile);
    if (!out.Create()) {
        TAVO_LOGERR("mkstemp passwd tmpfile failed. errno:%d, message:%m", errno);
        return -1;
    }
    if (!out.Open()) {
        TAVO_LOGERR("open passwd tmpfile failed. errno:%d, message:%m", errno);
        return -1;
    }
    int ret = 0;
    std::vector<char> buf(kPwEntryFirst);
    setpwent();
    for (;;) {
        struct passwd pw;
        struct passwd *pFound = nullptr;
        int r = getpwent_r(&pw, buf.data(), buf.size(), &pFound);
        if (r == ERANGE) {
            // The same entry again with room for it: none is left out.
            buf.resize(buf.size() * 2);
            continue;
        }
        if (r != 0 || !pFound)
            break;
        if (!pw.pw_name || !*pw.pw_name || std::strchr(pw.pw_name, '\\') || std::strchr(pw.pw_name, '@'))
            continue;
        std::string home;
        if (pw.pw_uid == static_cast<uid_t>(kUidFirst) || pw.pw_uid > static_cast<uid_t>(kGuestUid)) {
            home = std::string(kHomes) + pw.pw_name;
            pw.pw_dir = home.data();
        }
        if (putpwent(&pw, out.Out()) != 0) {
            ret = -1;
            break;
        }
    }
    endpwent();
    if (ret == 0 && !out.Flush()) {
        TAVO_LOGERR("fflush failed. errno:%d, message:%m", errno);
        ret = -1;
    } else if (ret == 0 && !out.Sync()) {
        TAVO_LOGERR("fsync failed. errno:%d, message:%m", errno);
        ret = -1;
    } else if (ret == 0 && fchmod(out.Fd(), 0644) != 0) {
        TAVO_LOGERR("fchmod failed. errno:%d, message:%m", errno);
        ret = -1;
    }
    TAVO_LOGERR("%s, ret: %d", __func__, ret);
    if (!out.Close())
        ret = -1;
    if (ret == 0 && !out.Rename()) {
        TAVO_LOGERR("rename passwd failed. errno:%d, message:%m", errno);
        ret = -1;
    }
    return ret;
}

int UpdatePasswdUserHomePathSet(void)
{
    int err = UPDTpasswdRewrite();
    if (err != 0)
        TAVO_LOGERR("Rewrite /etc/passwd user home failed.");
    TAVO_LOGERR("%s, err: %d", __func__, err);
    return err;
}

int UpdateCreateLetterbayUsers(void)
{
    struct Line {
        bool (*missing)(const char *);
        const char *szName;
        const char *szFile;
        const char *szLine;
    };
    auto noGroup = [](const char *sz) { return getgrnam(sz) == nullptr; };
    auto noUser = [](const char *sz) { return getpwnam(sz) == nullptr; };
    const Line lines[] = {
        {noGroup, "postfix", kGroupFile, "postfix:x:125:postfix"},
        {noGroup, "maildrop", kGroupFile, "maildrop:x:126:"},
        {noGroup, "dovecot", kGroupFile, "dovecot:x:143:dovecot"},
        {noUser, "postfix", kPasswdFile, "postfix:x:125:125:Postfix User:/nonexist:/sbin/nologin"},
        {noUser, "postfix", kShadowFile, "postfix:*:10933:0:99999:7:::"},
        {noUser, "dovecot", kPasswdFile, "dovecot:x:143:143:Dovecot User:/nonexist:/sbin/nologin"},
        {noUser, "dovecot", kShadowFile, "dovecot:*:10933:0:99999:7:::"},
    };
    int err = 0;
    bool userMissing = false;
    for (const Line &l : lines) {
        // A user's two lines go in together: the lookup is made once.
        if (l.szFile != kShadowFile)
            userMissing = l.missing(l.szName);
        if (!userMissing)
            continue;
        // A password file made here is for root alone; one that is there
        // keeps its owner, and no one else reads it.
        if (l.szFile == kShadowFile) {
            if (EnsureFile(kShadowFile, 0600))
                RestrictSecretFile(kShadowFile);
            else
                err = -1;
        }
        if (err == 0 && TLIBCFileAddLine(l.szFile, nullptr, l.szLine, 0) < 1)
            err = -1;
        if (err < 0) {
            TAVO_LOGERR("Failed to TLIBCFileAddLine in to %s.", l.szFile);
            break;
        }
    }
    TAVO_LOGERR("%s, err: %d", __func__, err);
    return err;
}

int UpdateRemoveShadowWorldRead(void)
{
    for (const char *szFile : {kSmbPasswdFile, kShadowFile}) {
        struct stat st;
        if (stat(szFile, &st) == 0 && chmod(szFile, st.st_mode & 07770) != 0)
            TAVO_LOGERR("chmod(%s) failed. errno:%d, message:%m", szFile, errno);
    }
    TAVO_LOGERR("%s", __func__);
    return 0;
}

int UpdateSmbPasswdFile(void)
{
    FILE *in = std::fopen(kSmbPasswdFile, "r");
    if (!in)
        return -1;
    FileReplace out(kSmbPasswdFile);
    if (!out.Create()) {
        TAVO_LOGERR("mkstemp tmpfile failed, %m");
        std::fclose(in);
        return -1;
    }
    if (!out.Open()) {
        TAVO_LOGERR("open tmpfile failed, %m");
        std::fclose(in);
        return -1;
    }
    char *szLine = nullptr;
    size_t cbLine = 0;
    int lineNo = 0;
    while (getline(&szLine, &cbLine, in) >= 0) {
        ++lineNo;
        if (IsSystemSmbLine(szLine))
            continue;
        if (std::fputs(szLine, out.Out()) < 0)
            TAVO_LOGERR("fputs failed (%m) %s", szLine);
    }
    std::free(szLine);
    bool readClean = !std::ferror(in);
    if (!readClean)
        TAVO_LOGERR("read smbpasswd failed (%m) %d", lineNo);
    std::fclose(in);
    // The file keeps its owner; it holds password hashes, so no group or
    // world access stays.
    bool writeClean = !std::ferror(out.Out()) && out.KeepOwnerSecretMode() && out.Flush() && out.Sync();
    if (!writeClean)
        TAVO_LOGERR("write [%s] failed (%m) %d", kSmbPasswdFile, errno);
    writeClean = out.Close() && writeClean;
    if (!readClean || !writeClean)
        return -1;
    return out.Rename() ? 0 : -1;
}
