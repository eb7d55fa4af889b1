// An appliance sandbox prepared for the updater: factory files, a system
// disk with a partition table at /dev/hda, a data volume, and an update
// folder holding the program and a package VERSION.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "harness/sandbox_test.h"

namespace tavo::test {

struct VersionKeys {
    std::string unique = "tavo_ds_x1";
    int major = 5;
    int minor = 1;
    int phase = 0;
    int build = 2000;
};

// Text of a VERSION file ("key=\"value\"" lines).
std::string VersionFile(const VersionKeys &v, long long extractKiB = 1024, long long packageKiB = 1024);

// A disk image file with hda1 of hda1Sectors and hda3 starting at
// hda3Start; with files, hda1 also holds an ext4 file system made from
// them and is attached to a loop device (detached by the destructor).
class SystemDisk {
public:
    SystemDisk(const std::filesystem::path &image, unsigned long long hda1Sectors,
               unsigned long long hda3Start,
               const std::map<std::string, std::string> *hda1Files = nullptr);
    ~SystemDisk();
    SystemDisk(const SystemDisk &) = delete;
    SystemDisk &operator=(const SystemDisk &) = delete;
    const std::filesystem::path &Image() const { return image_; }
    // The loop device standing for hda1, empty without a file system.
    const std::string &Hda1() const { return loop_; }

private:
    std::filesystem::path image_;
    std::string loop_;
};

class UpdaterTest : public SandboxTest {
protected:
    void SetUp() override;
    void TearDown() override;

    // The running system's factory files.
    void SetSystem(const VersionKeys &v, const std::string &extraInfo = "");
    // The package in the update folder on the volume.
    void SetPackage(const VersionKeys &v, long long extractKiB = 1024, long long packageKiB = 1024,
                    const std::string &folder = "/volume1/upd@te");
    // Copies one of the project's programs to an inside path.
    void CopyProgram(const std::string &name, const std::string &inside);
    // Binds a disk image at /dev/hda (and its hda1 loop device at /dev/hda1).
    void UseDisk(const SystemDisk &disk);
    // Runs the updater from the update folder with the given options.
    harness::Result RunUpdater(std::vector<std::string> args = {},
                               const std::string &program = "/volume1/upd@te/updater");

    // "A:-7:      ..." -> {'A', -7}, as the watching process reads it.
    std::pair<char, int> Progress() const;
    std::string Message() const; // extramsg of the message file, "" when none
    std::vector<std::string> UpdateLogTexts() const; // texts after the time stamps

    // The first syslog line matching the pattern, "" when none.
    std::string FindLog(const std::string &pattern) const;
    bool HasLog(const std::string &pattern) const { return !FindLog(pattern).empty(); }
    static bool HasLogIn(const harness::Result &r, const std::string &pattern);

    // A fresh partition table on the test's disk image.
    void RepartitionDisk(unsigned long long hda1Sectors, unsigned long long hda3Start);

    std::unique_ptr<SystemDisk> disk_;
    bool withVolume1_ = true; // SetUp mounts a 256 MiB /volume1

};

}  // namespace tavo::test
