// The account fixture of the SDK's tests with what the migration steps
// need around it: a name service of files only, running a step in the
// sandbox, its log lines, and snapshots of the account files.
#pragma once

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <regex>
#include <string>
#include <vector>

#include "migration/steps.h"
#include "sdk/accounts/accounts_fixture.h"
#include "step_lines.h"

namespace tavo::test {

struct StepRun {
    int result;                      // 0, or -1 when the step failed
    std::vector<std::string> lines;  // the step's log lines, without unit and line number
};

class AccountStepsTest : public AccountsTest {
protected:
    void SetUp() override
    {
        AccountsTest::SetUp();
        if (IsSkipped())
            return;
        // The host's other name services stay out of the appliance.
        WriteFile("/etc/nsswitch.conf", "passwd: files\ngroup: files\nshadow: files\n");
    }

    StepRun RunStep(int (*step)(void))
    {
        harness::Result r = Call([step] { return step() < 0 ? 1 : 0; });
        if (r.status != 0 && r.status != 1)
            ADD_FAILURE() << "the step ended with status " << r.status << ": " << r.err;
        return {r.status == 0 ? 0 : -1, StepLines(r.syslog)};
    }

    static std::vector<std::string> StepLines(const std::vector<std::string> &syslog)
    {
        return MatchedLines(syslog, {&kStepErrorLine});
    }

    // The files the account steps touch, as they are now ("(missing)" for
    // one that is not there).
    std::map<std::string, std::string> Snapshot() const
    {
        std::map<std::string, std::string> files;
        for (const char *path : {"/etc/passwd", "/etc/shadow", "/etc/group", "/etc/group_desc", "/etc/tavouser.conf",
                                 "/etc/tavoappprivilege.conf", "/usr/tavo/etc/private/smbpasswd",
                                 "/usr/tavo/etc/smb.conf"})
            files[path] = Exists(path) ? ReadFile(path) : "(missing)";
        return files;
    }

    // Runs the step twice: the second run over the first one's output
    // must leave every file as it was. The first run's outcome.
    StepRun RunTwice(int (*step)(void), int secondResult)
    {
        StepRun first = RunStep(step);
        std::map<std::string, std::string> after = Snapshot();
        StepRun second = RunStep(step);
        EXPECT_EQ(second.result, secondResult) << "second run";
        std::map<std::string, std::string> again = Snapshot();
        for (const auto &[path, text] : after)
            EXPECT_TRUE(SameLines(again[path], text)) << path << " changed in the second run";
        return first;
    }
};

}  // namespace tavo::test
