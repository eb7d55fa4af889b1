// Migration steps run by the real program in the appliance sandbox: a
// boot event of an old system, the steps' log lines, and snapshots of the
// files they touch so that a second run can be compared with the first.
#pragma once

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "harness/sandbox_test.h"
#include "migration/steps.h"
#include "step_lines.h"

namespace tavo::test {

struct MigrationRun {
    int status;                      // the exit status; of a called step: its result (0 or -1)
    std::vector<std::string> lines;  // the steps' lines, without unit and line number
};

class StepRunTest : public SandboxTest {
protected:
    static constexpr const char *kVersionFile = "/tmp/VERSION.old";

    void SetUp() override
    {
        SandboxTest::SetUp();
        if (IsSkipped())
            return;
        MakeDir("/tmp", 01777);
        MakeDir("/var/log", 0755);
    }

    // "updater -c event -p /tmp/VERSION.old" for an old system of build.
    MigrationRun Migrate(const std::string &event, unsigned build)
    {
        WriteFile(kVersionFile, "majorversion=\"5\"\nminorversion=\"1\"\nbuildnumber=\"" + std::to_string(build) + "\"\n");
        harness::Result r = Run({"updater", "-c", event, "-p", kVersionFile});
        if (r.timedOut || (r.status > 128 && r.status != 255))
            ADD_FAILURE() << "updater ended with status " << r.status << ": " << r.err;
        return {r.status, StepLines(r.syslog)};
    }

    // A step called in the sandbox (after prepare, in the same process):
    // its result and lines.
    MigrationRun Call(int (*step)(void), const std::function<void()> &prepare = {})
    {
        harness::Result r = SandboxTest::Call([&] {
            if (prepare)
                prepare();
            return step() < 0 ? 1 : 0;
        });
        if (r.status != 0 && r.status != 1)
            ADD_FAILURE() << "the step ended with status " << r.status << ": " << r.err;
        return {r.status == 0 ? 0 : -1, StepLines(r.syslog)};
    }

    static std::vector<std::string> StepLines(const std::vector<std::string> &syslog)
    {
        return MatchedLines(syslog, {&kStepErrorLine});
    }

    // A syslog line caught so far (of any unit) contains text.
    bool Logged(const std::string &text) const
    {
        for (const std::string &line : SyslogLines())
            if (line.find(text) != std::string::npos)
                return true;
        return false;
    }

    // The files as they are now ("(missing)" for one that is not there).
    std::map<std::string, std::string> Snapshot(const std::vector<std::string> &paths) const
    {
        std::map<std::string, std::string> files;
        for (const std::string &path : paths)
            files[path] = Exists(path) ? ReadFile(path) : "(missing)";
        return files;
    }

    // Runs the event twice: the second run must leave the files as the
    // first one left them. Both runs.
    std::pair<MigrationRun, MigrationRun> MigrateTwice(const std::string &event, unsigned build,
                                                       const std::vector<std::string> &paths)
    {
        MigrationRun first = Migrate(event, build);
        auto after = Snapshot(paths);
        MigrationRun second = Migrate(event, build);
        EXPECT_EQ(Snapshot(paths), after) << "the second run changed files";
        return {first, second};
    }
};

}  // namespace tavo::test
