// The file service and backup steps in the appliance sandbox: a system
// with accounts and shares (the share fixture of the SDK's tests), boot
// event runs of the real program for an old build, the steps' lines, and
// snapshots of the files a step touches.
#pragma once

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <regex>
#include <string>
#include <vector>

#include "sdk/accounts/share_fixture.h"

namespace tavo::test {

struct MigrateRun {
    int status;
    std::vector<std::string> lines;  // "updater_lib" lines without unit and line number
};

class FileStepsTest : public ShareTest {
protected:
    static constexpr const char *kVersionFile = "/tmp/VERSION.old";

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

    // One boot event run of an old system of the given build.
    MigrateRun Migrate(const std::string &build, const std::string &event = "before_service_start")
    {
        WriteFile(kVersionFile, "majorversion=\"5\"\nminorversion=\"1\"\nbuildnumber=\"" + build + "\"\n");
        harness::Result r = Run({"updater", "-c", event, "-p", kVersionFile});
        return {r.status, StepLines(r.syslog)};
    }

    // The same run twice: the second one must leave the files as the first
    // left them. The first run.
    MigrateRun MigrateTwice(const std::string &build, const std::vector<std::string> &files,
                            const std::string &event = "before_service_start")
    {
        MigrateRun first = Migrate(build, event);
        auto after = Snapshot(files);
        Migrate(build, event);
        auto again = Snapshot(files);
        for (const auto &[path, text] : after)
            EXPECT_EQ(again[path], text) << path << " changed in the second run";
        return first;
    }

    static std::vector<std::string> StepLines(const std::vector<std::string> &syslog)
    {
        static const std::regex re("^[a-z]+ [^:]*: updater_lib:[0-9]+ (.*)$");
        std::vector<std::string> lines;
        std::smatch m;
        for (const std::string &line : syslog)
            if (std::regex_match(line, m, re))
                lines.push_back(m[1]);
        return lines;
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

    // The files as they are now ("(missing)" for one that is not there).
    std::map<std::string, std::string> Snapshot(const std::vector<std::string> &files) const
    {
        std::map<std::string, std::string> out;
        for (const std::string &path : files)
            out[path] = Exists(path) ? ReadFile(path) : "(missing)";
        return out;
    }
};

}  // namespace tavo::test

using tavo::test::FileStepsTest;
using tavo::test::MigrateRun;
