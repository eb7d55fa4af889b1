// Stored secret steps of the configuration migration: every password
// that another service keeps in a file is brought into the current stored
// form, the scrambled bytes in Base64 on one line. Passwords are handled
// by their byte count, never as C strings: a scrambled byte can be 0. No
// line logged here ever holds a password, in any form.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/internal/base64.h"
#include "core/internal/file_rewrite.h"
#include "core/internal/key_line.h"
#include "core/internal/sz_container.h"
#include "core/internal/unique_handles.h"
#include "migration/err_text.h"
#include "migration/file_replace.h"
#include "migration/steps.h"
#include "tavo/sdk.h"

#undef TAVO_LOG_UNIT
#define TAVO_LOG_UNIT "updater_lib"

namespace {

constexpr const char *kRsyncdSecrets = "/etc/rsyncd.secrets";
constexpr const char *kMySQLPass = "/etc/mysql.pass";
constexpr const char *kSmsConf = "/usr/tavo/etc/tavosms.conf";
constexpr const char *kQuotedFormat = "%s=\"%s\"\n";
constexpr uid_t kRsyncdOwner = 0;
constexpr gid_t kRsyncdGroup = 25;
constexpr mode_t kRsyncdMode = 0640;
// The longest pass code the older backup files hold, with its NUL.
constexpr size_t kPassCodeSize = 769;

// A text that held a password: wiped before its memory is freed.
struct Secret {
    std::string s;
    Secret() = default;
    explicit Secret(std::string text) : s(std::move(text)) {}
    Secret(const Secret &) = delete;
    Secret &operator=(const Secret &) = delete;
    ~Secret() { explicit_bzero(s.data(), s.size()); }
};

// The scrambler over every byte of in (it maps n bytes to n bytes and is
// its own inverse).
bool Scramble(std::string_view in, std::string &out)
{
    out.assign(in.size(), '\0');
    int cb = static_cast<int>(out.size());
    return TAVOBufCrypt(reinterpret_cast<const unsigned char *>(in.data()), static_cast<int>(in.size()),
                        reinterpret_cast<unsigned char *>(out.data()), &cb) == 0;
}

// The stored form of clear bytes: scrambled, then Base64.
bool EncryptBytes(std::string_view clear, std::string &stored)
{
    Secret scrambled;
    if (!Scramble(clear, scrambled.s))
        return false;
    stored = tavo::Base64Encode(scrambled.s);
    return true;
}

// The clear bytes of a stored value; false when it is not Base64.
bool DecryptBytes(std::string_view stored, std::string &clear)
{
    std::optional<std::string> scrambled = tavo::Base64Decode(stored);
    if (!scrambled)
        return false;
    Secret wipe(std::move(*scrambled));
    return Scramble(wipe.s, clear);
}

// A password as people type it: no control characters.
bool IsPasswordText(std::string_view text)
{
    for (unsigned char c : text)
        if (c < 0x20 || c == 0x7f)
            return false;
    return true;
}

// Re-encrypts a pass code of the older form (Base64 of scrambled bytes):
// read with the cipher, written with it again. 0 and the new text, or -1.
int UpdateEncryptPassCode(std::string_view oldText, std::string &newText)
{
    int ret = -1;
    Secret decoded, clear;
    std::optional<std::string> bytes = tavo::Base64Decode(oldText);
    if (!bytes) {
        TAVO_LOGERR("Failed to decode the old pass code");
    } else if (decoded.s = std::move(*bytes); decoded.s.size() >= kPassCodeSize) {
        TAVO_FUNCLOG("lenDecodePass is not enough!!");
    } else if (!Scramble(decoded.s, clear.s)) {
        TAVO_LOGERR("Failed to read the old pass code");
    } else if (!EncryptBytes(clear.s, newText)) {
        TAVO_LOGERR("Failed to encrypt the new pass code");
    } else {
        ret = 0;
    }
    TAVO_LOGERR("%s, err: %d", __func__, ret);
    return ret;
}

// Gives a text that held a password back to the allocator wiped.
void FreeSecretText(char *sz)
{
    if (sz)
        explicit_bzero(sz, strlen(sz));
    free(sz);
}

// Re-encrypts *pszPass in place (a malloc()ed text the record owns): 0
// when there is nothing to do or the new text differs, 1 when it is the
// same, -1 when it cannot be converted.
int ReencryptRecordText(char **pszPass)
{
    if (!*pszPass || !**pszPass)
        return 1;
    std::string newText;
    if (UpdateEncryptPassCode(*pszPass, newText) < 0)
        return -1;
    if (newText == *pszPass)
        return 1;
    char *dup = strdup(newText.c_str());
    explicit_bzero(newText.data(), newText.size());
    if (!dup)
        return -1;
    FreeSecretText(*pszPass);
    *pszPass = dup;
    return 0;
}

// The pass code of every set of one kind re-encrypted; a set whose text
// comes out the same is not written again.
template <class Conf>
int UpdateBackupSetSecrets(int kind, char *Conf::*text, int (*setOne)(const char *, const Conf *),
                           const char *szSetOne)
{
    void **rgpConf = nullptr;
    int count = TAVOBackupConfGetAll(kind, &rgpConf);
    if (count < 0) {
        TAVO_LOGERR("TAVOBackupConfGetAll() failed!!\n");
        return -1;
    }
    int ret = 0;
    for (int i = 0; i < count; ++i) {
        Conf *pConf = static_cast<Conf *>(rgpConf[i]);
        int r = ReencryptRecordText(&(pConf->*text));
        if (r < 0) {
            ret = -1;
        } else if (r == 0 && setOne(pConf->szSetName, pConf) < 0) {
            TAVO_LOGERR("%s() failed!!\n", szSetOne);
            ret = -1;
        }
    }
    TAVOBackupConfFreeAll(rgpConf, count, kind);
    return ret;
}

int UpdateNetbkpConf(void)
{
    int ret = UpdateBackupSetSecrets<TAVONETBKPCONF>(TAVO_BKP_KIND_NET, &TAVONETBKPCONF::szPass2,
                                                     TAVONetBkpConfSetOne, "TAVONetBkpConfSetOne");
    TAVO_LOGERR("%s, err: %d", __func__, ret);
    return ret;
}

int UpdateS3NetbkpConf(void)
{
    int ret = UpdateBackupSetSecrets<TAVONETBKPS3CONF>(TAVO_BKP_KIND_S3, &TAVONETBKPS3CONF::szSecretKey,
                                                       TAVONetBkpS3ConfSetOne, "TAVONetBkpS3ConfSetOne");
    TAVO_LOGERR("%s, err: %d", __func__, ret);
    return ret;
}

int UpdateMySQLPass(void)
{
    int err = 0;
    char szPass[kPassCodeSize] = "";
    if (access(kMySQLPass, F_OK) != 0) {
        TAVO_LOGERR("Not found /etc/mysql.pass");
    } else if (TLIBCFileGetKeyValue(kMySQLPass, "password", szPass, sizeof(szPass), 0) < 0) {
        TAVO_LOGERR("failed!! [0x%04X %s:%d]", TLIBCErrGet(), UPDTErrFileText(), TLIBCErrGetLine());
        err = -1;
    } else {
        std::string newText;
        if (!szPass[0] || UpdateEncryptPassCode(szPass, newText) < 0 || newText.empty()) {
            TAVO_LOGERR("Get empty pass word!!\n");
            err = -1;
        } else if (newText != szPass &&
                   TLIBCFileSetKeyValue(kMySQLPass, "password", newText.c_str(), kQuotedFormat) < 0) {
            err = -1;
        }
        explicit_bzero(newText.data(), newText.size());
    }
    explicit_bzero(szPass, sizeof(szPass));
    TAVO_LOGERR("%s, err=%d", __func__, err);
    return 0;
}

// The first line of rsyncd.secrets holds "auth:user|code": the code is
// re-encrypted in place, the file rewritten through a temporary file
// (created 0600, then given the file's owner and mode).
int UpdateRsyncSecrets(void)
{
    tavo::FileRewrite rw(kRsyncdSecrets);
    std::vector<std::string> lines;
    if (!rw.Open() || !rw.ReadLines(lines)) {
        TAVO_LOGERR("Open rsyncd.secrets Fail!!! ");
        return -1;
    }
    struct WipeLines {
        std::vector<std::string> &lines;
        ~WipeLines()
        {
            for (std::string &l : lines)
                explicit_bzero(l.data(), l.size());
        }
    } wipe{lines};
    if (lines.empty()) {
        TAVO_LOGERR("%s can not get content from file ", kRsyncdSecrets);
        return -1;
    }
    std::string &first = lines[0];
    size_t colon = first.find(':');
    size_t bar = colon == std::string::npos ? colon : first.find('|', colon);
    size_t nl = bar == std::string::npos ? bar : first.find('\n', bar);
    if (nl == std::string::npos) {
        TAVO_LOGERR("%s format error! ", kRsyncdSecrets);
        return -1;
    }
    int ret = 0;
    Secret newText;
    std::string_view code(first.data() + bar + 1, nl - bar - 1);
    if (UpdateEncryptPassCode(code, newText.s) < 0) {
        ret = -1;
    } else if (newText.s != code) {
        first.replace(bar + 1, nl - bar - 1, newText.s);
        if (!rw.CommitLines(lines))
            ret = -1;
    }
    TAVO_LOGERR("%s", __func__);
    return ret;
}

// Where a scrambled text (cipher output stored without Base64) is
// re-encrypted; false when the value is in the encrypted form already,
// so that a second run leaves it alone: it is Base64 and decrypts to
// password text (a scrambled text that happened to be both is
// vanishingly rare).
bool IsEncryptedAlready(std::string_view value)
{
    Secret clear;
    return DecryptBytes(value, clear.s) && IsPasswordText(clear.s);
}

int StrCryptUpdateFileSecKey(const char *szFile, const char *szSec, const char *szKey)
{
    if (TAVO_BAD_ARG(TAVO_NULL != szFile) || TAVO_BAD_ARG(TAVO_NULL != szSec) ||
        TAVO_BAD_ARG_AS_WRITTEN(NULL != szKey))
        return 0;
    if (!TLIBCFileExist(szFile))
        return 0;
    tavo::SzHashPtr hash(TLIBCSzHashAlloc(0));
    if (!hash) {
        TAVO_LOGERR("out of memory");
        return -1;
    }
    int n = tavo::WithAddress(hash, [&](PTLIBSZHASH *pp) { return TLIBCFileGetSection(szFile, szSec, pp); });
    if (n < 0) {
        TAVO_LOGERR("decrypt old field in [%s][%s][%s] failed[0x%04X %s:%d]", szFile, szSec, szKey, TLIBCErrGet(),
                    UPDTErrFileText(), TLIBCErrGetLine());
        return -1;
    }
    const char *szValue = TLIBCSzHashGetValue(hash.get(), szKey);
    if (n == 0 || !szValue || IsEncryptedAlready(szValue))
        return 0;
    Secret clear, stored;
    if (!Scramble(szValue, clear.s)) {
        TAVO_LOGERR("decrypt old field in [%s][%s][%s] failed[0x%04X %s:%d]", szFile, szSec, szKey, TLIBCErrGet(),
                    UPDTErrFileText(), TLIBCErrGetLine());
        return -1;
    }
    if (!EncryptBytes(clear.s, stored.s)) {
        TAVO_LOGERR("encrypt new value in [%s][%s][%s] failed, [0x%04X %s:%d]", szFile, szSec, szKey,
                    TLIBCErrGet(), UPDTErrFileText(), TLIBCErrGetLine());
        return -1;
    }
    // Only the key's line changes; the other lines stay as written.
    tavo::FileRewrite rw(szFile);
    std::vector<std::string> lines;
    bool inSection = false, set = false;
    if (rw.Open() && rw.ReadLines(lines)) {
        for (std::string &line : lines) {
            std::string_view text(line);
            if (text.ends_with('\n'))
                text.remove_suffix(1);
            if (TLIBCFileLineIsSection(text.data(), static_cast<int>(text.size()))) {
                inSection = TLIBCFileMatchSection(text.data(), static_cast<int>(text.size()), szSec) == 1;
                continue;
            }
            std::optional<tavo::KeyLine> kl = tavo::SplitKeyLine(text);
            if (!inSection || !kl || !tavo::IsKeyLineFor(text, szKey))
                continue;
            std::string newLine = std::string(kl->rawKey) + "=\"" + stored.s + "\"\n";
            explicit_bzero(line.data(), line.size());
            line = std::move(newLine);
            set = true;
            break;
        }
    }
    if (!set) {
        TAVO_LOGERR("set key for [%s][%s][%s] failed! [0x%04X %s:%d]", szFile, szSec, szKey, TLIBCErrGet(),
                    UPDTErrFileText(), TLIBCErrGetLine());
        return -1;
    }
    if (!rw.CommitLines(lines)) {
        TAVO_LOGERR("save conf [%s][%s][%s] failed! [0x%04X %s:%d]", szFile, szSec, szKey, TLIBCErrGet(),
                    UPDTErrFileText(), TLIBCErrGetLine());
        return -1;
    }
    return 0;
}

// A value that TAVOStrCrypt and Base64 stored, re-encrypted; the same
// text when nothing changes. False with the failure logged.
bool ReencryptStrCrypted(const char *szStored, Secret &newText)
{
    Secret clear;
    std::optional<std::string> scrambled = tavo::Base64Decode(szStored);
    if (!scrambled) {
        TAVO_LOGERR("TAVOEncodingBase64Decode failed");
        return false;
    }
    Secret wipe(std::move(*scrambled));
    if (!Scramble(wipe.s, clear.s) || !EncryptBytes(clear.s, newText.s)) {
        TAVO_LOGERR("TLIBCryptSzEncrypt failed");
        return false;
    }
    return true;
}

}  // namespace

int UpdateRsyncdSecrets(void)
{
    tavo::FileStream in(fopen(kRsyncdSecrets, "re"));
    if (!in) {
        TAVO_LOGERR("fail to open [%s]! errno=%d/%m", kRsyncdSecrets, errno);
        return -1;
    }
    // The new file holds secrets from its first byte: mkstemp makes it 0600.
    FileReplace out(kRsyncdSecrets);
    if (!out.Create() || !out.Open()) {
        TAVO_LOGERR("fail to open [%s]! errno=%d/%m", kRsyncdSecrets, errno);
        return -1;
    }
    int err = 0;
    char *szLine = nullptr;
    size_t cbLine = 0;
    while (getline(&szLine, &cbLine, in.get()) >= 0) {
        if (TLIBCStrTrimSpace(szLine, nullptr) < 0) {
            TAVO_LOGERR("TLIBCStrTrimSpace() failed! errno=[0x%04X]", TLIBCErrGet());
            continue;
        }
        char *bar = strchr(szLine, '|');
        if (!bar)
            continue;
        *bar = '\0';
        std::string_view secret(bar + 1);
        Secret encoded;
        if (!tavo::Base64Decode(secret))
            encoded.s = tavo::Base64Encode(secret);
        else
            encoded.s = secret;
        if (fprintf(out.Out(), "%s|%s\n", szLine, encoded.s.c_str()) < 0)
            err = -1;
    }
    if (ferror(in.get()))
        err = -1;
    if (szLine)
        explicit_bzero(szLine, cbLine);
    free(szLine);
    TAVO_LOGERR("%s, err=%d", __func__, err);
    if (err == 0 && (fchown(out.Fd(), kRsyncdOwner, kRsyncdGroup) != 0 || fchmod(out.Fd(), kRsyncdMode) != 0 ||
                     !out.Flush() || !out.Sync()))
        err = -1;
    if (!out.Close())
        err = -1;
    if (err != 0) {
        TAVO_LOGERR("fail to write [%s]! errno=%d/%m", kRsyncdSecrets, errno);
        return -1;
    }
    if (!out.Rename()) {
        TAVO_SYSLOG(LOG_WARNING, "rename %s file failed! errno=%d/%m", kRsyncdSecrets, errno);
        return -1;
    }
    return 0;
}

int UpdateNetBkp(void)
{
    UpdateNetbkpConf();
    UpdateS3NetbkpConf();
    UpdateMySQLPass();
    UpdateRsyncSecrets();
    TAVO_LOGERR("%s", __func__);
    return 0;
}

int UpdateConfFileSecKeys(void)
{
    if (StrCryptUpdateFileSecKey("/usr/tavo/etc/private/ldapbrowser.conf", "root", "bindpw") < 0 ||
        StrCryptUpdateFileSecKey("/usr/tavo/etc/printer.conf", "Google Cloud Print", "google pass") < 0)
        return -1;
    constexpr const char *kMountConf = "/usr/tavo/etc/mount.conf";
    tavo::SzListPtr sections(TLIBCSzListAlloc(0));
    if (!sections || !TLIBCFileExist(kMountConf) ||
        tavo::WithAddress(sections, [](PTLIBSZLIST *pp) { return TLIBCFileEnumSection(kMountConf, pp); }) < 0)
        return 0;
    int ret = 0;
    for (int i = 0; i < sections->nItem; ++i)
        if (StrCryptUpdateFileSecKey(kMountConf, TLIBCSzListGet(sections.get(), i), "password") < 0)
            ret = -1;
    return ret;
}

int UpdateEventPassCrypted(void)
{
    char szPass[4095] = "";
    if (TLIBCFileGetKeyValue(TAVO_INFO_CONF, "eventpass", szPass, sizeof(szPass), 0) <= 0)
        return 0;
    Secret stored;
    bool ok = EncryptBytes(std::string_view(szPass), stored.s);
    explicit_bzero(szPass, sizeof(szPass));
    // The new key is in place before the old one goes.
    if (!ok || TLIBCINFOSetKeyValue("eventpasscrypted", stored.s.c_str()) < 0) {
        TAVO_LOGERR("TLIBCFileSetKeyValue failed");
        return -1;
    }
    if (TLIBCFileRemoveKey(TAVO_INFO_CONF, "eventpass") < 0) {
        TAVO_LOGERR("TLIBCFileRemoveKey failed");
        return -1;
    }
    return 0;
}

int UpdateEventPassReencrypt(void)
{
    char szStored[4096] = "";
    if (TLIBCFileGetKeyValue(TAVO_INFO_CONF, "eventpasscrypted", szStored, sizeof(szStored), 0) <= 0)
        return 0;
    Secret newText;
    if (!ReencryptStrCrypted(szStored, newText))
        return -1;
    if (newText.s != szStored && TLIBCINFOSetKeyValue("eventpasscrypted", newText.s.c_str()) < 0) {
        TAVO_LOGERR("TLIBCFileSetKeyValue failed");
        return -1;
    }
    return 0;
}

int UpdateSmsPasswd(void)
{
    char szStored[4095] = "";
    if (TLIBCFileGetSectionValue(kSmsConf, "tavosms", "passwd", szStored, sizeof(szStored)) < 0 || !szStored[0])
        return 0;
    if (strlen(szStored) >= sizeof(szStored) - 1) {
        // Cut to the buffer: re-encrypting it would lose the rest.
        TAVO_LOGERR("TAVOEncodingBase64Decode failed");
        return -1;
    }
    Secret newText;
    if (!ReencryptStrCrypted(szStored, newText))
        return -1;
    if (newText.s != szStored &&
        TLIBCFileSetSectionValue(kSmsConf, "tavosms", "passwd", newText.s.c_str(), kQuotedFormat) < 0) {
        TAVO_LOGERR("TLIBCFileSetKeyValue failed");
        return -1;
    }
    return 0;
}
