// The file service and backup steps in the appliance sandbox: a system
// with accounts and shares (the share fixture of the SDK's tests) under
// boot event runs of the real program, and the lines of key files that a
// step changes.
#pragma once

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "migration_run_fixture.h"
#include "sdk/accounts/share_fixture.h"

namespace tavo::test {

class FileStepsTest : public MigrationRunTestOn<ShareTest> {
protected:
    void SetUp() override
    {
        ShareTest::SetUp();
        if (IsSkipped())
            return;
        MakeDir("/var/log", 01777);
        MakeDir("/var/spool", 0755);
        // Stand-ins for the programs the auto-block service starts.
        WriteFile("/usr/tavo/bin/tavonotify", "#!/bin/sh\nexit 0\n", 0755);
        WriteFile("/usr/bin/killall", "#!/bin/sh\nexit 0\n", 0755);
    }

    // The steps' lines of one run, or of the first of two runs whose
    // second must leave the files as the first left them.
    std::vector<std::string> MigrateLines(const std::string &build, const std::string &event = "before_service_start")
    {
        return StepLines(Migrate(build, event).syslog);
    }
    std::vector<std::string> MigrateTwiceLines(const std::string &build, const std::vector<std::string> &files,
                                               const std::string &event = "before_service_start")
    {
        return StepLines(MigrateTwice(build, files, event).syslog);
    }

    // The lines of a key file for the given keys, in file order: what a
    // step did to them, whatever other steps of the run did to the rest.
    std::string KeyLines(const std::string &path, const std::vector<std::string> &keys) const
    {
        std::string out;
        std::string text = Exists(path) ? ReadFile(path) : "";
        for (size_t at = 0; at < text.size();) {
            size_t nl = text.find('\n', at);
            std::string line = text.substr(at, nl == std::string::npos ? std::string::npos : nl - at);
            for (const std::string &key : keys)
                if (line.starts_with(key + "="))
                    out += line + "\n";
            at = nl == std::string::npos ? text.size() : nl + 1;
        }
        return out;
    }
};

}  // namespace tavo::test

using tavo::test::FileStepsTest;
