/*
 * Tests for the sandbox harness that run shell commands in a sandbox built on a fixture tree and
 * compare what they print with what the fixture and host should give. They then inspect both trees
 * afterwards. The member helpers (Run, WriteFile, ReadFile, Exists, Box, Fixture) act on the
 * fixture, while tavo_test::ReadFile and plain fs calls see the host, so each test can check both
 * sides. MountLine and HasOption parse the /proc/mounts listing a run prints, and the volume tests
 * check its device, type and options.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <gmock/gmock.h>

#include <sstream>

#include "harness/sandbox_internal.h"
#include "harness/host_util.h"
#include "harness/sandbox_test.h"

namespace {

namespace fs = std::filesystem;
using tavo::harness::Result;
using tavo::harness::RunOptions;
using tavo::harness::Sandbox;
using tavo::harness::SandboxError;
using tavo::harness::VolumeOptions;
using ::testing::HasSubstr;
using ::testing::ThrowsMessage;

// The fields of the /proc/mounts line for a mount point, from a listing.
std::vector<std::string> MountLine(const std::string &mounts, const std::string &at)
{
    // Splits the listing into lines and each line into whitespace-separated fields. For "tmpfs
    // /volume1 tmpfs rw,size=65536k 0 0" with at "/volume1", it returns all six fields.
    std::istringstream in(mounts);
    for (std::string line; std::getline(in, line);) {
        std::istringstream f(line);
        std::vector<std::string> fields;
        for (std::string s; f >> s;)
            fields.push_back(s);
        // Requiring four fields lets HasOption and the callers index fields[3] without a bounds
        // check; the first matching line wins.
        if (fields.size() >= 4 && fields[1] == at)
            return fields;
    }
    // An empty result means no such mount point, and callers assert non-empty before indexing.
    return {};
}

bool HasOption(const std::vector<std::string> &fields, const std::string &option)
{
    if (fields.size() < 4)
        return false;
    // Commas on both ends make only whole options match. With fields[3] "rw,size=65536k", ",rw,"
    // is found, but "size=1024k" would not match inside "size=10240k".
    std::string opts = "," + fields[3] + ",";
    return opts.find("," + option + ",") != std::string::npos;
}

TEST_F(SandboxTest, FixtureEtcReplacesTheHostsAndTakesTheWrites)
{
    const std::string hostIssue = tavo_test::ReadFile("/etc/issue");
    const std::string hostDebian = tavo_test::ReadFile("/etc/debian_version");
    // The check that host files show through would prove nothing if the host had no such file.
    ASSERT_FALSE(hostDebian.empty());
    WriteFile("/etc/issue", "fixture issue\n");

    Result r = Run({"sh", "-c",
                    "cat /etc/issue; cat /etc/debian_version;"
                    "echo written > /etc/tavo-new.conf; echo more >> /etc/debian_version"});
    ASSERT_EQ(r.status, 0) << r.err;
    // The first file comes from the fixture and the second, which the fixture lacks, from the
    // host.
    EXPECT_EQ(r.out, "fixture issue\n" + hostDebian);

    EXPECT_EQ(ReadFile("/etc/tavo-new.conf"), "written\n");
    // An append to a file the fixture did not have lands in the fixture copy, starting from the
    // host's content, and the host file stays as it was.
    EXPECT_EQ(ReadFile("/etc/debian_version"), hostDebian + "more\n");
    EXPECT_FALSE(fs::exists("/etc/tavo-new.conf"));
    EXPECT_EQ(tavo_test::ReadFile("/etc/debian_version"), hostDebian);
    EXPECT_EQ(tavo_test::ReadFile("/etc/issue"), hostIssue);
}

TEST_F(SandboxTest, HostStateInEtcAndVarStaysOutside)
{
    // What an earlier run or another program left on the host never shows;
    // what programs need of the host's /etc does.
    const std::string tag = "tavo-stray-" + std::to_string(::getpid());
    // Names with the test's PID, so parallel runs of the test do not collide on the host.
    const std::vector<fs::path> planted = {"/etc/" + tag + ".conf", "/var/log/" + tag + ".log",
                                           "/var/lib/" + tag, "/var/" + tag};
    // The destructor removes the planted paths even when an ASSERT returns early. It holds a
    // reference, so planted must be declared first and outlive it.
    struct Cleanup {
        const std::vector<fs::path> &paths;
        ~Cleanup()
        {
            // The error_code overload keeps a failed removal from throwing out of a destructor.
            std::error_code ec;
            for (const auto &p : paths)
                fs::remove_all(p, ec);
        }
    } cleanup{planted};
    tavo_test::WriteFile(planted[0], "model=\"stray\"\n");
    tavo_test::WriteFile(planted[1], "stray log\n");
    fs::create_directory(planted[2]);
    fs::create_directory(planted[3]);
    WriteFile("/var/log/fixture.log", "mine\n");

    Result r = Run({"sh", "-c",
                    "for p in /etc/" + tag + ".conf /var/log/" + tag + ".log /var/lib/" + tag + " /var/" + tag +
                        "; do test -e $p && echo shows $p; done;"
                    "cat /var/log/fixture.log; test -L /var/run && echo run-link;"
                    "test -d /var/tmp && echo var-tmp; getent passwd root | cut -d: -f1;"
                    "test -s /etc/ld.so.cache && echo loader-cache"});
    ASSERT_EQ(r.status, 0) << r.err;
    // None of the planted paths may print "shows". The /var/run link is expected only if the host
    // itself has one, while root's passwd entry and the loader cache come from the host's /etc.
    EXPECT_EQ(r.out, std::string("mine\n") + (fs::is_symlink("/var/run") ? "run-link\n" : "") +
                         "var-tmp\nroot\nloader-cache\n");
}

TEST(CleanBase, TakesOnlyWhatProgramsNeedOfTheHost)
{
    tavo_test::TempDir dir;
    ASSERT_FALSE(dir.Path().empty());
    const fs::path host = dir.Path() / "host", base = dir.Path() / "base";
    auto put = [&](const std::string &path, const std::string &text) {
        fs::create_directories((host / path).parent_path());
        tavo_test::WriteFile(host / path, text);
    };
    // In the expected results, alice's lines in passwd and shadow and the staff group are dropped.
    // The root, postfix and nobody entries and the users and admins groups, which still list
    // alice, stay unchanged.
    put("etc/passwd",
        "root:x:0:0:root:/root:/bin/bash\npostfix:x:104:110::/var/spool/postfix:/usr/sbin/nologin\n"
        "alice:x:1026:100::/home/alice:/bin/sh\nnobody:x:65534:65534:nobody:/nonexistent:/usr/sbin/nologin\n");
    put("etc/shadow", "root:*:19000:0:99999:7:::\nalice:$6$x$y:19000:0:99999:7:::\n");
    put("etc/group", "root:x:0:\nusers:x:100:alice\nadmins:x:101:alice\nstaff:x:1000:\n");
    put("etc/nsswitch.conf", "passwd: files\n");
    put("etc/default/locale", "LANG=C.UTF-8\n");
    put("etc/default/useradd", "SHELL=/bin/sh\n");
    put("etc/postfix/main.cf", "compatibility_level = 3.6\n");
    put("etc/tavoinfo.conf", "model=\"stray\"\n");
    put("var/log/tavoupdate.log", "stray\n");
    put("var/lib/samba/private/secrets.tdb", "stray\n");
    put("var/services/web", "stray\n");
    fs::create_directories(host / "var/tmp");
    // The sticky, world-writable mode is set so the check below can show the mode is carried into
    // the base.
    fs::permissions(host / "var/tmp", fs::perms(01777));
    // An absolute link target must be copied as written, not resolved against the host directory.
    fs::create_symlink("/run", host / "var/run");
    fs::create_directories(base);

    tavo::harness::internal::BuildCleanBase(host, base);

    EXPECT_EQ(tavo_test::ReadFile(base / "etc/passwd"),
              "root:x:0:0:root:/root:/bin/bash\npostfix:x:104:110::/var/spool/postfix:/usr/sbin/nologin\n"
              "nobody:x:65534:65534:nobody:/nonexistent:/usr/sbin/nologin\n");
    EXPECT_EQ(tavo_test::ReadFile(base / "etc/shadow"), "root:*:19000:0:99999:7:::\n");
    EXPECT_EQ(tavo_test::ReadFile(base / "etc/group"), "root:x:0:\nusers:x:100:alice\nadmins:x:101:alice\n");
    EXPECT_EQ(tavo_test::ReadFile(base / "etc/nsswitch.conf"), "passwd: files\n");
    EXPECT_EQ(tavo_test::ReadFile(base / "etc/default/locale"), "LANG=C.UTF-8\n");
    EXPECT_EQ(tavo_test::ReadFile(base / "etc/postfix/main.cf"), "compatibility_level = 3.6\n");
    EXPECT_FALSE(fs::exists(base / "etc/default/useradd"));
    EXPECT_FALSE(fs::exists(base / "etc/tavoinfo.conf"));
    // /var: its bare folders, links kept, no content.
    EXPECT_TRUE(fs::is_directory(base / "var/log"));
    // Folders of /var come over empty, while var/services, holding only a file, does not come over
    // at all.
    EXPECT_TRUE(fs::is_empty(base / "var/log"));
    EXPECT_TRUE(fs::is_directory(base / "var/lib/samba"));
    EXPECT_TRUE(fs::is_empty(base / "var/lib/samba"));
    EXPECT_FALSE(fs::exists(base / "var/services"));
    EXPECT_EQ(fs::status(base / "var/tmp").permissions(), fs::perms(01777));
    EXPECT_EQ(fs::read_symlink(base / "var/run"), "/run");
}

TEST_F(SandboxTest, VolumesAreRealMountsListedInProcMounts)
{
    WriteFile("/volume2/data", "x");
    // 64 << 20 bytes is 67108864, which /proc/mounts shows as size=65536k; likewise 1 << 20 shows
    // as size=1024k below.
    Box().AddVolume("/volume1", {.kind = VolumeOptions::Kind::Tmpfs, .sizeBytes = 64 << 20});
    Box().AddVolume("/volume2", {.readOnly = true});
    Box().AddVolume("/volumeUSB1/usbshare",
                    {.kind = VolumeOptions::Kind::Tmpfs, .sizeBytes = 1 << 20, .readOnly = true,
                     .device = "/dev/sdq1"});

    Result r = Run({"cat", "/proc/mounts"});
    ASSERT_EQ(r.status, 0) << r.err;
    auto v1 = MountLine(r.out, "/volume1");
    ASSERT_FALSE(v1.empty()) << r.out;
    EXPECT_EQ(v1[2], "tmpfs");
    EXPECT_TRUE(HasOption(v1, "rw")) << v1[3];
    EXPECT_TRUE(HasOption(v1, "size=65536k")) << v1[3];
    auto v2 = MountLine(r.out, "/volume2");
    ASSERT_FALSE(v2.empty()) << r.out;
    EXPECT_TRUE(HasOption(v2, "ro")) << v2[3];
    auto usb = MountLine(r.out, "/volumeUSB1/usbshare");
    ASSERT_FALSE(usb.empty()) << r.out;
    // The first field of a mount line is its source, here the device name given in the options.
    EXPECT_EQ(usb[0], "/dev/sdq1");
    EXPECT_TRUE(HasOption(usb, "ro")) << usb[3];
    EXPECT_TRUE(HasOption(usb, "size=1024k")) << usb[3];

    // Read-only is enforced, the size limit too.
    r = Run({"sh", "-c",
             "cat /volume2/data; touch /volume2/new && echo wrote-ro;"
             "head -c 2097152 /dev/zero > /volume1/big || echo full;"
             "head -c 1048576 /dev/zero > /volume1/fits && echo fits"});
    // cat prints "x" with no newline, and the failed touch writes only to stderr, so "x" runs
    // straight into "fits".
    EXPECT_EQ(r.out, "xfits\n") << r.err;
    EXPECT_THAT(r.err, HasSubstr("Read-only file system"));
    EXPECT_FALSE(Exists("/volume2/new"));
}

TEST_F(SandboxTest, TmpfsVolumeStartsWithTheFixtureAndComesBack)
{
    WriteFile("/volume1/keep.txt", "kept\n");
    WriteFile("/volume1/gone.txt", "to be removed\n");
    // Mode 0640 and owner 1000:100 are set on the fixture file so the stat inside the run shows
    // they survive seeding the tmpfs.
    WriteFile("/volume1/owned", "secret\n", 0640, 1000, 100);
    MakeSymlink("/volume1/link", "keep.txt");
    Box().AddVolume("/volume1", {.kind = VolumeOptions::Kind::Tmpfs, .sizeBytes = 8 << 20});

    Result r = Run({"sh", "-c",
                    "cat /volume1/link; stat -c '%u:%g %a' /volume1/owned;"
                    "rm /volume1/gone.txt; echo new > /volume1/new.txt;"
                    "mkdir -m 0750 /volume1/d && chown 1234:5 /volume1/d;"
                    "echo deep > /volume1/d/deep; mkfifo /volume1/fifo"});
    ASSERT_EQ(r.status, 0) << r.err;
    // The link resolves inside the volume, and the owner and mode match what the fixture file was
    // given.
    EXPECT_EQ(r.out, "kept\n1000:100 640\n");

    EXPECT_EQ(ReadFile("/volume1/keep.txt"), "kept\n");
    EXPECT_FALSE(Exists("/volume1/gone.txt"));
    EXPECT_EQ(ReadFile("/volume1/new.txt"), "new\n");
    EXPECT_EQ(ReadFile("/volume1/d/deep"), "deep\n");
    // The link must come back as a link with its relative target, not as a copy of keep.txt.
    EXPECT_EQ(fs::read_symlink(Fixture() / "volume1/link"), "keep.txt");
    struct stat st;
    ASSERT_EQ(::stat((Fixture() / "volume1/d").c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 1234u);
    EXPECT_EQ(st.st_gid, 5u);
    // Masking with 07777 compares the permission bits only, leaving out the file-type bits.
    EXPECT_EQ(st.st_mode & 07777, 0750u);
    ASSERT_EQ(::stat((Fixture() / "volume1/owned").c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 1000u);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    // lstat checks the entry itself, so the FIFO made in the run must come back as a FIFO.
    ASSERT_EQ(::lstat((Fixture() / "volume1/fifo").c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
}

TEST_F(SandboxTest, LibexecFoldersShowOnlyTheFixturesEntries)
{
    WriteFile("/usr/libexec/tavo/plugin.sh", "#!/bin/sh\n", 0755);
    Result r = Run({"sh", "-c", "ls -A /usr/libexec; echo --; ls -A /usr/local/libexec"});
    ASSERT_EQ(r.status, 0) << r.err;
    // /usr/libexec lists only the fixture's tavo entry, and /usr/local/libexec lists nothing.
    EXPECT_EQ(r.out, "tavo\n--\n");
}

TEST_F(SandboxTest, LinkedHostFoldersResolveIntoTheFixture)
{
    // "/bin/..." lands in F/usr/bin on a merged-usr host.
    WriteFile("/bin/tavo-tool", "#!/bin/sh\necho tool \"$@\"\n", 0755);
    // The path is run exactly as given, so it has to resolve through the host's bin link into the
    // fixture's usr/bin.
    Result r = Run({"/bin/tavo-tool", "ran"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "tool ran\n");

    r = Run({"sh", "-c", "echo 42 > /var/run/tavo.pid; echo 7 > /run/other.pid"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(ReadFile("/var/run/tavo.pid"), "42\n");
    EXPECT_EQ(ReadFile("/run/other.pid"), "7\n");
}

TEST_F(SandboxTest, DevProcAndSysAreTheSandboxsOwn)
{
    // The test process's PID in the host's PID namespace; the run has its own PID namespace, so
    // this path is expected to be absent there.
    const std::string self = "/proc/" + std::to_string(::getpid());
    Result r = Run({"sh", "-c",
                    "echo discard > /dev/null && head -c 4 /dev/zero | wc -c;"
                    "test -S /dev/log && echo log-socket; test -d /dev/shm && echo shm;"
                    "readlink /dev/fd; test -e " + self + " || echo no-host-pid;"
                    "touch /sys/tavo 2>/dev/null || echo sys-ro"});
    ASSERT_EQ(r.status, 0) << r.err;
    // No host process shows.
    EXPECT_EQ(r.out, "4\nlog-socket\nshm\n/proc/self/fd\nno-host-pid\nsys-ro\n");
}

TEST_F(SandboxTest, DevicesKernelFilesHostBindsAndInitrd)
{
    const fs::path host = WriteHostFiles({{"mtd0", "flash"}, {"dir/f", "from host"}});
    Box().AddDevice("/dev/mtd0", host / "mtd0");
    Box().SetKernelFile("tavo_hw_version", "HW-A\n");
    Box().BindHost(host / "dir", "/mnt/host", true);
    Box().SetInitrd(true);

    Result r = Run({"sh", "-c",
                    "cat /dev/mtd0; echo; printf 'FLASH' > /dev/mtd0;"
                    "cat /proc/sys/kernel/tavo_hw_version; ls /proc/sys/kernel;"
                    "cat /mnt/host/f; echo; touch /mnt/host/g 2>/dev/null || echo bind-ro;"
                    "test -d /initrd && echo initrd"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "flash\nHW-A\ntavo_hw_version\nfrom host\nbind-ro\ninitrd\n");
    // A write through the device node reaches the host file, so the device is bound writable.
    EXPECT_EQ(tavo_test::ReadFile(host / "mtd0"), "FLASH");

    // Without them none of it is there.
    Sandbox plain(Fixture(), TAVO_BIN_DIR);
    r = plain.Run({"sh", "-c", "test -e /initrd || test -e /dev/mtd0 || echo none"});
    EXPECT_EQ(r.out, "none\n");
}

TEST_F(SandboxTest, ProgramsFolderIsReadOnlyAtUsrLocalBin)
{
    Result r = Run({"sh", "-c", "test -x /usr/local/bin/sandbox && echo found;"
                                "touch /usr/local/bin/x 2>/dev/null || echo ro"});
    EXPECT_EQ(r.out, "found\nro\n") << r.err;
}

TEST_F(SandboxTest, FailedSetUpThrowsAndRunsNothing)
{
    const std::string mountsBefore = tavo_test::ReadFile("/proc/self/mountinfo");
    fs::path hostDir = Fixture() / ".sandbox/hostdir";
    fs::create_directories(hostDir);
    struct Case {
        const char *name;
        std::function<void(Sandbox &)> configure;
        std::vector<std::string> expected;
    };
    // Each case configures a fresh Sandbox and must make Run throw a SandboxError whose message
    // holds every expected piece.
    const Case cases[] = {
        {"missing device",
         [](Sandbox &b) { b.AddDevice("/dev/mtd9", "/nonexistent/mtd9"); },
         {"/dev/mtd9", "/nonexistent/mtd9", "No such file or directory"}},
        {"folder bound on a file",
         [&](Sandbox &b) { b.BindHost(hostDir, "/etc/passwd", false); },
         {"mount bind", hostDir.string(), "on /etc/passwd", "Not a directory"}},
        {"volume folder through a fixture symlink",
         [&](Sandbox &b) {
             // From the fixture's tmp/escape, four levels up points above the fixture, so the
             // volume folder would resolve outside it.
             fs::create_symlink("../../../..", Fixture() / "tmp/escape");
             b.AddVolume("/tmp/escape/x/y");
         },
         {"/tmp/escape/x/y", "symlink"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Sandbox box(Fixture(), TAVO_BIN_DIR);
        c.configure(box);
        try {
            box.Run({"touch", "/tmp/ran"});
            // Reached only if Run returned instead of throwing.
            ADD_FAILURE() << "no error";
        } catch (const SandboxError &e) {
            for (const auto &part : c.expected)
                EXPECT_THAT(e.what(), HasSubstr(part));
        }
        // touch never ran, so the failed setup ran nothing.
        EXPECT_FALSE(Exists("/tmp/ran"));
    }
    // An unchanged mountinfo shows that none of the failed setups left a mount in the test
    // process's namespace.
    EXPECT_EQ(tavo_test::ReadFile("/proc/self/mountinfo"), mountsBefore);
}

TEST_F(SandboxTest, FixtureEntriesTheSandboxOwnsAreRefused)
{
    MakeDir("/dev");
    // A /dev folder in the fixture is refused, and the message points to AddDevice.
    EXPECT_THAT([&] { Run({"true"}); },
                ThrowsMessage<SandboxError>(HasSubstr("use AddDevice")));
    // Removed so the check below fails for the bin folder and not again for /dev.
    fs::remove(Fixture() / "dev");

    // Only on hosts where bin is one of the usr links; the error then names the fixture's usr/bin.
    if (tavo::harness::internal::HostUsrLinks().count("bin")) {
        fs::create_directory(Fixture() / "bin");
        EXPECT_THAT([&] { Run({"true"}); },
                    ThrowsMessage<SandboxError>(HasSubstr((Fixture() / "usr/bin").string())));
    }
}

TEST_F(SandboxTest, ConfigurationErrorsAreCaughtEarly)
{
    // Refused are a relative path and the root. The /volume1 duplicate is caught even though the
    // first call had a trailing slash, and so is a volume nested in another.
    EXPECT_THROW(Box().AddVolume("volume1"), SandboxError);
    EXPECT_THROW(Box().AddVolume("/"), SandboxError);
    EXPECT_THROW(Box().AddVolume("/volume1/../etc"), SandboxError);
    Box().AddVolume("/volume1/");
    EXPECT_THROW(Box().AddVolume("/volume1"), SandboxError);
    EXPECT_THROW(Box().AddVolume("/volume1/sub"), SandboxError);
    EXPECT_THROW(Box().SetKernelFile("a/b", ""), SandboxError);
    EXPECT_THROW(Box().SetEnv("A=B", ""), SandboxError);
    EXPECT_THROW(Sandbox(Fixture() / "missing"), SandboxError);
    EXPECT_THROW(Run({"true"}, {.cwd = "relative"}), SandboxError);
}

}  // namespace
