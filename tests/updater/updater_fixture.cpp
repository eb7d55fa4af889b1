/*
 * Builds the appliance the updater tests run in and reads back what the updater leaves behind.
 * SetUp writes the factory files, empties the progress and message files, and can mount a tmpfs
 * /volume1 with a newer package. It then makes a partitioned disk image and binds it at /dev/hda.
 * SystemDisk shells out to truncate, sfdisk, mkfs.ext4 and losetup, and its destructor detaches
 * the loop device. For that reason disk_ is reset before any new image is built at the same path
 * and before the sandbox is torn down. The readers parse the progress record, the message file,
 * the update log and the syslog.
 */
#include "updater_fixture.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "harness/host_util.h"

namespace fs = std::filesystem;

namespace tavo::test {

namespace {

// Disk geometry is counted in 512-byte sectors, and hda1 begins at sector 2048, which is 1 MiB
// into the image.
constexpr unsigned long long kSector = 512;
constexpr unsigned long long kHda1Start = 2048;

// A failing command is a non-fatal test failure: its output is still returned so the test can go
// on.
std::string Sh(const std::string &cmd)
{
    int status = 0;
    std::string out = tavo_test::CommandOutput(cmd, &status);
    if (status != 0)
        ADD_FAILURE() << "command failed: " << cmd << "\n" << out;
    return out;
}

// Single quotes keep the shell from splitting or expanding paths.
std::string Quote(const std::string &s) { return "'" + s + "'"; }

}  // namespace

std::string VersionFile(const VersionKeys &v, long long extractKiB, long long packageKiB)
{
    std::ostringstream os;
    os << "unique=\"" << v.unique << "\"\n"
       << "majorversion=\"" << v.major << "\"\n"
       << "minorversion=\"" << v.minor << "\"\n"
       << "buildphase=\"" << v.phase << "\"\n"
       << "buildnumber=\"" << v.build << "\"\n"
       << "extractsize=\"" << extractKiB << "\"\n"
       << "packageextractsize=\"" << packageKiB << "\"\n";
    return os.str();
}

SystemDisk::SystemDisk(const fs::path &image, unsigned long long hda1Sectors,
                       unsigned long long hda3Start, const std::map<std::string, std::string> *hda1Files)
    : image_(image)
{
    const std::string img = Quote(image.string());
    // The image must reach past hda3 and past hda1 plus swap. With SetUp's numbers, hda3 gives
    // 1333332 + 200000 = 1533332 sectors and hda1 gives 2048 + 530082 + 100000 = 632130, so the
    // file is 1533332 * 512 bytes.
    unsigned long long end = std::max(hda3Start + 200000, kHda1Start + hda1Sectors + 100000);
    Sh("truncate -s " + std::to_string(end * kSector) + " " + img);
    std::ostringstream table;
    // The "\\n" stays a literal backslash-n in the string, and printf turns it into newlines for
    // sfdisk. hda2 is a 100-sector swap partition right after hda1.
    table << "label: dos\\n"
          << "start=" << kHda1Start << ", size=" << hda1Sectors << ", type=83\\n"
          << "start=" << kHda1Start + hda1Sectors << ", size=100, type=82\\n"
          << "start=" << hda3Start << ", size=200000, type=fd\\n";
    Sh("printf '" + table.str() + "' | sfdisk -q " + img);
    // Without files, hda1 gets no file system and no loop device, so Hda1() stays empty and
    // UseDisk binds only /dev/hda.
    if (!hda1Files)
        return;
    fs::path tree = image.string() + ".tree";
    fs::remove_all(tree);
    for (auto &[path, content] : *hda1Files) {
        // relative_path drops the leading "/", so "/.tavo/patch/old.txt" lands inside the tree
        // instead of replacing it.
        fs::path p = tree / fs::path(path).relative_path();
        fs::create_directories(p.parent_path());
        std::ofstream(p) << content;
    }
    // The tree is created even for an empty map, so mkfs -d has a folder to copy.
    fs::create_directories(tree);
    // -F is needed because the target is a regular file. The size is in KiB, hda1Sectors / 2, so
    // 24576 sectors give 12288k, which is 12 MiB.
    Sh("mkfs.ext4 -q -F -E offset=" + std::to_string(kHda1Start * kSector) + " -d " +
       Quote(tree.string()) + " " + img + " " + std::to_string(hda1Sectors / 2) + "k");
    fs::remove_all(tree);
    // The offset and size limit confine the loop device to hda1, and --show prints its name.
    std::string loop = Sh("losetup --offset " + std::to_string(kHda1Start * kSector) + " --sizelimit " +
                          std::to_string(hda1Sectors * kSector) + " -f --show " + img);
    while (!loop.empty() && loop.back() == '\n')
        loop.pop_back();
    loop_ = loop;
}

SystemDisk::~SystemDisk()
{
    if (!loop_.empty())
        Sh("losetup -d " + loop_);
}

void UpdaterTest::SetUp()
{
    SandboxTest::SetUp();
    if (IsSkipped())
        return;
    // The default keys give build 2000, so the 2100 package set below is newer.
    SetSystem(VersionKeys{});
    WriteFile("/etc/tavoinfo.conf", "eth0_mtu=\"1500\"\n");
    WriteFile("/tmp/update.progress", "");
    WriteFile("/tmp/update.message", "");
    Box().SetInitrd(true);
    if (withVolume1_) {
        Box().AddVolume("/volume1", {.kind = harness::VolumeOptions::Kind::Tmpfs,
                                     .sizeBytes = 256ull << 20,
                                     .device = "/dev/md2"});
        VersionKeys pkg;
        pkg.build = 2100;
        SetPackage(pkg);
    }
    CopyProgram("get_key_value", "/bin/get_key_value");
    // The default disk has a 530082-sector hda1 without a file system, and hda3 at sector 1333332.
    RepartitionDisk(530082, 1333332);
    UseDisk(*disk_);
}

void UpdaterTest::RepartitionDisk(unsigned long long hda1Sectors, unsigned long long hda3Start)
{
    // The old disk is destroyed first, so its loop device is detached before a new image replaces
    // the same file.
    disk_.reset();
    disk_ = std::make_unique<SystemDisk>(Fixture() / "disk.img", hda1Sectors, hda3Start);
}

void UpdaterTest::TearDown()
{
    // The disk is released before the sandbox goes away.
    disk_.reset();
    SandboxTest::TearDown();
}

void UpdaterTest::SetSystem(const VersionKeys &v, const std::string &extraInfo)
{
    WriteFile("/etc.defaults/tavoinfo.conf",
              "unique=\"" + v.unique + "\"\nsupportraid=\"no\"\nsupportMTU=\"yes\"\n" + extraInfo);
    std::string version = VersionFile(v);
    WriteFile("/etc.defaults/VERSION", version);
}

void UpdaterTest::SetPackage(const VersionKeys &v, long long extractKiB, long long packageKiB,
                             const std::string &folder)
{
    WriteFile(folder + "/VERSION", VersionFile(v, extractKiB, packageKiB));
    CopyProgram("updater", folder + "/updater");
}

void UpdaterTest::CopyProgram(const std::string &name, const std::string &inside)
{
    fs::path target = HostPath(inside);
    fs::create_directories(target.parent_path());
    fs::copy_file(fs::path(TAVO_BIN_DIR) / name, target, fs::copy_options::overwrite_existing);
}

void UpdaterTest::UseDisk(const SystemDisk &disk)
{
    Box().AddDevice("/dev/hda", disk.Image());
    if (!disk.Hda1().empty())
        Box().AddDevice("/dev/hda1", disk.Hda1());
}

harness::Result UpdaterTest::RunUpdater(std::vector<std::string> args, const std::string &program)
{
    args.insert(args.begin(), program);
    return Run(args);
}

std::pair<char, int> UpdaterTest::Progress() const
{
    std::string s = ReadFile("/tmp/update.progress");
    size_t first = s.find(':');
    size_t second = first == std::string::npos ? first : s.find(':', first + 1);
    if (s.empty() || second == std::string::npos)
        return {'?', 0};
    // "A:-10:      " has colons at 1 and 5, so the text between them is "-10", which gives {'A',
    // -10}. A record without two colons reads as {'?', 0}.
    return {s[0], std::atoi(s.substr(first + 1, second - first - 1).c_str())};
}

std::string UpdaterTest::Message() const
{
    std::string s = ReadFile("/tmp/update.message");
    std::smatch m;
    // . does not match a newline, so the capture ends at the last quote on the first matching
    // line.
    if (std::regex_search(s, m, std::regex("extramsg=\"(.*)\"")))
        return m[1];
    return "";
}

std::vector<std::string> UpdaterTest::UpdateLogTexts() const
{
    std::vector<std::string> texts;
    if (!Exists("/var/log/tavoupdate.log"))
        return texts;
    std::istringstream in(ReadFile("/var/log/tavoupdate.log"));
    std::string line;
    while (std::getline(in, line)) {
        size_t tab = line.find('\t');
        // A line without a tab is kept whole. Otherwise the time stamp and its tab are dropped.
        texts.push_back(tab == std::string::npos ? line : line.substr(tab + 1));
    }
    return texts;
}

bool UpdaterTest::HasLogIn(const harness::Result &r, const std::string &pattern)
{
    std::regex re(pattern);
    // HasLogIn looks only at the syslog captured for that one run, while FindLog scans the whole
    // sandbox syslog.
    for (const std::string &line : r.syslog)
        if (std::regex_search(line, re))
            return true;
    return false;
}

std::string UpdaterTest::FindLog(const std::string &pattern) const
{
    std::regex re(pattern);
    for (const std::string &line : SyslogLines())
        if (std::regex_search(line, re))
            return line;
    return "";
}

}  // namespace tavo::test
