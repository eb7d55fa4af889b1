// Package analysis: the package's and the system's version records, the
// version gate and the model check.
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "tavo/sdk.h"
#include "updater.h"

#undef TAVO_LOG_UNIT
#define TAVO_LOG_UNIT "updater"

namespace {

// Reads a key into buf; a value that is missing, empty or longer than
// the buffer allows counts as missing.
bool ReadKey(const char *szFile, const char *szKey, char *buf, int cbBuf)
{
    // The buffer is emptied first, so a caller sees an empty string whenever the read fails.
    buf[0] = '\0';
    return TLIBCFileGetKeyValue(szFile, szKey, buf, cbBuf, 0) > 0;
}

// No end pointer is checked, so non-numeric text gives 0 and trailing text is ignored: "12abc"
// gives 12.
int ToInt(const char *sz) { return static_cast<int>(strtol(sz, nullptr, 10)); }
int64_t ToInt64(const char *sz) { return strtoll(sz, nullptr, 10); }

// The package's VERSION must be a non-empty regular file its owner can read.
bool UsableVersionFile(const char *szPath)
{
    struct stat st;
    // stat follows symlinks, and st_size > 0 rejects an empty file.
    return stat(szPath, &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & S_IRUSR) && st.st_size > 0;
}

// The four version keys shared by the package's and the system's VERSION.
struct VersionTexts {
    // Each buffer size, including its terminator, caps the length ReadKey accepts: four characters
    // for major and minor, 16 for the phase and eight for the build.
    char major[5];
    char minor[5];
    char phase[17];
    char build[9];
};

// Reads the version keys in order; the index of the first missing one, or -1.
int ReadVersionKeys(const char *szFile, VersionTexts &t)
{
    struct {
        const char *key;
        char *buf;
        int cb;
    } keys[] = {
        {"majorversion", t.major, sizeof(t.major)},
        {"minorversion", t.minor, sizeof(t.minor)},
        {"buildphase", t.phase, sizeof(t.phase)},
        {"buildnumber", t.build, sizeof(t.build)},
    };
    // Stops at the first missing key, so the returned index matches the four-entry kMissing tables
    // in both callers.
    for (int i = 0; i < 4; i++)
        if (!ReadKey(szFile, keys[i].key, keys[i].buf, keys[i].cb))
            return i;
    return -1;
}

template <typename Record>
void FillVersion(Record *p, const VersionTexts &t)
{
    p->major = ToInt(t.major);
    p->minor = ToInt(t.minor);
    p->buildphase = ToInt(t.phase);
    p->buildnumber = ToInt(t.build);
    // For example, 4.2 gives 402. minor % 100 means 3.115 gives 315.
    p->versioncode = p->major * 100 + p->minor % 100;
}

}  // namespace

// Reads szDir/VERSION into pPatch, which is zeroed first. The checks run in order: file, unique,
// version keys, then the two sizes. A missing unique sets *pErr to 9; every other failure sets 7.
// Each failure returns -1.
int UPDTGetPatchVersion(const char *szDir, UPDT_PATCH_VERSION *pPatch, int *pErr)
{
    static const char *const kMissing[] = {
        "Fail to read new major version", "Fail to read new minor version",
        "Fail to read new build phase", "Fail to read new build number",
    };
    char szPath[512];
    snprintf(szPath, sizeof(szPath), "%s/VERSION", szDir);
    memset(pPatch, 0, sizeof(*pPatch));
    if (!UsableVersionFile(szPath)) {
        TAVO_LOGERR("the file [%s]", szPath);
        *pErr = 7;
        return -1;
    }
    // Reads at most 32 characters plus the terminator, the length UPDTCheckUnique compares.
    if (!ReadKey(szPath, "unique", pPatch->unique, 33)) {
        *pErr = 9;
        return -1;
    }
    VersionTexts t;
    char szExtract[128], szPackage[128];
    int missing = ReadVersionKeys(szPath, t);
    if (missing >= 0) {
        TAVO_LOGERR("%s", kMissing[missing]);
        *pErr = 7;
        return -1;
    }
    if (!ReadKey(szPath, "extractsize", szExtract, sizeof(szExtract))) {
        TAVO_LOGERR("Fail to get patch size");
        *pErr = 7;
        return -1;
    }
    if (!ReadKey(szPath, "packageextractsize", szPackage, sizeof(szPackage))) {
        TAVO_LOGERR("Fail to get package size");
        *pErr = 7;
        return -1;
    }
    FillVersion(pPatch, t);
    pPatch->extractsize = ToInt64(szExtract);
    pPatch->packageextractsize = ToInt64(szPackage);
    // A versioncode of 99 or less means major 0. A build number of 0 also results from non-numeric
    // text.
    if (pPatch->buildnumber == 0 || pPatch->versioncode <= 99) {
        TAVO_LOGERR("bad buildnumber or version of patch in [%s]: %s, %s, %s", szPath, t.build,
                    t.major, t.minor);
        *pErr = 7;
        return -1;
    }
    return 0;
}

// szRoot is "/" for the running system or the folder the disk is mounted on.
int UPDTGetSysVersion(const char *szRoot, UPDT_SYS_VERSION *pSys, int *pErr)
{
    static const char *const kMissing[] = {"major version", "minor version", "buildphase",
                                           "buildnumber"};
    char szInfo[128], szVersion[128];
    snprintf(szInfo, sizeof(szInfo), "%s/%s", szRoot, TAVO_INFO_CONF_DEFAULT);
    // The identifier comes from the info file and the version keys from etc.defaults/VERSION under
    // the same root. Their failures set *pErr to 8 and 6.
    snprintf(szVersion, sizeof(szVersion), "%s/%s", szRoot, "/etc.defaults/VERSION");
    memset(pSys, 0, sizeof(*pSys));
    if (!ReadKey(szInfo, "unique", pSys->unique, 33)) {
        TAVO_LOGERR("fail to read company in %s", szInfo);
        *pErr = 8;
        return -1;
    }
    VersionTexts t;
    int missing = ReadVersionKeys(szVersion, t);
    if (missing >= 0) {
        TAVO_LOGERR("fail to read %s in %s", kMissing[missing], szVersion);
        *pErr = 6;
        return -1;
    }
    FillVersion(pSys, t);
    if (pSys->buildnumber == 0 || pSys->versioncode <= 99) {
        TAVO_LOGERR("bad buildnumber or version of system in [%s]: %s, %s, %s", szRoot, t.build,
                    t.major, t.minor);
        *pErr = 6;
        return -1;
    }
    return 0;
}

// Both majors must be above 1. A non-net install also needs a system versioncode of at least 400;
// 200 or less picks the first message, so 300 gets the second. On success, one line is added to
// the upgrade log.
int UPDTCheckVersion(const UPDT_SYS_VERSION *pSys, const UPDT_PATCH_VERSION *pPatch,
                     int isNetInstall, int fSameBuild, int *pErr)
{
    if (pSys->major <= 1 || pPatch->major <= 1) {
        TAVO_LOGERR("orgMajorVersion=%d, patch version: %d", pSys->major, pPatch->major);
        *pErr = 13;
        return -1;
    }
    if (!isNetInstall && pSys->versioncode < 400) {
        TAVO_LOGERR("orgNXMVersion=%d", pSys->versioncode);
        UPDTMessageSet(pSys->versioncode <= 200 ? "Please upgrade to NXM 2.2 first."
                                                : "Please upgrade to NXM 4.0 first.");
        *pErr = 20;
        return -1;
    }
    // With fSameBuild an equal build passes. Otherwise the package's build must be strictly
    // higher: system 120 against package 120 fails with 10.
    bool newer = fSameBuild ? pPatch->buildnumber >= pSys->buildnumber
                            : pPatch->buildnumber > pSys->buildnumber;
    TAVO_LOGERR("orgBuildNumber = %d, newBuildNumber=%d", pSys->buildnumber, pPatch->buildnumber);
    if (!newer) {
        *pErr = 10;
        return -1;
    }
    char szLine[128];
    snprintf(szLine, sizeof(szLine), "Upgrade from version %d.%d.%d.%d to version %d.%d.%d.%d",
             pSys->major, pSys->minor, pSys->buildphase, pSys->buildnumber, pPatch->major,
             pPatch->minor, pPatch->buildphase, pPatch->buildnumber);
    UPDTLogAppend(szLine);
    return 0;
}

// The model identifiers must agree in their first 32 characters, ignoring case.
int UPDTCheckUnique(const char *szSysUnique, const char *szPatchUnique)
{
    // Comparison stops at 32 characters or at the first NUL, so identifiers shorter than 32 match
    // only when they are equal ignoring case.
    if (strncasecmp(szSysUnique, szPatchUnique, 32) == 0)
        return 0;
    TAVO_LOGERR("Org Unique = [%s], New Unique=[%s]", szSysUnique, szPatchUnique);
    return -1;
}

namespace {

// The analysis steps in order; the first failure decides.
int AnalyzeSteps(int isNetInstall, UPDT_PATCH_VERSION *pPatch)
{
    // sys is reused later for the system on the disk.
    UPDT_SYS_VERSION sys;
    int err = 0;
    if (UPDTGetPatchVersion(gszUpdateDir, pPatch, &err) < 0)
        return err;
    if (UPDTCheckSysPartition(pPatch) < 0)
        return 16;
    if (UPDTGetSysVersion("/", &sys, &err) < 0)
        return err;
    if (UPDTCheckVersion(&sys, pPatch, isNetInstall, 0, &err) < 0)
        return err;
    if (UPDTCheckUnique(sys.unique, pPatch->unique) < 0)
        return 12;
    if (CheckPackageSize(pPatch) < 0)
        return 16;
    // Installs that are not from the network end here, and nothing is mounted.
    if (!isNetInstall)
        return 0;
    // Running from the flash ramdisk: the system on the disk is checked
    // too, unless nothing is installed there.
    if (UPDTMountRoot(UPDT_SYS_DISK, UPDT_ROOT_MOUNT) != 0) {
        TAVO_LOGERR("fail to mount root partition at %s", UPDT_ROOT_MOUNT);
        return 5;
    }
    // When the disk system's version cannot be read, nothing counts as installed and the result is
    // 0.
    int ignored = 0;
    if (UPDTGetSysVersion(UPDT_ROOT_MOUNT, &sys, &ignored) < 0)
        return 0;
    // err is still 0 from the earlier successful steps and changes only when this check fails. An
    // equal build passes here.
    UPDTCheckVersion(&sys, pPatch, 1, 1, &err);
    return err;
}

}  // namespace

// The unmount runs after every outcome, including early failures and non-net installs where
// nothing was mounted.
int UPDTAnalyze(int isNetInstall, UPDT_PATCH_VERSION *pPatch)
{
    int err = AnalyzeSteps(isNetInstall, pPatch);
    UPDTUmountRoot(UPDT_ROOT_MOUNT);
    return err;
}
