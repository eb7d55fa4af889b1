// Database, media and package steps of the configuration migration: the
// dump of the application databases, the media database, the move of the
// database folder onto a data volume, the photo service's queues and
// folders, add-on package files and the old mail configuration.
//
// Volume paths and database names go into argument vectors, never into a
// shell's command line, and output goes into files the program opens.
#include <glob.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "core/internal/file_copy.h"
#include "core/internal/file_rewrite.h"
#include "core/internal/sz_container.h"
#include "core/internal/unique_handles.h"
#include "migration/err_text.h"
#include "migration/steps.h"
#include "tavo/sdk.h"
#include "updater.h"

#undef TAVO_LOG_UNIT
#define TAVO_LOG_UNIT "updater_lib"

namespace {

constexpr const char *kPgsqlScript = "/usr/tavo/etc/rc.d/S20pgsql.sh";
constexpr const char *kPgDump = "/usr/tavo/pgsql/bin/pg_dump";
constexpr const char *kIndexer = "/usr/tavo/bin/tavoindex";
constexpr const char *kSpaceTool = "/usr/tavo/bin/spacetool";
constexpr const char *kSysPgsql = "/var/database/pgsql";
constexpr const char *kPgsqlBkp = "/.pgsql_bkp";
constexpr const char *kPhotoLink = "/var/services/photo";
constexpr uid_t kAdminUid = 1024;
constexpr gid_t kUsersGid = 100;
constexpr const char *kDumpedDatabases[] = {"photo", "download", "surveillance", "roundcubemail"};

// The mount points under "/volume", first mounted first; false (logged)
// when they cannot be listed.
bool VolumePaths(std::vector<std::string> &paths)
{
    tavo::SzListPtr list(TLIBCSzListAlloc(1024));
    TAVO_FS_PATH_FILTER filter{"/volume", 0};
    if (!list || tavo::WithAddress(list, [&](PTLIBSZLIST *pp) { return TAVOFSPathEnum(&filter, pp); }) < 0) {
        TAVO_LOGERR("Failed to enumerate file system path, errno=%d \n", errno);
        return false;
    }
    for (int i = 0; i < list->nItem; ++i)
        paths.emplace_back(TLIBCSzListGet(list.get(), i));
    return true;
}

// Runs the database start script with "start" or "stop".
bool PgsqlScript(const char *szAction)
{
    return TLIBCProcExec(kPgsqlScript, szAction, nullptr) == 0;
}

void RunIndexer(void)
{
    const char *const argv[] = {kIndexer, "-R", "all", nullptr};
    UPDTRunProgram(argv);
}

// One database dumped into dir/<name>.sql: written under a temporary name
// and put in place only when pg_dump succeeded, so that a failed dump
// leaves no file a restore would take for the database.
bool DumpDatabase(const char *szDb, const std::string &dir)
{
    std::string path = dir + "/" + szDb + ".sql";
    std::string tmp = path + ".XXXXXX";
    tavo::UniqueFd fd(mkstemp(tmp.data()));
    if (!fd) {
        TAVO_LOGERR("Failed to create %s, errno=%m", path.c_str());
        return false;
    }
    const char *const argv[] = {kPgDump, "-C", "-o", "-U", "admin", szDb, nullptr};
    int status = UPDTRunProgramToFd(argv, fd.Get());
    bool ok = status == 0 && fchmod(fd.Get(), 0644) == 0 && fsync(fd.Get()) == 0 && close(fd.Release()) == 0 &&
              rename(tmp.c_str(), path.c_str()) == 0;
    if (!ok) {
        TAVO_LOGERR("Failed to dump database %s into %s, ret=%d", szDb, path.c_str(), status);
        unlink(tmp.c_str());
    }
    return ok;
}

// Dumps the application databases onto the first volume before a
// database upgrade. 0, or -1 when a dump failed.
int UPDTBackupPgSqlDB(void)
{
    std::vector<std::string> volumes;
    if (!VolumePaths(volumes))
        return -1;
    if (volumes.empty())
        return 0;
    std::string dir = volumes[0] + "/.@pgsql_upgrade";
    if (TLIBCFileCheckDir(dir.c_str()) != 1 && mkdir(dir.c_str(), 0755) != 0) {
        TAVO_LOGERR("Failed to create %s, errno=%m", dir.c_str());
        return -1;
    }
    int ret = 0;
    for (const char *szDb : kDumpedDatabases)
        if (!DumpDatabase(szDb, dir))
            ret = -1;
    RunIndexer();
    return ret;
}

int UPDTDropMediaDB(void)
{
    int ret = TLIBCProcExec("/bin/su", "-l", "admin", "-c", "/usr/tavo/pgsql/bin/dropdb mediaserver", nullptr);
    RunIndexer();
    return ret == 0 ? 0 : -1;
}

// A step between the database's start and stop; the database is stopped
// again also when it did not start.
int WithDatabaseStarted(int (*work)(void))
{
    int err = 0;
    if (!PgsqlScript("start")) {
        TAVO_LOGERR("failed to start postgre database.");
        err = -1;
    }
    if (work() < 0)
        err = -1;
    if (!PgsqlScript("stop")) {
        TAVO_LOGERR("failed to stop postgre database.");
        err = -1;
    }
    return err;
}

// The first line of szPath without its line end, in cbMax bytes.
bool UPDTReadFirstLine(const char *szPath, std::string &line, size_t cbMax)
{
    tavo::FileStream fp(fopen(szPath, "re"));
    if (!fp) {
        TAVO_LOGERR("failed to read uuid from %s, errno=%m", szPath);
        return false;
    }
    std::vector<char> buf(cbMax);
    if (!fgets(buf.data(), static_cast<int>(buf.size()), fp.get())) {
        TAVO_LOGERR("failed to read %s, errno=%m", szPath);
        return false;
    }
    line = buf.data();
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
        line.pop_back();
    return true;
}

// A space identifier as the space tool names spaces: letters, digits and
// "-", "_", ":", "." only. Anything else in the marker file is refused.
bool IsSpaceId(std::string_view id)
{
    if (id.empty())
        return false;
    for (unsigned char c : id)
        if (!isalnum(c) && c != '-' && c != '_' && c != ':' && c != '.')
            return false;
    return true;
}

// The volume path of a space from the space tool, checked to be one.
bool UPDTGetVolPath(const std::string &spaceId, std::string &volume)
{
    const char *const argv[] = {kSpaceTool, "--get-volpath", spaceId.c_str(), nullptr};
    char szOut[256] = "";
    int status = UPDTRunProgramOutput(argv, szOut, sizeof(szOut));
    if (status < 0) {
        TAVO_LOGERR("failed to popen(%s --get-volpath %s), errno=%m", kSpaceTool, spaceId.c_str());
        return false;
    }
    volume.assign(szOut, strcspn(szOut, "\r\n"));
    TAVO_VOLUME vol{};
    if (status != 0 || TAVOVolumePathParse(volume.c_str(), &vol) != 1) {
        TAVO_LOGERR("failed to read volume from %s --get-volpath %s, errno=%m", kSpaceTool, spaceId.c_str());
        return false;
    }
    return true;
}

int RenamePgSQL(void)
{
    int err = -1;
    std::string spaceId, volume;
    if (!UPDTReadFirstLine(kPgsqlBkp, spaceId, 512)) {
        // logged
    } else if (!IsSpaceId(spaceId)) {
        TAVO_LOGERR("failed to read uuid from %s: not a space identifier", kPgsqlBkp);
    } else if (UPDTGetVolPath(spaceId, volume)) {
        std::string old = volume + "/@pgsql";
        std::string dbDir = volume + "/@database";
        std::string target = dbDir + "/pgsql";
        if (TLIBCFileCheckDir(old.c_str()) != 1) {
            TAVO_LOGERR("Skip restore pgSQL, because not found [%s]", old.c_str());
            err = TAVOServiceLinkSet(TAVO_SERVICE_PGSQL, target.c_str()) == 0 ? 0 : -1;
        } else {
            TAVO_LOGERR("Restore pgsql database...");
            if (mkdir(dbDir.c_str(), 0777) != 0 && errno != EEXIST)
                TAVO_LOGERR("Failed to prepare dir = %s, errno=%m", dbDir.c_str());
            if (rename(old.c_str(), target.c_str()) != 0)
                TAVO_LOGERR("Can not restore pgSQL, failed to rename [%s] to [%s], errno=%m ", old.c_str(),
                            target.c_str());
            else
                err = TAVOServiceLinkSet(TAVO_SERVICE_PGSQL, target.c_str()) == 0 ? 0 : -1;
        }
        if (err == 0)
            unlink(kPgsqlBkp);
    }
    TAVO_LOGERR("%s, err=%d", __func__, err);
    return err;
}

// A volume with room for the database folder: 0 with its path in volume
// (empty when none is needed or every volume is external), -1, or the
// megabytes missing on the internal volumes.
int UPDTFindVoltoMovePGSQL(std::string &volume)
{
    volume.clear();
    int ret = 0;
    TAVOSERVICESETTING setting;
    if (TAVOServiceSettingGet(TAVO_SERVICE_PGSQL, &setting) >= 0 && setting.szLinkTarget[0] &&
        strcmp(setting.szLinkTarget, kSysPgsql) != 0) {
        TAVO_LOGERR("pgsql has already on data volume");
    } else if (TLIBCFileCheckDir(kSysPgsql) != 1) {
        TAVO_LOGERR("not found /var/database/pgsql: errno=%m");
    } else {
        std::vector<std::string> volumes;
        if (!VolumePaths(volumes))
            return -1;
        uint64_t dbSize = TAVOFSGetFullDirSize(kSysPgsql);
        int external = 0;
        for (const std::string &v : volumes) {
            TAVO_VOLUME vol{};
            if (TAVOVolumePathParse(v.c_str(), &vol) != 1 || vol.kind != TAVO_VOLUME_INTERNAL) {
                external++;
            } else if (TAVOFSGetFSAvailSize(v.c_str()) > dbSize) {
                volume = v;
                break;
            }
        }
        if (external != static_cast<int>(volumes.size())) {
            TAVO_LOGERR("[%s] Find [%d] internal volume, external volume count= [%d]", __func__,
                        static_cast<int>(volumes.size()), external);
            if (volume.empty())
                ret = static_cast<int>(dbSize / 1048576 + 1);
        }
    }
    TAVO_LOGERR("%s, err=%d", __func__, ret);
    return ret;
}

// Copies the database folder onto the volume and points the service at
// the copy; the folder on the system partition stays. 0, or -1.
int UPDTMovePgSQL(const std::string &volume)
{
    if (volume.empty() || volume[0] != '/')
        return -1;
    std::string dbDir = volume + "/@database";
    // Kept when it exists: it may hold other services' databases.
    if (TAVOShareSetDestFolder(dbDir.c_str(), 1, 0755) < 0) {
        TAVO_LOGERR("[%X] Failed to prepare dir = %s", TLIBCErrGet(), dbDir.c_str());
        return -1;
    }
    if (chown(dbDir.c_str(), kAdminUid, kUsersGid) != 0) {
        TAVO_LOGERR("Failed to chown to admin : %s , errno=%s", dbDir.c_str(), strerror(errno));
        return -1;
    }
    std::string target = dbDir + "/pgsql";
    if (TAVOFileCopy(kSysPgsql, target.c_str()) < 0) {
        TAVO_LOGERR("Failed to move pgsql to %s", target.c_str());
        return -1;
    }
    return TAVOServiceLinkSet(TAVO_SERVICE_PGSQL, target.c_str()) == 0 ? 0 : -1;
}

// Writes "R:<folder>\n" as the whole queue file.
bool WriteQueue(const char *szQueue, const std::string &folder)
{
    TAVO_LOGERR("Ready write [%s]", szQueue);
    tavo::FileRewrite rw(szQueue);
    return (rw.Open() || rw.Missing()) && rw.CommitLines({"R:" + folder + "\n"});
}

}  // namespace

int UpdateBackupPgSqlDB(void)
{
    int err = WithDatabaseStarted(UPDTBackupPgSqlDB);
    TAVO_LOGERR("%s, err: %d", __func__, err);
    return err;
}

int UpdateDropMediaDB(void)
{
    int err = WithDatabaseStarted(UPDTDropMediaDB);
    TAVO_LOGERR("%s, err: %d", __func__, err);
    return err;
}

int UpdateMovePgSQL(void)
{
    int err = 0;
    std::string volume;
    if (!TLIBCConfSupportRaid()) {
        if (TAVOServiceLinkSet(TAVO_SERVICE_PGSQL, "/volume1/@database/pgsql") < 0 ||
            TLIBCINFOSetKeyValue("runpgsql", "yes") < 0)
            err = -1;
    } else if (access(kPgsqlBkp, F_OK) == 0 && RenamePgSQL() == 0) {
        // restored from the volume
    } else if (TLIBCFileCheckDir(kSysPgsql) != 1) {
        // nothing to move
    } else {
        int ret = UPDTFindVoltoMovePGSQL(volume);
        if (ret > 0)
            TAVO_LOGERR("Insufficient volume space for backing up pgsql. Please make [%d] MB free space and try again.",
                        ret);
        if (ret == 0 && !volume.empty()) {
            if (UPDTMovePgSQL(volume) < 0 || TLIBCINFOSetKeyValue("runpgsql", "yes") < 0)
                err = -1;
        } else {
            TAVO_LOGERR("Not found volume for pgsql: ret=%d", ret);
            err = -1;
        }
    }
    TAVO_LOGERR("%s, err=%d", __func__, err);
    return err;
}

int UpdateGenerateNewThumbnails(void)
{
    char szPhoto[1024] = "";
    ssize_t n = readlink(kPhotoLink, szPhoto, sizeof(szPhoto) - 1);
    if (n < 0) {
        if (errno == ENOENT) {
            TAVO_LOGERR("Not found /var/services/photo, skip Generate New Thumbnails");
            return 0;
        }
        TAVO_LOGERR("Fail to readlink, err=%m");
        return -1;
    }
    szPhoto[n] = '\0';
    int err = 0;
    for (const char *szQueue : {"/var/spool/thumb_create.queue", "/var/spool/flv_create.queue"})
        if (!WriteQueue(szQueue, szPhoto))
            err = -1;
    TAVO_LOGERR("%s, err: %d", __func__, err);
    return err;
}

int UpdatePhotoEadirPrivilege(void)
{
    const char *const argv[] = {"/usr/bin/find", "/var/services/photo/", "-type", "d", "-name", "@eaDir",
                                "-exec", "/bin/chmod", "-R", "777", "{}", ";", nullptr};
    if (UPDTRunProgram(argv) != 0)
        return -1;
    TAVO_LOGERR("%s", __func__);
    return 0;
}

int UpdateSqueezeCenter(void)
{
    struct {
        const char *szFile;
        const char *szSystem;
        const char *szName;
    } files[] = {
        {"/var/packages/SqueezeCenter/target/MySQL/errmsg.sys", "/usr/tavo/mysql/share/mysql/english/errmsg.sys",
         "errmsg.sys"},
        {"/var/packages/SqueezeCenter/target/MySQL/errmsg.txt", "/usr/tavo/mysql/share/mysql/errmsg.txt",
         "errmsg.txt"},
    };
    int err = 0;
    for (const auto &f : files) {
        char szTarget[16];
        if (readlink(f.szFile, szTarget, sizeof(szTarget)) >= 0 || errno != EINVAL)
            continue;  // a link already, or no file
        if (unlink(f.szFile) != 0) {
            TAVO_LOGERR("Failed to remove %s in Squeeze Center.", f.szName);
            err = -1;
            continue;
        }
        if (symlink(f.szSystem, f.szFile) != 0) {
            TAVO_LOGERR("Failed to link %s in Squeeze Center from system.", f.szName);
            err = -1;
        }
    }
    TAVO_LOGERR("%s, err: %d", __func__, err);
    return err;
}

int UpgradeEA(void)
{
    const char *const argv[] = {"/bin/touch", "/var/spool/tavoeaupgrade.init", nullptr};
    UPDTExecute("/bin/touch /var/spool/tavoeaupgrade.init", argv);
    TAVO_LOGERR("%s, err = 0", __func__);
    return 0;
}

int UpdatePackageStartScripts(void)
{
    glob_t g{};
    if (glob("/usr/local/etc/rc.d/*.sh", 0, nullptr, &g) != 0) {
        globfree(&g);
        return -1;
    }
    for (size_t i = 0; i < g.gl_pathc; ++i) {
        std::string_view script(g.gl_pathv[i]);
        std::string_view base = script.substr(script.rfind('/') + 1);
        std::string package = "/var/packages/" + std::string(base.substr(0, base.size() - 3));
        if (TLIBCFileCheckDir(package.c_str()) == 1)
            unlink(g.gl_pathv[i]);
    }
    globfree(&g);
    return 0;
}

int UpdateBackupPostvaneOldConf(void)
{
    constexpr const char *kOldConf = "/usr/tavo/etc/packages/Postvane/OldConf/";
    if (!tavo::MakeDirs(kOldConf, 0755))
        TAVO_LOGERR("backup aliases failed.");
    struct {
        const char *szFile;
        const char *szName;
    } files[] = {
        {"/usr/tavo/letterbay/etc/aliases", "aliases"},
        {"/usr/tavo/letterbay/etc/main.cf", "main.cf"},
        {"/usr/tavo/letterbay/etc/master.cf", "master.cf"},
        {"/usr/tavo/letterbay/etc/dovecot.conf", "dovecot.conf"},
    };
    for (const auto &f : files)
        if (TLIBCProcExec("/bin/cp", f.szFile, kOldConf, nullptr) != 0)
            TAVO_LOGERR("backup %s failed.", f.szName);
    return 0;
}
