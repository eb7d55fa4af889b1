// The fixture of the time, schedule and system steps: an appliance with
// its time daemon's start script, the real updater run for a boot event
// with stand-ins of the cron daemon and the hardware monitor, the steps'
// lines, and snapshots of the files the steps touch.
#pragma once

#include <linux/capability.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "harness/host_util.h"
#include "harness/sandbox_test.h"
#include "harness/stand_in_daemon.h"
#include "step_lines.h"
#include "tavo/sdk.h"

namespace tavo::test {

struct MigrationRun {
    int status = -1;
    std::vector<std::string> lines;  // the steps' lines, without unit and line number
    std::vector<std::string> syslog; // every line of the run
    std::vector<int> crondSignals;
    std::vector<int> scemdSignals;
};

struct MigrateOptions {
    // Stand-ins of the cron daemon and the hardware monitor run (their
    // pid files are written); without them the pid files stay as they are.
    bool daemons = true;
};

// Takes CAP_SYS_TIME from this process and whatever it executes.
inline bool DropSysTime()
{
    if (prctl(PR_CAPBSET_DROP, CAP_SYS_TIME, 0, 0, 0) != 0 || prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_CLEAR_ALL, 0, 0, 0) != 0)
        return false;
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
    if (syscall(SYS_capget, &header, data) != 0)
        return false;
    auto &d = data[CAP_TO_INDEX(CAP_SYS_TIME)];
    d.effective &= ~CAP_TO_MASK(CAP_SYS_TIME);
    d.permitted &= ~CAP_TO_MASK(CAP_SYS_TIME);
    d.inheritable &= ~CAP_TO_MASK(CAP_SYS_TIME);
    return syscall(SYS_capset, &header, data) == 0;
}

class TimeStepsTest : public SandboxTest {
protected:
    static constexpr const char *kVersionFile = "/tmp/VERSION.old";
    static constexpr const char *kNtpCalls = "/tmp/ntpd.calls";
    static constexpr const char *kInfo = "hostname=\"nas\"\n";

    void SetUp() override
    {
        SandboxTest::SetUp();
        if (IsSkipped())
            return;
        WriteFile(TAVO_INFO_CONF, kInfo);
        WriteFile(TAVO_NTPD_SCRIPT, std::string("#!/bin/sh\necho \"$@\" >> ") + kNtpCalls + "\n", 0755);
        MakeDir("/etc/sysconfig");
    }

    // Runs "updater -c event -p VERSION" for the old build. The kernel's
    // clock and zone are the host's: the run may not change them
    // (CAP_SYS_TIME is dropped before the program starts).
    MigrationRun Migrate(const std::string &event, const std::string &build, MigrateOptions options = {})
    {
        WriteFile(kVersionFile, "majorversion=\"5\"\nminorversion=\"1\"\nbuildnumber=\"" + build + "\"\n");
        harness::Result r = Call([&] {
            std::optional<harness::StandInDaemon> crond, scemd;
            if (options.daemons) {
                crond.emplace(TAVO_CROND_PID_FILE, "/tmp/.crond.record");
                scemd.emplace(TAVO_SCEMD_PID_FILE, "/tmp/.scemd.record");
            }
            pid_t pid = fork();
            if (pid == 0) {
                if (!DropSysTime())
                    _exit(126);
                execlp("updater", "updater", "-c", event.c_str(), "-p", kVersionFile, static_cast<char *>(nullptr));
                _exit(127);
            }
            int status = 0;
            if (pid < 0 || waitpid(pid, &status, 0) != pid)
                return 125;
            std::ofstream out("/tmp/.signals");
            for (auto *daemon : {&crond, &scemd}) {
                if (*daemon)
                    for (int sig : (*daemon)->Signals())
                        out << sig << " ";
                out << "\n";
            }
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        });
        MigrationRun run;
        run.status = r.status;
        run.lines = StepLines(r.syslog);
        run.syslog = r.syslog;
        std::istringstream signals(ReadFile("/tmp/.signals"));
        std::string line;
        for (auto *list : {&run.crondSignals, &run.scemdSignals}) {
            std::getline(signals, line);
            std::istringstream numbers(line);
            for (int sig; numbers >> sig;)
                list->push_back(sig);
        }
        // 255: a step failed, which the test looks at itself.
        EXPECT_TRUE(run.status == 0 || run.status == 255) << run.status << " " << r.err;
        return run;
    }

    // Two runs: the second one changes none of the files. The first run.
    MigrationRun MigrateTwice(const std::string &event, const std::string &build, MigrateOptions options = {})
    {
        MigrationRun first = Migrate(event, build, options);
        std::map<std::string, std::string> after = Snapshot();
        Migrate(event, build, options);
        std::map<std::string, std::string> again = Snapshot();
        for (const auto &[path, text] : after)
            EXPECT_EQ(again[path], text) << path << " changed in the second run";
        return first;
    }

    // The files the steps touch, as they are now ("(missing)" for one that
    // is not there).
    std::map<std::string, std::string> Snapshot() const
    {
        std::map<std::string, std::string> files;
        for (const char *path : {TAVO_INFO_CONF, TAVO_CRONTAB, TAVO_NTP_CONF, TAVO_LOCALTIME, TAVO_TZ_FILE,
                                 TAVO_CLOCK_FILE, TAVO_POWER_SCHED_FILE, "/usr/tavo/etc/manutil.conf"})
            files[path] = Exists(path) && !std::filesystem::is_directory(HostPath(path)) ? ReadFile(path)
                                                                                          : "(missing)";
        return files;
    }

    // The value of a key line "key=value" or key="value"; "(absent)".
    std::string Key(const std::string &file, const std::string &key) const
    {
        std::istringstream in(ReadFile(file));
        std::string value = "(absent)";
        for (std::string line; std::getline(in, line);) {
            if (line.rfind(key + "=", 0) != 0)
                continue;
            value = line.substr(key.size() + 1);
            if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
                value = value.substr(1, value.size() - 2);
            break;
        }
        return value;
    }

    std::string NtpCalls() const { return Exists(kNtpCalls) ? ReadFile(kNtpCalls) : ""; }

    static bool HasLine(const MigrationRun &run, const std::string &text)
    {
        return std::find(run.lines.begin(), run.lines.end(), text) != run.lines.end();
    }

    static std::vector<std::string> StepLines(const std::vector<std::string> &syslog)
    {
        static const std::regex warning("^warning [^:]*: (.*)$");
        return MatchedLines(syslog, {&kStepErrorLine, &warning});
    }
};

}  // namespace tavo::test
