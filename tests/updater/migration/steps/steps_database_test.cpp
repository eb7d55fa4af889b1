// The database, media and package steps through the real program. The
// database start script is a stand-in that runs Debian's PostgreSQL server
// on the service's folder with a private socket folder, so the dumps the
// steps write are real, and psql restores them into a fresh server. The
// appliance's own tools without a Debian equivalent (the media indexer,
// the space tool) are stand-ins that record their arguments.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "migration_run_fixture.h"

namespace {

using tavo::harness::Result;
using tavo::harness::VolumeOptions;

// The server's programs and an identity it accepts (it refuses root).
constexpr const char *kShellHead =
    "PG=$(ls -d /usr/lib/postgresql/*/bin | tail -n 1)\n"
    "AS_ADMIN=\"setpriv --reuid=1024 --regid=100 --clear-groups\"\n";

// Chooses /var/services/pgsql when that path is a directory or leads to one, and otherwise
// /var/database/pgsql. It logs "<action> <folder>" to /tmp/pgsql.calls so the test can see which
// cluster each start and stop reached. The server runs as uid 1024 and listens only on sockets in
// /tmp/pgsql, with no TCP address. Any action other than start or stop falls through to exit 1.
constexpr const char *kStartScript =
    "#!/bin/sh\n"
    "# Stand-in for the appliance's database start script: Debian's server on\n"
    "# the service's folder, reachable only through a private socket folder.\n"
    "PG=$(ls -d /usr/lib/postgresql/*/bin | tail -n 1)\n"
    "DATA=/var/database/pgsql\n"
    "[ -d /var/services/pgsql/ ] && DATA=/var/services/pgsql\n"
    "echo \"$1 $DATA\" >> /tmp/pgsql.calls\n"
    "mkdir -p /tmp/pgsql && chown 1024:100 /tmp/pgsql\n"
    "case \"$1\" in\n"
    "start) exec setpriv --reuid=1024 --regid=100 --clear-groups $PG/pg_ctl -D \"$DATA\" -w -s \\\n"
    "         -l /tmp/pgsql/log -o \"-k /tmp/pgsql -c listen_addresses= -c fsync=off\" start ;;\n"
    "stop) exec setpriv --reuid=1024 --regid=100 --clear-groups $PG/pg_ctl -D \"$DATA\" -w -s -m fast stop ;;\n"
    "esac\n"
    "exit 1\n";

// The appliance's client tools: Debian's, over the private socket. -o
// (object ids) is an option of the appliance's older pg_dump only.
constexpr const char *kPgDump =
    "#!/bin/sh\n"
    "PG=$(ls -d /usr/lib/postgresql/*/bin | tail -n 1)\n"
    "for a; do shift; [ \"$a\" = -o ] || set -- \"$@\" \"$a\"; done\n"
    "exec $PG/pg_dump -h /tmp/pgsql \"$@\"\n";
// Logs the calling user's name and the arguments before dropping, so "admin mediaserver" shows
// which database went and that it was dropped as uid 1024 rather than as root.
constexpr const char *kDropDb =
    "#!/bin/sh\n"
    "PG=$(ls -d /usr/lib/postgresql/*/bin | tail -n 1)\n"
    "echo \"$(id -un) $*\" >> /tmp/dropdb.calls\n"
    "exec $PG/dropdb -h /tmp/pgsql \"$@\"\n";

// Records its arguments, one call a line.
std::string Recorder(const std::string &calls)
{
    // The script is only this echo, so it prints nothing to stdout and exits with echo's status.
    // The calls path goes into the shell text unquoted, so it must not contain spaces or shell
    // characters.
    return "#!/bin/sh\necho \"$*\" >> " + calls + "\n";
}

// MakeDatabases creates all five of these. RestoredRows reads back only the first four, since
// mediaserver is dropped rather than dumped.
const char *const kDatabases[] = {"photo", "download", "surveillance", "roundcubemail", "mediaserver"};

// The fixture gives each test a sandboxed system with an admin account, recording tools and the
// key reader. The database tests also use a real cluster built by MakeDatabases.
class DatabaseSteps : public tavo::test::MigrationRunTest {
protected:
    void SetUp() override
    {
        // The base fixture may mark the test as skipped; in that case nothing is written to the
        // host paths.
        tavo::test::MigrationRunTest::SetUp();
        if (IsSkipped())
            return;
        // The local account files let uid 1024 resolve to admin and gid 100 to users. Without
        // them, `id -un` in the dropdb script would not print admin. nsswitch is limited to files
        // so these entries are the only source.
        WriteFile("/etc/nsswitch.conf", "passwd: files\ngroup: files\nshadow: files\n");
        WriteFile("/etc/passwd", "root:x:0:0:root:/root:/bin/sh\nadmin:x:1024:100:admin:/:/bin/sh\n");
        WriteFile("/etc/group", "root:x:0:\nusers:x:100:\n");
        WriteFile("/etc/shadow", "root:*:19000:0:99999:7:::\nadmin:*:19000:0:99999:7:::\n", 0640);
        // tavoindex only records its arguments; the first test expects four "-R all" calls in
        // total.
        WriteFile("/usr/tavo/bin/tavoindex", Recorder("/tmp/tavoindex.calls"), 0755);
        // After recording its arguments, spacetool prints /tmp/spacetool.volpath as its answer. A
        // test sets the volume path it reports by writing that file, for example "/volume1\n".
        WriteFile("/usr/tavo/bin/spacetool", Recorder("/tmp/spacetool.calls") + "cat /tmp/spacetool.volpath\n",
                  0755);
        // The support switch is read through the appliance's key reader.
        std::filesystem::create_directories(HostPath("/usr/bin"));
        // The key reader is the built program from the build tree, copied in so that steps reading
        // supportraid find a real implementation.
        std::filesystem::copy_file(std::filesystem::path(TAVO_BIN_DIR) / "get_key_value",
                                   HostPath("/usr/bin") / "get_key_value");
    }

    void SupportRaid(bool on)
    {
        // This rewrites the whole defaults file, so supportraid is the only key it holds, e.g.
        // supportraid="yes".
        WriteFile("/etc.defaults/tavoinfo.conf", std::string("supportraid=\"") + (on ? "yes" : "no") + "\"\n");
    }

    // A cluster in the system's database folder holding every database the
    // steps name, each with one table of one row.
    void MakeDatabases()
    {
        // The start script and both client tools must be in place before initdb. The migration
        // later calls these same paths.
        WriteFile("/usr/tavo/etc/rc.d/S20pgsql.sh", kStartScript, 0755);
        WriteFile("/usr/tavo/pgsql/bin/pg_dump", kPgDump, 0755);
        WriteFile("/usr/tavo/pgsql/bin/dropdb", kDropDb, 0755);
        // PostgreSQL refuses a data folder with wider permissions than owner-only. initdb runs as
        // uid 1024, so the folder must be owned by 1024:100.
        MakeDir("/var/database/pgsql", 0700, 1024, 100);
        // initdb -N skips syncing, and trust authentication lets psql connect as admin with no
        // password. set -e stops the script at the first failing command.
        std::string script = std::string("set -e\n") + kShellHead +
                             "$AS_ADMIN $PG/initdb -N -D /var/database/pgsql -U admin -A trust --no-locale -E UTF8 "
                             ">/dev/null\n"
                             "/usr/tavo/etc/rc.d/S20pgsql.sh start\n"
                             "for db in";
        // This appends the names with spaces, giving "for db in photo download surveillance
        // roundcubemail mediaserver; do".
        for (const char *db : kDatabases)
            script += std::string(" ") + db;
        // Each database gets table t with the single row 'in <name>', which RestoredRows and
        // ServiceQuery read back. The server is stopped and the call log removed, so
        // /tmp/pgsql.calls holds only the migration's starts and stops.
        script += "; do\n"
                  "  psql -h /tmp/pgsql -U admin -d postgres -qc \"CREATE DATABASE $db\"\n"
                  "  psql -h /tmp/pgsql -U admin -d $db -qc \"CREATE TABLE t (v text); INSERT INTO t VALUES "
                  "('in $db')\"\n"
                  "done\n"
                  "/usr/tavo/etc/rc.d/S20pgsql.sh stop\n"
                  "rm /tmp/pgsql.calls\n";
        // A failing ASSERT here returns from this helper only; the calling test keeps running.
        Result r = Run({"sh", "-c", script});
        ASSERT_EQ(r.status, 0) << r.out << r.err;
    }

    // What the dumps give back in a fresh server: each database's row.
    std::string RestoredRows()
    {
        // The dumps go into a second cluster in /tmp/fresh with its own socket folder, so it
        // cannot meet the service's server. Each file is run against the postgres database, so a
        // dump has to create its own database. ON_ERROR_STOP turns any failed statement into a
        // nonzero status. -tAc prints bare values, one line per database in loop order.
        std::string script = std::string("set -e\n") + kShellHead +
                             "mkdir -p /tmp/fresh /tmp/freshsock && chown 1024:100 /tmp/fresh /tmp/freshsock\n"
                             "$AS_ADMIN $PG/initdb -N -D /tmp/fresh -U admin -A trust --no-locale -E UTF8 >/dev/null\n"
                             "$AS_ADMIN $PG/pg_ctl -D /tmp/fresh -w -s -l /tmp/freshsock/log "
                             "-o \"-k /tmp/freshsock -c listen_addresses= -c fsync=off\" start\n"
                             "for db in photo download surveillance roundcubemail; do\n"
                             "  psql -h /tmp/freshsock -U admin -d postgres -q -v ON_ERROR_STOP=1 "
                             "-f /volume1/.@pgsql_upgrade/$db.sql >/dev/null\n"
                             "  psql -h /tmp/freshsock -U admin -d $db -tAc 'SELECT v FROM t'\n"
                             "done\n"
                             "$AS_ADMIN $PG/pg_ctl -D /tmp/fresh -w -s -m fast stop\n"
                             "rm -rf /tmp/fresh /tmp/freshsock\n";
        Result r = Run({"sh", "-c", script});
        // This is an EXPECT, not an ASSERT, so the output is returned even on failure and the
        // caller's comparison shows what came back.
        EXPECT_EQ(r.status, 0) << r.err;
        return r.out;
    }

    // Rows and databases of the cluster the service's link leads to.
    std::string ServiceQuery(const std::string &db, const std::string &sql)
    {
        // Because the start script prefers /var/services/pgsql, this query reaches whatever
        // cluster the service link points to. psql's status is saved, the server is stopped in
        // every case, and the script exits with that saved status. The SQL sits inside double
        // quotes, so it may use single quotes but not double quotes.
        Result r = Run({"sh", "-c",
                        "/usr/tavo/etc/rc.d/S20pgsql.sh start && psql -h /tmp/pgsql -U admin -d " + db +
                            " -tAc \"" + sql + "\"; s=$?; /usr/tavo/etc/rc.d/S20pgsql.sh stop; exit $s"});
        EXPECT_EQ(r.status, 0) << r.err;
        return r.out;
    }
};

// An old system: the media database goes, four databases are dumped onto
// the first volume, and the database folder moves onto it.
TEST_F(DatabaseSteps, DumpDropAndMoveOfARealDatabase)
{
    SupportRaid(true);
    // 512ull << 20 is 536870912 bytes, a 512 MiB tmpfs presented as /dev/md2.
    Box().AddVolume("/volume1", {.kind = VolumeOptions::Kind::Tmpfs, .sizeBytes = 512ull << 20, .device = "/dev/md2"});
    MakeDatabases();
    // The migration runs from build 882 twice. The result holds the syslog of the runs.
    Result r = MigrateTwice("882", {"/var/services/pgsql", "/volume1/@database", "/var/database/pgsql"});
    // On a miss, the message lists every step line, so the actual wording can be compared.
    for (const char *line : {"UpdateDropMediaDB, err: 0", "UpdateBackupPgSqlDB, err: 0", "UpdateMovePgSQL, err=0"})
        EXPECT_TRUE(HasStepLine(r, line)) << line << "\n" << testing::PrintToString(StepLines(r.syslog));
    // One dropdb call per run, each made as admin.
    EXPECT_EQ(ReadFile("/tmp/dropdb.calls"), "admin mediaserver\nadmin mediaserver\n");
    EXPECT_EQ(ReadFile("/tmp/tavoindex.calls"), "-R all\n-R all\n-R all\n-R all\n");
    // State prints "-> target" for a link, "dir <mode> <uid>:<gid>\n" for a folder, and "file
    // <mode> <uid>:<gid>\n<content>" for a file.
    EXPECT_EQ(State("/var/services/pgsql"), "-> /volume1/@database/pgsql");
    EXPECT_EQ(State("/volume1/@database"), "dir 0755 1024:100\n");
    EXPECT_EQ(State("/volume1/@database/pgsql"), "dir 0700 1024:100\n");
    // PG_VERSION is still in the old folder, so the data is copied onto the volume rather than
    // moved.
    EXPECT_TRUE(Exists("/var/database/pgsql/PG_VERSION")) << "the system's folder stays";
    EXPECT_NE(ReadFile("/etc/tavoinfo.conf").find("runpgsql=\"yes\"\n"), std::string::npos);

    // The second run finds the folder on the volume already.
    std::vector<std::string> calls = {"start /var/database/pgsql", "stop /var/database/pgsql",
                                      "start /var/database/pgsql", "stop /var/database/pgsql",
                                      "start /var/services/pgsql", "stop /var/services/pgsql",
                                      "start /var/services/pgsql", "stop /var/services/pgsql"};
    // The first four entries are the first run using the system folder before the link existed.
    // The last four are the second run, where the start script finds /var/services/pgsql and
    // follows it.
    std::string want;
    for (const std::string &c : calls)
        want += c + "\n";
    EXPECT_EQ(ReadFile("/tmp/pgsql.calls"), want);

    // Mediaserver is absent because it is dropped before the dumps. The order follows the restore
    // loop.
    EXPECT_EQ(RestoredRows(), "in photo\nin download\nin surveillance\nin roundcubemail\n");
    // starts_with is used because State appends the file's content after the header; the dumps are
    // owned by root with mode 0644.
    EXPECT_TRUE(State("/volume1/.@pgsql_upgrade/photo.sql").starts_with("file 0644 0:0\n"));
    // The moved cluster runs, without the media database.
    EXPECT_EQ(ServiceQuery("photo", "SELECT v FROM t"), "in photo\n");
    // The cluster reached through the link no longer lists mediaserver.
    EXPECT_EQ(ServiceQuery("postgres", "SELECT count(*) FROM pg_database WHERE datname = 'mediaserver'"), "0\n");
}

// A dump that fails is reported, and leaves no file behind.
TEST_F(DatabaseSteps, FailedDumpIsReported)
{
    // No RAID and no device on the volume, so this run only reaches the dump outcome being
    // checked.
    SupportRaid(false);
    Box().AddVolume("/volume1", {.kind = VolumeOptions::Kind::Tmpfs, .sizeBytes = 512ull << 20});
    MakeDatabases();
    // Dropping surveillance makes its pg_dump fail, since the step still asks for it.
    Result r = Run({"sh", "-c",
                    "/usr/tavo/etc/rc.d/S20pgsql.sh start && psql -h /tmp/pgsql -U admin -d postgres -qc "
                    "'DROP DATABASE surveillance' && /usr/tavo/etc/rc.d/S20pgsql.sh stop"});
    // ASSERT is used because without the drop the rest of the test checks nothing.
    ASSERT_EQ(r.status, 0) << r.err;
    // One run is enough here; the failure is checked on its own log.
    r = Migrate("882");
    EXPECT_TRUE(HasStepLine(r, "UpdateBackupPgSqlDB, err: -1"));
    // The failed dump's file is removed. The other three are still written, so one failure does
    // not stop the rest.
    EXPECT_FALSE(Exists("/volume1/.@pgsql_upgrade/surveillance.sql"));
    EXPECT_TRUE(Exists("/volume1/.@pgsql_upgrade/roundcubemail.sql"));
    std::vector<std::string> left;
    for (const auto &e : std::filesystem::directory_iterator(HostPath("/volume1/.@pgsql_upgrade")))
        left.push_back(e.path().filename().string());
    // directory_iterator gives no order, so the names are sorted before comparing.
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{"download.sql", "photo.sql", "roundcubemail.sql"}));
}

// The move without the server: where it goes, and what stays when it
// cannot.
TEST_F(DatabaseSteps, MoveOfTheDatabaseFolder)
{
    // Each row is one situation for the move step: whether RAID is supported, the volume size,
    // whether a pgsql folder already sits there, and the expected status, log line and State of
    // /var/services/pgsql. "(missing)" is State's text for an absent path.
    struct {
        const char *name;
        bool raid;
        uint64_t volumeBytes;  // 0: no volume
        bool occupied;         // the volume holds a database folder already
        int result;
        const char *line;
        const char *link;
    } cases[] = {
        {"no RAID", false, 0, false, 0, "UpdateMovePgSQL, err=0", "-> /volume1/@database/pgsql"},
        {"no volume", true, 0, false, -1, "Not found volume for pgsql: ret=0", "(missing)"},
        {"too small", true, 1 << 20, false, -1,
         "Insufficient volume space for backing up pgsql. Please make [4] MB free space and try again.", "(missing)"},
        {"occupied", true, 64 << 20, true, -1, "Failed to move pgsql to /volume1/@database/pgsql", "(missing)"},
        {"moved", true, 64 << 20, false, 0, "UpdateMovePgSQL, err=0", "-> /volume1/@database/pgsql"},
    };
    // SCOPED_TRACE labels any failure with the case name. Every case starts from empty folders,
    // because earlier cases leave links and copies.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::error_code ec;
        for (const char *p : {"/var/database", "/var/services", "/volume1"})
            std::filesystem::remove_all(Fixture() / std::string(p).substr(1), ec);
        SupportRaid(c.raid);
        // 3 << 20 is 3145728 bytes. That cannot fit on the "too small" case's 1 MiB volume but
        // fits on the 64 MiB ones.
        WriteFile("/var/database/pgsql/base/1", std::string(3 << 20, 'd'), 0600, 1024, 100);
        WriteFile("/var/database/pgsql/PG_VERSION", "15\n", 0600, 1024, 100);
        // The relative link checks that the move copies links as links, which the "moved" case
        // verifies.
        MakeSymlink("/var/database/pgsql/link", "PG_VERSION");
        // Every top-level folder of the fixture is mounted: only a volume
        // case has one.
        if (c.volumeBytes)
            WriteFile("/volume1/@database/mysql/db", "mysql data\n");
        if (c.occupied)
            WriteFile("/volume1/@database/pgsql/stale", "older copy\n");
        // Each case gets a new sandbox because its volumes differ; Box() is not used here.
        tavo::harness::Sandbox box(Fixture(), TAVO_BIN_DIR);
        if (c.volumeBytes)
            box.AddVolume("/volume1", {.kind = VolumeOptions::Kind::Tmpfs, .sizeBytes = c.volumeBytes});
        WriteFile(kVersionFile, "buildnumber=\"1233\"\n");
        // Only the before_service_start phase runs, on a system reporting build 1233.
        Result r = box.Run({"updater", "-c", "before_service_start", "-p", kVersionFile});
        // The filter keeps lines containing pgsql/PgSQL or volume/Volume, matched without their
        // first letter so either case passes. This keeps the failure message short.
        std::vector<std::string> lines;
        for (const std::string &l : StepLines(r.syslog))
            if (l.find("gsql") != std::string::npos || l.find("gSQL") != std::string::npos ||
                l.find("olume") != std::string::npos)
                lines.push_back(l);
        EXPECT_TRUE(HasStepLine(r, c.line)) << testing::PrintToString(lines);
        EXPECT_TRUE(HasStepLine(r, std::string("UpdateMovePgSQL, err=") + std::to_string(c.result)));
        EXPECT_EQ(State("/var/services/pgsql"), c.link);
        // The system folder keeps its data in every case, including the failures.
        EXPECT_EQ(ReadFile("/var/database/pgsql/PG_VERSION"), "15\n") << "the system's folder stays";
        if (c.volumeBytes) {
            EXPECT_EQ(ReadFile("/volume1/@database/mysql/db"), "mysql data\n") << "other databases stay";
        }
        if (c.occupied) {
            EXPECT_EQ(ReadFile("/volume1/@database/pgsql/stale"), "older copy\n");
        }
        // State's header here is "file 0600 1024:100\n", which is 19 characters; the 20th is the
        // first 'd' of the copied content. This shows both ownership and data survived.
        if (std::string(c.name) == "moved") {
            EXPECT_EQ(State("/volume1/@database/pgsql/base/1").substr(0, 20), "file 0600 1024:100\nd");
            EXPECT_EQ(State("/volume1/@database/pgsql/link"), "-> PG_VERSION");
        }
    }
}

// A database folder that an earlier system left on a volume comes back.
TEST_F(DatabaseSteps, RestoreFromAnEarlierSystem)
{
    SupportRaid(true);
    // The space tool will answer /volume1 for any identifier.
    WriteFile("/tmp/spacetool.volpath", "/volume1\n");
    WriteFile("/volume1/@pgsql/PG_VERSION", "15\n", 0600, 1024, 100);
    // This identifier tells the restore where the earlier system's folder lives.
    WriteFile("/.pgsql_bkp", "reuse_1\n");
    // The migration runs from build 1233 twice over the old folder /volume1/@pgsql.
    Result r = MigrateTwice("1233", {"/var/services/pgsql", "/volume1/@database/pgsql"});
    EXPECT_TRUE(HasStepLine(r, "Restore pgsql database..."));
    EXPECT_TRUE(HasStepLine(r, "RenamePgSQL, err=0"));
    EXPECT_EQ(State("/var/services/pgsql"), "-> /volume1/@database/pgsql");
    EXPECT_EQ(ReadFile("/volume1/@database/pgsql/PG_VERSION"), "15\n");
    // The old folder no longer exists, so it was renamed into /volume1/@database/pgsql rather than
    // copied.
    EXPECT_FALSE(Exists("/volume1/@pgsql"));
    // One lookup per run, each passing the identifier from /.pgsql_bkp.
    EXPECT_EQ(ReadFile("/tmp/spacetool.calls"), "--get-volpath reuse_1\n--get-volpath reuse_1\n");

    // An identifier that is none never reaches the space tool.
    std::filesystem::remove(HostPath("/tmp/spacetool.calls"));
    // A value with a semicolon and spaces is rejected before any tool runs.
    WriteFile("/.pgsql_bkp", "x; touch /tmp/owned\n");
    r = Migrate("1233");
    EXPECT_TRUE(HasStepLine(r, "failed to read uuid from /.pgsql_bkp: not a space identifier"));
    EXPECT_FALSE(Exists("/tmp/spacetool.calls"));
    // /tmp/owned is absent, so the text was not run as a shell command.
    EXPECT_FALSE(Exists("/tmp/owned"));
}

// The thumbnail step queues the photo folder for rebuilding, and the privilege step opens up the
// @eaDir folders.
TEST_F(DatabaseSteps, PhotoQueuesAndFolders)
{
    WriteFile("/volume1/photo/2020/@eaDir/thumb.jpg", "jpg", 0600);
    // The folder is made owner-only (0700), so the step's change to 0777 and root ownership is
    // visible.
    std::filesystem::permissions(HostPath("/volume1/photo/2020/@eaDir"), std::filesystem::perms::owner_all);
    // The step finds the photo folder through this service link.
    MakeSymlink("/var/services/photo", "/volume1/photo");
    MakeDir("/var/spool");
    const std::vector<std::string> files = {"/var/spool/thumb_create.queue", "/var/spool/flv_create.queue",
                                            "/volume1/photo/2020/@eaDir", "/volume1/photo/2020/@eaDir/thumb.jpg"};
    Result r = MigrateTwice("702", files);
    // The queues name the link's target, /volume1/photo, after an "R:" prefix.
    EXPECT_EQ(ReadFile("/var/spool/thumb_create.queue"), "R:/volume1/photo\n");
    EXPECT_EQ(ReadFile("/var/spool/flv_create.queue"), "R:/volume1/photo\n");
    // Both the folder and the file inside it end as 0777 owned by root.
    EXPECT_EQ(State("/volume1/photo/2020/@eaDir"), "dir 0777 0:0\n");
    EXPECT_EQ(State("/volume1/photo/2020/@eaDir/thumb.jpg"), "file 0777 0:0\njpg");
    EXPECT_TRUE(HasStepLine(r, "UpdateGenerateNewThumbnails, err: 0"));
    EXPECT_TRUE(HasStepLine(r, "UpdatePhotoEadirPrivilege"));
}

TEST_F(DatabaseSteps, WithoutThePhotoService)
{
    // With no /var/services/photo, the thumbnail step is skipped and no queue file is written.
    Result r = MigrateTwice("702", {"/var/spool/thumb_create.queue"});
    EXPECT_TRUE(HasStepLine(r, "Not found /var/services/photo, skip Generate New Thumbnails"));
    EXPECT_FALSE(Exists("/var/spool/thumb_create.queue"));
    // The privilege step's line is absent because its find over the missing folder fails.
    EXPECT_FALSE(HasStepLine(r, "UpdatePhotoEadirPrivilege")) << "find fails without the folder";
}

TEST_F(DatabaseSteps, PackageFilesAndMarkers)
{
    // The trailing slash lets each file name be appended directly.
    const std::string mysql = "/var/packages/SqueezeCenter/target/MySQL/";
    WriteFile(mysql + "errmsg.sys", "own copy\n");
    MakeSymlink(mysql + "errmsg.txt", "/elsewhere/errmsg.txt");
    // Installed.sh has a matching /var/packages folder and is removed. Removed.sh has none and
    // stays.
    WriteFile("/usr/local/etc/rc.d/Installed.sh", "#!/bin/sh\n", 0755);
    WriteFile("/usr/local/etc/rc.d/Removed.sh", "#!/bin/sh\n", 0755);
    MakeDir("/var/packages/Installed");
    // main.cf and aliases are copied into OldConf. There is no master.cf, so its backup logs a
    // failure while the run continues.
    WriteFile("/usr/tavo/letterbay/etc/main.cf", "myhostname = box\n");
    WriteFile("/usr/tavo/letterbay/etc/aliases", "root: admin\n");
    MakeDir("/var/spool");
    const std::vector<std::string> files = {mysql + "errmsg.sys", mysql + "errmsg.txt",
                                            "/usr/local/etc/rc.d/Installed.sh", "/usr/local/etc/rc.d/Removed.sh",
                                            "/usr/tavo/etc/packages/Postvane/OldConf/main.cf",
                                            "/usr/tavo/etc/packages/Postvane/OldConf/aliases",
                                            "/usr/tavo/etc/packages/Postvane/OldConf/master.cf"};
    // The migration runs from build 887 twice.
    Result r = MigrateTwice("887", files);
    EXPECT_EQ(State(mysql + "errmsg.sys"), "-> /usr/tavo/mysql/share/mysql/english/errmsg.sys");
    EXPECT_EQ(State(mysql + "errmsg.txt"), "-> /elsewhere/errmsg.txt");
    EXPECT_FALSE(Exists("/usr/local/etc/rc.d/Installed.sh"));
    EXPECT_TRUE(Exists("/usr/local/etc/rc.d/Removed.sh"));
    EXPECT_EQ(ReadFile("/usr/tavo/etc/packages/Postvane/OldConf/main.cf"), "myhostname = box\n");
    EXPECT_EQ(ReadFile("/usr/tavo/etc/packages/Postvane/OldConf/aliases"), "root: admin\n");
    EXPECT_TRUE(HasStepLine(r, "backup master.cf failed."));
    EXPECT_TRUE(HasStepLine(r, "UpdateSqueezeCenter, err: 0"));
    EXPECT_TRUE(Exists("/var/spool/tavoeaupgrade.init"));
    EXPECT_TRUE(HasStepLine(r, "UpgradeEA, err = 0"));
}

}  // namespace
