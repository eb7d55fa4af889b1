// The migration dispatch: the selection rule of one entry, and whole runs
// of the real program in the appliance sandbox, observed through their log
// lines (a step that is not built yet names itself in its line, a built
// one in its closing line).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <regex>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "harness/sandbox_test.h"
#include "migration/migration.h"
#include "updater.h"

namespace {

using tavo::harness::Result;

// "updater:NN text" / "updater_lib:NN text" of the dispatch and the steps,
// without the line numbers, in log order.
std::vector<std::string> MigrationLines(const std::vector<std::string> &syslog)
{
    static const std::regex re("^err [^:]*: (updater|updater_lib):[0-9]+ (.*)$");
    std::vector<std::string> lines;
    std::smatch m;
    for (const std::string &line : syslog)
        if (std::regex_match(line, m, re))
            lines.push_back(m[1].str() + ": " + m[2].str());
    return lines;
}

// Steps that log nothing of their own when they succeed on the test's
// fixture (or whose failure there names no step); the dispatch's line
// before each names its threshold (rows that share one run in table
// order).
const std::set<std::string> kSilentSteps = {
    "UpdateRenewUserGroupID", "UpdateSmbAdminUsers", "UpdateSmbPasswdFile", "UpdateExtraPortServices",
    "UpdateDisableZendGuardLoader", "UpdateDisableIntlExtension", "UpdateSSLInterCert", "UpdateApacheAltPortConf",
    "UpdateConfFileSecKeys", "UpdateEventPassCrypted", "UpdateEventPassReencrypt", "UpdateSmsPasswd",
    "UpdateGenerateNewThumbnails", "UpdatePhotoEadirPrivilege", "UpgradeEA", "UpdatePackageStartScripts",
    "UpdateBackupPostvaneOldConf", "UpdateBkpSharesToFolders", "UpdateRecycleBinConf", "UpdateTimezoneName",
    "UpdateAutoUpdateSchedule", "UpdateNtpServiceKeys", "UpdateNtpConfPrefer", "UpdateRemoveMailTestKey",
    "UpdateFirewallPPPoEConf", "UpdateRouterConf", "UpdateSnmpdConf", "UpdateDomainDNS", "UpdateDDNSHeartbeat"};
// Steps without a closing line, known by a line of their own.
const std::map<std::string, std::string> kStepsByLine = {
    {"get timezone failed", "UpdateZoneInfo"},
    {"set timezone failed", "UpdateZoneInfo"},
};
// Every-boot steps that log nothing when they succeed: no run shows them.
const std::set<std::string> kUnseenSteps = {"MigrateCheckWifiBridge"};

bool IsTableStep(const std::string &name)
{
    for (std::span<const MigrationEntry> table : {UPDTMigrationMainTable(), UPDTMigrationPlatformCheckTable()})
        for (const MigrationEntry &e : table)
            if (e.step && name == e.name)
                return true;
    return false;
}

// The n-th main-table row (from 0) of the threshold that runs at the event.
const MigrationEntry *NthRow(uint32_t threshold, int event, int n)
{
    for (const MigrationEntry &e : UPDTMigrationMainTable())
        if (e.step && e.threshold == threshold && (event == MIGRATE_ALL || e.event == event) && n-- == 0)
            return &e;
    return nullptr;
}

// The steps that ran at the event, in order: a stand-in names itself, a
// built step by its closing line ("<step>, err=0", "<step>, retVal: 0",
// "<step>" ...) or its "[<step>] ..." line, a silent one by the dispatch's
// line before it.
std::vector<std::string> StepsRun(const std::vector<std::string> &syslog, const std::string &eventName)
{
    static const std::regex standIn("^updater_lib: (\\w+) is not available in this build$");
    static const std::regex closing(
        "^updater_lib: (?:updater: )?(\\w+)(, (err=|err: |err = |ret: |retVal: )-?[0-9]+)?$");
    static const std::regex named("^updater_lib: \\[(\\w+)\\] .*$");
    static const std::regex dispatch("^updater: update config for version: ([0-9]+)$");
    const int event = UPDTMigrationEventFromName(eventName.c_str());
    std::map<uint32_t, int> seen;  // dispatch lines per threshold so far
    std::vector<std::string> steps;
    std::smatch m;
    for (const std::string &line : MigrationLines(syslog)) {
        if (std::regex_match(line, m, standIn)) {
            steps.push_back(m[1]);
        } else if ((std::regex_match(line, m, closing) || std::regex_match(line, m, named)) && IsTableStep(m[1]) &&
                   !kSilentSteps.count(m[1])) {
            if (steps.empty() || steps.back() != m[1].str())
                steps.push_back(m[1]);
        } else if (line.starts_with("updater_lib: ") && kStepsByLine.count(line.substr(13))) {
            steps.push_back(kStepsByLine.at(line.substr(13)));
        } else if (std::regex_match(line, m, dispatch)) {
            uint32_t threshold = static_cast<uint32_t>(std::stoul(m[1]));
            const MigrationEntry *e = NthRow(threshold, event, seen[threshold]++);
            if (e && kSilentSteps.count(e->name))
                steps.push_back(e->name);
        }
    }
    return steps;
}

// The steps a run can show of those given.
std::vector<std::string> Visible(std::vector<std::string> steps)
{
    std::erase_if(steps, [](const std::string &s) { return kUnseenSteps.count(s) > 0; });
    return steps;
}

bool HasLine(const std::vector<std::string> &syslog, const std::string &line)
{
    auto lines = MigrationLines(syslog);
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// Every row of the tables, in running order, that would log when run.
std::vector<std::string> EveryLoggingStep(bool withChecks)
{
    std::vector<std::string> names;
    auto add = [&names](std::span<const MigrationEntry> table) {
        for (const MigrationEntry &e : table)
            if (std::string(e.name) != "UpdateNoOp")
                names.push_back(e.name);
    };
    add(UPDTMigrationMainTable());
    if (withChecks)
        add(UPDTMigrationPlatformCheckTable());
    return names;
}

// Fake steps for the selection rule; the child process of the sandbox
// counts their calls.
int gCalls;
int gResult;
int FakeStep(void)
{
    gCalls++;
    return gResult;
}

class Migration : public SandboxTest {
protected:
    static constexpr const char *kVersionFile = "/tmp/VERSION.old";

    // The old system's version file with the given buildnumber line
    // (none when null).
    void SetOldBuild(const char *szBuild)
    {
        std::string text = "majorversion=\"5\"\nminorversion=\"1\"\n";
        if (szBuild)
            text += std::string("buildnumber=\"") + szBuild + "\"\n";
        WriteFile(kVersionFile, text);
    }
    Result Migrate(const std::string &event, const std::string &versionFile = kVersionFile)
    {
        return Run({"updater", "-c", event, "-p", versionFile});
    }
};

TEST_F(Migration, EntrySelection)
{
    constexpr int kNet = MIGRATE_BEFORE_NETWORK_START;
    constexpr int kSvc = MIGRATE_BEFORE_SERVICE_START;
    constexpr int kAll = MIGRATE_ALL;
    struct {
        uint32_t threshold;
        int entryEvent;
        int oldBuild;
        int runEvent;
        int stepResult;
        bool runs;
        int result;
        const char *line; // the dispatch's line for the entry, "" for none
    } cases[] = {
        // Thresholded rows run for an old build at or below the threshold.
        {547, kNet, 547, kNet, 0, true, 0, "updater: update config for version: 547"},
        {547, kNet, 1, kNet, 0, true, 0, "updater: update config for version: 547"},
        {547, kNet, 548, kNet, 0, false, 0, ""},
        {547, kNet, 500, kSvc, 0, false, 0, ""},
        {547, kNet, 500, kAll, 0, true, 0, "updater: update config for version: 547"},
        {547, kNet, 547, kAll, 5, true, 0, "updater: update config for version: 547"},
        // A failing thresholded step adds no line of the dispatch.
        {547, kNet, 500, kNet, -1, true, -1, "updater: update config for version: 547"},
        // A negative old build compares as a very large one.
        {2636, kSvc, -1, kSvc, 0, false, 0, ""},
        {2636, kSvc, -1, kAll, 0, false, 0, ""},
        {0xFFFFFFFFu, kSvc, -1, kSvc, 0, true, 0, "updater: update config for version: -1"},
        // Threshold 0: every build, its event only, silent unless it fails.
        {0, kSvc, 2000, kSvc, 0, true, 0, ""},
        {0, kSvc, -1, kAll, 0, true, 0, ""},
        {0, kSvc, 2000, kNet, 0, false, 0, ""},
        {0, kSvc, 2000, kSvc, -2, true, -1, "updater: failed to update config for version: 2000"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << "threshold " << c.threshold << " event " << c.entryEvent
                                        << ", old build " << c.oldBuild << " event " << c.runEvent
                                        << ", step gives " << c.stepResult);
        Result r = InSandbox([&c] {
            MigrationEntry entry{c.threshold, static_cast<MigrationEvent>(c.entryEvent), FakeStep, "FakeStep"};
            gCalls = 0;
            gResult = c.stepResult;
            EXPECT_EQ(UPDTConfigUpdateEntry(&entry, c.oldBuild, c.runEvent), c.result);
            EXPECT_EQ(gCalls, c.runs ? 1 : 0);
        });
        std::vector<std::string> want;
        if (*c.line)
            want.push_back(c.line);
        EXPECT_EQ(MigrationLines(r.syslog), want);
    }

    InSandbox([] {
        MigrationEntry noStep{0, MIGRATE_BEFORE_SERVICE_START, nullptr, "none"};
        EXPECT_EQ(UPDTConfigUpdateEntry(nullptr, 1, MIGRATE_ALL), -1);
        EXPECT_EQ(UPDTConfigUpdateEntry(&noStep, 1, MIGRATE_ALL), -1);
    });
}

TEST_F(Migration, StepsRunForOldBuildAndEvent)
{
    // Without its file the privilege step ends at once, without a line.
    WriteFile("/etc/tavoappprivilege.conf", "");
    // Without its file the rsync secrets step fails before its closing line.
    WriteFile("/etc/rsyncd.secrets", "");
    const std::vector<std::string> everyBootOfService = {
        "UpdateUnlinkManUtil", "UpdateUnlinkOldPHPConf", "UpdateCrondConf", "UpdateZoneInfo"};
    auto serviceAfter = [&](std::vector<std::string> thresholded) {
        std::vector<std::string> v = everyBootOfService;
        v.insert(v.end(), thresholded.begin(), thresholded.end());
        v.push_back("MigrateCheckTavoLog");
        return v;
    };
    const std::vector<std::string> networkChecks = {"MigrateCheckInfoMaxLanPort", "MigrateCheckWifiBridge"};
    const std::vector<std::string> allChecks = {"MigrateSetConfigureToNo", "MigrateCheckTavoLog",
                                                "MigrateCheckInfoMaxLanPort", "MigrateCheckDomainConf",
                                                "MigrateCheckWifiBridge"};
    std::vector<std::string> allAfter2000 = {
        "UpdateUnlinkManUtil", "UpdateUnlinkOldPHPConf", "UpdateCrondConf", "UpdateZoneInfo",
        "RemoveBrowsedockPriv", "UpdateExtraPortServices", "UpdateDisableZendGuardLoader",
        "UpdateSmbAdminUsers", "UpdateDisableIntlExtension", "UpdateAutoUpdateSchedule",
        "UpdateRouterConf", "UpdateSSLInterCert", "UpdateBkpSharesToFolders", "UpdateApacheAltPortConf",
        "UpdateEventPassCrypted", "UpdateSmbPasswdFile", "UpdatePackageStartScripts",
        "UpdateEventPassReencrypt", "UpdateSmsPasswd", "UpdateNtpToNtpd", "UpdateSnmpdConf",
        "UpdateRecycleBinConf", "UpdateBackupPostvaneOldConf", "UpdateNtpServiceKeys", "UpdateDomainDNS",
        "UpdateNtpConfPrefer", "UpdateDDNSHeartbeat"};
    allAfter2000.insert(allAfter2000.end(), allChecks.begin(), allChecks.end());

    struct {
        const char *event;
        const char *build;
        std::vector<std::string> steps;
    } cases[] = {
        {"before_network_start", "500",
         {"UpdateMTUKey", "UpgradeBondMTUKey", "MigrateCheckInfoMaxLanPort", "MigrateCheckWifiBridge"}},
        {"before_network_start", "547",
         {"UpdateMTUKey", "UpgradeBondMTUKey", "MigrateCheckInfoMaxLanPort", "MigrateCheckWifiBridge"}},
        {"before_network_start", "548", {"UpgradeBondMTUKey", "MigrateCheckInfoMaxLanPort", "MigrateCheckWifiBridge"}},
        {"before_network_start", "866", networkChecks},
        // Beyond 32 bits the build is held at the largest, never wrapped.
        {"before_network_start", "4294967296", networkChecks},
        {"before_network_start", "99999999999999999999", networkChecks},
        {"before_space_assemble", "1", {"MigrateSetConfigureToNo", "MigrateCheckDomainConf"}},
        {"before_scemd_start", "1311", {"UpdateSchedPowerConfig"}},
        {"before_service_start", "2600",
         serviceAfter({"UpdateNtpServiceKeys", "UpdateDomainDNS", "UpdateNtpConfPrefer", "UpdateDDNSHeartbeat"})},
        {"before_service_start", "2600xyz",
         serviceAfter({"UpdateNtpServiceKeys", "UpdateDomainDNS", "UpdateNtpConfPrefer", "UpdateDDNSHeartbeat"})},
        {"before_service_start", "+2636", serviceAfter({"UpdateNtpConfPrefer", "UpdateDDNSHeartbeat"})},
        {"before_service_start", "2637", serviceAfter({})},
        {"before_service_start", "-1", serviceAfter({})},
        {"all", "2000", allAfter2000},
        {"all", "1", EveryLoggingStep(true)},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.event << " from build " << c.build);
        SetOldBuild(c.build);
        Result r = Migrate(c.event);
        // The steps' own results decide; which of them fail is for their
        // tests.
        EXPECT_TRUE(r.status == 0 || r.status == 255) << r.status;
        EXPECT_TRUE(HasLine(r.syslog, std::string("updater: Original version number before upgrade: ") +
                                          c.build + ", event: " + c.event));
        EXPECT_EQ(StepsRun(r.syslog, c.event), Visible(c.steps));
    }
}

// The dispatch's own lines around the steps, in order.
TEST_F(Migration, LinesOfARun)
{
    SetOldBuild("500");
    Result r = Migrate("before_network_start");
    EXPECT_EQ(r.status, 255);
    std::vector<std::string> lines = MigrationLines(r.syslog);
    for (std::string &l : lines)
        l = std::regex_replace(l, std::regex("errno=\\[[^\\]]*\\]"), "errno=[...]");
    auto from = std::find_if(lines.begin(), lines.end(),
                             [](const std::string &l) { return l.starts_with("updater: Original version"); });
    EXPECT_EQ(std::vector<std::string>(from, lines.end()),
              (std::vector<std::string>{
                  "updater: Original version number before upgrade: 500, event: before_network_start",
                  "updater: update config for version: 547",
                  "updater_lib: UpdateMTUKey, err=0",
                  "updater: update config for version: 865",
                  "updater_lib: UpgradeBondMTUKey, err=0",
                  // No defaults file: the port count cannot be copied.
                  "updater_lib: [MigrateCheckInfoMaxLanPort] failed to get maxlanport from "
                  "/etc.defaults/tavoinfo.conf errno=[...]",
                  "updater_lib: [MigrateCheckInfoMaxLanPort] Failed !",
                  "updater: failed to update config for version: 500",
                  // The wireless check succeeds without a line.
              }));
}

TEST_F(Migration, ARunWithoutFailingStepsSucceeds)
{
    // Only the power schedule runs at this event, and only up to 1311.
    SetOldBuild("1312");
    Result r = Migrate("before_scemd_start");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(StepsRun(r.syslog, "before_scemd_start"), std::vector<std::string>{});

    // The no-op row runs and succeeds: the next row follows its line
    // directly, without a failure between.
    SetOldBuild("1239");
    r = Migrate("all");
    std::vector<std::string> lines = MigrationLines(r.syslog);
    auto noOp = std::find(lines.begin(), lines.end(), "updater: update config for version: 1239");
    ASSERT_NE(noOp, lines.end());
    ASSERT_NE(noOp + 1, lines.end());
    EXPECT_EQ(noOp[1], "updater: update config for version: 1244");
}

TEST_F(Migration, RefusedRuns)
{
    struct {
        const char *event;
        const char *build;       // buildnumber of the version file; null: no such key
        const char *versionFile; // null: the test's version file
        const char *line;
    } cases[] = {
        {"ALL", "2000", nullptr, "updater: bad parameters: ALL"},
        {"Before_network_start", "2000", nullptr, "updater: bad parameters: Before_network_start"},
        {"before_service_start ", "2000", nullptr, "updater: bad parameters: before_service_start "},
        {"", "2000", nullptr, "updater: bad parameters: "},
        {"all", "2000", "", "updater: bad parameters"},
        {"all", "2000", "/tmp/missing", "updater: failed to get buildnumber from /tmp/missing"},
        {"all", nullptr, nullptr, "updater: failed to get buildnumber from /tmp/VERSION.old"},
        {"all", "", nullptr, "updater: failed to get buildnumber from /tmp/VERSION.old"},
        // The value does not fit the 64-byte buffer.
        {"all", "1234567890123456789012345678901234567890123456789012345678901234", nullptr,
         "updater: failed to get buildnumber from /tmp/VERSION.old"},
        {"all", "abc", nullptr, "updater: bad original version number: abc, event: all"},
        {"before_network_start", "0", nullptr,
         "updater: bad original version number: 0, event: before_network_start"},
        {"all", "-0", nullptr, "updater: bad original version number: -0, event: all"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << "event [" << c.event << "] build [" << (c.build ? c.build : "(none)")
                                        << "]");
        SetOldBuild(c.build);
        Result r = Migrate(c.event, c.versionFile ? c.versionFile : kVersionFile);
        EXPECT_EQ(r.status, 255);
        EXPECT_TRUE(HasLine(r.syslog, c.line)) << testing::PrintToString(MigrationLines(r.syslog));
        EXPECT_EQ(StepsRun(r.syslog, c.event), std::vector<std::string>{}) << "no step runs";
    }
}

// The update run's road: event all without the platform checks.
TEST_F(Migration, PlatformChecksOnlyWhenAsked)
{
    SetOldBuild("2615");
    const std::vector<std::string> mainSteps = {
        "UpdateUnlinkManUtil", "UpdateUnlinkOldPHPConf", "UpdateCrondConf", "UpdateZoneInfo",
        "UpdateNtpServiceKeys", "UpdateDomainDNS", "UpdateNtpConfPrefer", "UpdateDDNSHeartbeat"};
    Result r = InSandbox([] { EXPECT_EQ(UPDTConfigUpdateByEvent(kVersionFile, "all", 0), -1); });
    EXPECT_EQ(StepsRun(r.syslog, "all"), mainSteps);

    std::vector<std::string> withChecks = mainSteps;
    withChecks.insert(withChecks.end(), {"MigrateSetConfigureToNo", "MigrateCheckTavoLog",
                                         "MigrateCheckInfoMaxLanPort", "MigrateCheckDomainConf",
                                         "MigrateCheckWifiBridge"});
    r = InSandbox([] { EXPECT_EQ(UPDTConfigUpdateByEvent(kVersionFile, "all", 1), -1); });
    EXPECT_EQ(StepsRun(r.syslog, "all"), Visible(withChecks));

    // No main-table row at this event: without the checks nothing runs.
    r = InSandbox([] {
        EXPECT_EQ(UPDTConfigUpdateRun(1, MIGRATE_BEFORE_SPACE_ASSEMBLE, 0), 0);
        EXPECT_EQ(UPDTConfigUpdateRun(1, MIGRATE_BEFORE_SPACE_ASSEMBLE, 1), 0);
    });
    EXPECT_EQ(StepsRun(r.syslog, "before_space_assemble"),
              Visible({"MigrateSetConfigureToNo", "MigrateCheckDomainConf"}));
}

TEST_F(Migration, NullArgumentsAreRefused)
{
    Result r = InSandbox([] {
        EXPECT_EQ(UPDTConfigUpdateByEvent(nullptr, "all", 1), -1);
        EXPECT_EQ(UPDTConfigUpdateByEvent(kVersionFile, nullptr, 1), -1);
    });
    EXPECT_EQ(MigrationLines(r.syslog),
              (std::vector<std::string>{"updater: bad parameters", "updater: bad parameters"}));
}

}  // namespace
