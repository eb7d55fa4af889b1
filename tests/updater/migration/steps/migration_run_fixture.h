// Steps through the real program: a boot event run of "updater -c EVENT
// -p FILE" over an appliance fixture, the steps' own log lines, and
// snapshots of the files a step family touches, so that a second run over
// the first one's result can be shown to change nothing. Base is the
// sandbox fixture the steps' system is built on (accounts, shares ...).
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "harness/sandbox_test.h"
#include "step_lines.h"

namespace tavo::test {

template <class Base = SandboxTest>
class MigrationRunTestOn : public Base {
protected:
    static constexpr const char *kVersionFile = "/tmp/VERSION.old";

    // A run of the event for a system whose old build was build.
    harness::Result Migrate(const std::string &build, const std::string &event = "before_service_start")
    {
        this->WriteFile(kVersionFile, "majorversion=\"5\"\nminorversion=\"1\"\nbuildnumber=\"" + build + "\"\n");
        return this->Run({"updater", "-c", event, "-p", kVersionFile});
    }

    // The lines the steps logged ("updater_lib:NN text"), without unit and
    // line number.
    static std::vector<std::string> StepLines(const std::vector<std::string> &syslog)
    {
        static const std::regex re("^[a-z]+ [^:]*: updater_lib:[0-9]+ (.*)$");
        return MatchedLines(syslog, {&re});
    }
    static bool HasStepLine(const harness::Result &r, const std::string &text)
    {
        for (const std::string &l : StepLines(r.syslog))
            if (l == text)
                return true;
        return false;
    }

    // What a path is now: "(missing)", "-> target" for a link, "dir mode"
    // for a folder, else "mode uid:gid" and the content.
    std::string State(const std::string &inside) const
    {
        // The folder's links are followed, the last component's not.
        std::filesystem::path in(inside);
        std::filesystem::path host = this->HostPath(in.parent_path().string()) / in.filename();
        struct stat st;
        if (lstat(host.c_str(), &st) != 0)
            return "(missing)";
        if (S_ISLNK(st.st_mode))
            return "-> " + std::filesystem::read_symlink(host).string();
        char head[64];
        snprintf(head, sizeof(head), "%s %04o %u:%u\n", S_ISDIR(st.st_mode) ? "dir" : "file",
                 static_cast<unsigned>(st.st_mode & 07777), static_cast<unsigned>(st.st_uid),
                 static_cast<unsigned>(st.st_gid));
        return S_ISDIR(st.st_mode) ? head : head + this->ReadFile(inside);
    }
    std::map<std::string, std::string> Snapshot(const std::vector<std::string> &paths) const
    {
        std::map<std::string, std::string> states;
        for (const std::string &p : paths)
            states[p] = State(p);
        return states;
    }

    // Two runs of the same event and build: the second must leave every
    // path as the first left it. The first run's result.
    harness::Result MigrateTwice(const std::string &build, const std::vector<std::string> &paths,
                                 const std::string &event = "before_service_start")
    {
        harness::Result first = Migrate(build, event);
        std::map<std::string, std::string> after = Snapshot(paths);
        harness::Result second = Migrate(build, event);
        std::map<std::string, std::string> again = Snapshot(paths);
        for (const auto &[path, state] : after)
            EXPECT_EQ(again[path], state) << path << " changed in the second run";
        return first;
    }
};

using MigrationRunTest = MigrationRunTestOn<>;

}  // namespace tavo::test
