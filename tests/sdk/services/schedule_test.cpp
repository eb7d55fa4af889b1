// Scheduled tasks as crontab lines: writing them field by field, reading
// them back, finding them by their whole command, and waking the cron
// daemon (a stand-in that records the signals it gets).
#include "tavo/schedule.h"

#include <signal.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "harness/host_util.h"
#include "harness/stand_in_daemon.h"
#include "services_fixture.h"
#include "tavo/err.h"

namespace {

using tavo::harness::StandInDaemon;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// File where the recording daemon writes each signal it receives.
constexpr const char *kSignals = "/tmp/crond.signals";

TAVOSCHEDULE Schedule(int mask, int start, int step, int last, int minute, const char *szCommand)
{
    // Zeroed first, so strncpy with one byte less than the buffer always leaves the command
    // terminated.
    TAVOSCHEDULE s{};
    s.weekDayMask = mask;
    s.startHour = start;
    s.hourStep = step;
    s.lastHour = last;
    s.minute = minute;
    std::strncpy(s.szCommand, szCommand, sizeof(s.szCommand) - 1);
    return s;
}

// The tab-separated fields of a crontab line.
std::vector<std::string> Fields(const std::string &line)
{
    return tavo_test::SplitText(line, '\t');
}

std::vector<std::string> Lines(const std::string &text)
{
    std::vector<std::string> lines;
    size_t from = 0;
    for (size_t nl; (nl = text.find('\n', from)) != std::string::npos; from = nl + 1)
        lines.push_back(text.substr(from, nl - from));
    // A last piece without a newline is kept and tagged, so a missing final newline fails a
    // comparison instead of vanishing.
    if (from < text.size())
        lines.push_back(text.substr(from) + "(no newline)");
    return lines;
}

class ScheduleTest : public ServicesTest {
protected:
    // Two lines every test expects to stay untouched ahead of the schedule lines.
    static constexpr const char *kHeader = "SHELL=/bin/sh\n# m h dom mon dow user command\n";
};

TEST_F(ScheduleTest, ASchedulesLineFieldByFieldAndBack)
{
    const std::string php = "/usr/bin/php -n -d safe_mode_exec_dir='' /usr/tavo/bin/autoupdate.php";
    // Week-day mask bit n is day n, day 0 first: 18 gives days 1 and 4, 1|64 days 0 and 6, 72 days
    // 3 and 6, and 127, all seven, is written as *; hours are one hour when start equals last,
    // else start-last/step, so 0-23/6 runs at 0, 6, 12 and 18, four times, and 9-17/1 nine times.
    struct {
        TAVOSCHEDULE s;
        std::vector<std::string> fields;  // minute, hours, dom, month, week days, user, command
        int runsPerDay;
    } cases[] = {
        {Schedule(127, 3, 0, 3, 0, "/sbin/poweroff"), {"0", "3", "*", "*", "*", "root", "/sbin/poweroff"}, 1},
        {Schedule(18, 7, 0, 7, 5, "a"), {"5", "7", "*", "*", "1,4", "root", "a"}, 1},
        {Schedule(127, 0, 6, 23, 59, "b"), {"59", "0-23/6", "*", "*", "*", "root", "b"}, 4},
        // One hour only: the step does not show.
        {Schedule(1 | 64, 5, 2, 5, 1, "c"), {"1", "5", "*", "*", "0,6", "root", "c"}, 1},
        {Schedule(72, 9, 1, 17, 30, php.c_str()), {"30", "9-17/1", "*", "*", "3,6", "root", php}, 9},
    };
    WriteFile("/etc/crontab", kHeader);
    InSandbox([&] {
        for (auto &c : cases) {
            // Each command is new to the file, so setting with fAdd 0 appends a line for it.
            EXPECT_EQ(TAVOScheduleSet(&c.s, 0), 0) << c.s.szCommand;
            TAVOSCHEDULE back;
            // Filling the result with 0x55 makes each checked field prove it was written by the
            // read.
            std::memset(&back, 0x55, sizeof(back));
            ASSERT_EQ(TAVOScheduleGet(c.s.szCommand, &back), 1) << c.s.szCommand;
            EXPECT_EQ(back.weekDayMask, c.s.weekDayMask);
            EXPECT_EQ(back.startHour, c.s.startHour);
            EXPECT_EQ(back.lastHour, c.s.lastHour);
            // A single hour reads back with step 0 whatever step was written.
            EXPECT_EQ(back.hourStep, c.s.startHour == c.s.lastHour ? 0 : c.s.hourStep);
            EXPECT_EQ(back.minute, c.s.minute);
            EXPECT_EQ(back.runsPerDay, c.runsPerDay);
            EXPECT_STREQ(back.szCommand, c.s.szCommand);
        }
    });
    std::vector<std::string> lines = Lines(ReadFile("/etc/crontab"));
    ASSERT_EQ(lines.size(), 2 + std::size(cases));
    EXPECT_EQ(lines[0], "SHELL=/bin/sh");
    for (size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(Fields(lines[2 + i]), cases[i].fields) << lines[2 + i];
    // The rewritten crontab is mode 0644.
    EXPECT_EQ(ModeOf("/etc/crontab"), 0644u);
}

TEST_F(ScheduleTest, ACommandIsItsWholeField)
{
    WriteFile("/etc/crontab", std::string(kHeader) +
                                  "0\t1\t*\t*\t*\troot\tbackup --full\n"
                                  "#0\t2\t*\t*\t*\troot\tbackup\n"
                                  "0 4 * * 2 root   /usr/bin/sync  now  \n");
    InSandbox([] {
        TAVOSCHEDULE s;
        // Neither a prefix nor a part nor a commented-out line is a schedule.
        for (const char *cmd : {"backup", "backup --", "--full", "sync", "/usr/bin/sync"}) {
            TLIBCErrSet(ERR_SUCCESS);
            EXPECT_EQ(TAVOScheduleGet(cmd, &s), 0) << cmd;
            EXPECT_EQ(TLIBCErrGet(), ERR_KEY_NOT_FOUND) << cmd;
        }
        // Blanks inside the command are kept, those around it are not.
        ASSERT_EQ(TAVOScheduleGet("/usr/bin/sync  now", &s), 1);
        EXPECT_STREQ(s.szCommand, "/usr/bin/sync  now");
        // Mask 4 is bit 2, from the week-day field 2.
        EXPECT_EQ(s.weekDayMask, 4);
        EXPECT_EQ(s.startHour, 4);

        TAVOSCHEDULE b = Schedule(127, 3, 0, 3, 0, "backup");
        // The only backup line is commented out, so this first set appends one; the second finds
        // that new line and moves it to hour 5.
        EXPECT_EQ(TAVOScheduleSetNoHup(&b, 0), 0);
        b.startHour = b.lastHour = 5;
        EXPECT_EQ(TAVOScheduleSetNoHup(&b, 0), 0);
        // Removing a command that no line holds succeeds and changes nothing.
        EXPECT_EQ(TAVOScheduleRemove("backup --"), 0);
    });
    EXPECT_EQ(ReadFile("/etc/crontab"), std::string(kHeader) +
                                            "0\t1\t*\t*\t*\troot\tbackup --full\n"
                                            "#0\t2\t*\t*\t*\troot\tbackup\n"
                                            "0 4 * * 2 root   /usr/bin/sync  now  \n"
                                            "0\t5\t*\t*\t*\troot\tbackup\n");
    InSandbox([] {
        // Removal takes the active backup line and leaves the commented one; the update replaces
        // backup --full's whole line with the given text, adding the newline.
        EXPECT_EQ(TAVOScheduleRemove("backup"), 0);
        EXPECT_EQ(TAVOCrontabUpdate("backup --full", "1\t1\t*\t*\t*\troot\tbackup --full", 0), 0);
    });
    EXPECT_EQ(ReadFile("/etc/crontab"), std::string(kHeader) +
                                            "1\t1\t*\t*\t*\troot\tbackup --full\n"
                                            "#0\t2\t*\t*\t*\troot\tbackup\n"
                                            "0 4 * * 2 root   /usr/bin/sync  now  \n");
}

TEST_F(ScheduleTest, AnAddedLineStartsALineOfItsOwn)
{
    const std::string unfinished = "SHELL=/bin/sh\n0\t1\t*\t*\t*\troot\told";
    TAVOSCHEDULE s = Schedule(2, 1, 0, 1, 2, "new");
    for (int fAdd : {0, 1}) {
        SCOPED_TRACE(fAdd);
        WriteFile("/etc/crontab", unfinished);
        InSandbox([&] { EXPECT_EQ(TAVOScheduleSetNoHup(&s, fAdd), 0); });
        // Whether adding or setting an unknown command, a newline ends the unfinished line before
        // the new one is appended.
        EXPECT_EQ(ReadFile("/etc/crontab"), unfinished + "\n2\t1\t*\t*\t1\troot\tnew\n");
    }
    // Adding does not look for the command's line; setting does.
    InSandbox([&] {
        EXPECT_EQ(TAVOScheduleSetNoHup(&s, 1), 0);
        s.minute = 3;
        // Setting rewrites the first line whose command is new, the earlier one, so it gets minute
        // 3 while the copy just appended keeps 2.
        EXPECT_EQ(TAVOScheduleSetNoHup(&s, 0), 0);
    });
    EXPECT_EQ(ReadFile("/etc/crontab"), unfinished + "\n3\t1\t*\t*\t1\troot\tnew\n2\t1\t*\t*\t1\troot\tnew\n");
}

TEST_F(ScheduleTest, ReadingLines)
{
    // An hours field over 200 characters long, which must fail as a format error.
    const std::string longHours = "1-2/3" + std::string(200, '4');
    // A command of 1100 characters, longer than a record's command can hold.
    const std::string longCommand(1100, 'x');
    struct {
        const char *what;
        std::string line;
        int result;
        int mask, start, step, last, minute;
        const char *logged;
    } cases[] = {
        {"days above 6", "0\t3\t*\t*\t1,9\troot\tcmd", 1, 2, 3, 0, 3, 0, "wday field exceeded. : 9"},
        {"day 7 alone", "0\t3\t*\t*\t7\troot\tcmd", 1, 0, 3, 0, 3, 0, nullptr},
        {"blanks as separators", "15 2-20/3 * * 0,1,2,3,4,5,6 root cmd", 1, 127, 2, 3, 20, 15, nullptr},
        {"hour above 23", "0\t24\t*\t*\t*\troot\tcmd", -1, 0, 0, 0, 0, 0, "hour field exceeded. : 24"},
        {"last below start", "0\t5-3/1\t*\t*\t*\troot\tcmd", -1, 0, 0, 0, 0, 0, "hour field exceeded. : 5-3/1"},
        {"step above 23", "0\t0-23/24\t*\t*\t*\troot\tcmd", -1, 0, 0, 0, 0, 0, "hour field exceeded. : 0-23/24"},
        {"three-digit hour", "0\t123\t*\t*\t*\troot\tcmd", -1, 0, 0, 0, 0, 0, "hour field format error. : 123"},
        {"every hour", "0\t*\t*\t*\t*\troot\tcmd", -1, 0, 0, 0, 0, 0, "hour field format error. : *"},
        {"long hour field", "0\t" + longHours + "\t*\t*\t*\troot\tcmd", -1, 0, 0, 0, 0, 0, nullptr},
        {"named day", "0\t3\t*\t*\tmon\troot\tcmd", -1, 0, 0, 0, 0, 0, "wday field format error. : mon"},
        {"day of month", "0\t3\t1\t*\t*\troot\tcmd", -1, 0, 0, 0, 0, 0, "schedule line format error."},
    };
    // Traces: week days above 6 are dropped with a log, so 1,9 gives mask 2 and 7 alone gives mask
    // 0; blanks separate fields as tabs do, and 2-20/3 gives start 2, last 20, step 3; hour 24, a
    // last hour below the start, a step of 24, three digits, *, an overlong field, a named day and
    // any day of month but * each fail with ERR_FORMAT_ERROR.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        WriteFile("/etc/crontab", std::string(kHeader) + c.line + "\n");
        InSandbox([&c] {
            TAVOSCHEDULE s{};
            EXPECT_EQ(TAVOScheduleGet("cmd", &s), c.result);
            if (c.result == 1) {
                EXPECT_EQ(s.weekDayMask, c.mask);
                EXPECT_EQ(s.startHour, c.start);
                EXPECT_EQ(s.hourStep, c.step);
                EXPECT_EQ(s.lastHour, c.last);
                EXPECT_EQ(s.minute, c.minute);
            } else {
                EXPECT_EQ(TLIBCErrGet(), ERR_FORMAT_ERROR);
            }
        });
        // Only cases with a message check the log.
        if (c.logged) {
            EXPECT_TRUE(Logged(c.logged)) << c.logged;
        }
    }

    WriteFile("/etc/crontab", "0\t3\t*\t*\t*\troot\t" + longCommand + "\n");
    InSandbox([&] {
        TAVOSCHEDULE s;
        // A line whose command is longer than a record holds fails with ERR_NOT_ENOUGH_MEMORY.
        EXPECT_EQ(TAVOScheduleGet(longCommand.c_str(), &s), -1);
        EXPECT_EQ(TLIBCErrGet(), ERR_NOT_ENOUGH_MEMORY);
        EXPECT_EQ(TAVOScheduleGet(nullptr, &s), -1);
        EXPECT_EQ(TLIBCErrGet(), ERR_BAD_PARAMETERS);
        EXPECT_EQ(TAVOScheduleGet("cmd", nullptr), -1);
        EXPECT_EQ(TLIBCErrGet(), ERR_BAD_PARAMETERS);
    });

    // No crontab holds no schedule; one that cannot be read is an error.
    std::filesystem::remove(HostPath("/etc/crontab"));
    InSandbox([] {
        TAVOSCHEDULE s;
        // A missing file reads as not found and returns 0.
        EXPECT_EQ(TAVOScheduleGet("cmd", &s), 0);
    });
    // A directory in the crontab's place cannot be read, so the read fails and is logged.
    MakeDir("/etc/crontab");
    InSandbox([] {
        TAVOSCHEDULE s;
        EXPECT_EQ(TAVOScheduleGet("cmd", &s), -1);
    });
    EXPECT_TRUE(Logged("TAVOScheduleGet("));
    EXPECT_TRUE(Logged("): fail to get schedule line from /etc/crontab"));
}

TEST_F(ScheduleTest, RecordsThatCannotBeWritten)
{
    // Each record breaks one rule: at least one of the week's seven day bits, hours 0 to 23 with
    // last not below start, a step below 24, a minute below 60, and a non-empty command on one
    // line that does not start with a blank and ends inside its buffer.
    struct {
        const char *what;
        TAVOSCHEDULE s;
    } cases[] = {
        {"no day", Schedule(0, 1, 0, 1, 0, "cmd")},
        {"days beyond the week only", Schedule(128, 1, 0, 1, 0, "cmd")},
        {"start hour 24", Schedule(127, 24, 0, 24, 0, "cmd")},
        {"negative start", Schedule(127, -1, 0, 1, 0, "cmd")},
        {"last below start", Schedule(127, 5, 1, 4, 0, "cmd")},
        {"step 24", Schedule(127, 0, 24, 23, 0, "cmd")},
        {"minute 60", Schedule(127, 0, 0, 0, 60, "cmd")},
        {"empty command", Schedule(127, 0, 0, 0, 0, "")},
        {"command over two lines", Schedule(127, 0, 0, 0, 0, "cmd\n* * * * * root /bin/evil")},
        {"command after a blank", Schedule(127, 0, 0, 0, 0, " cmd")},
        {"unterminated command", Schedule(127, 0, 0, 0, 0, "")},
    };
    // The last case fills the whole command buffer with x, leaving no terminator.
    std::memset(cases[std::size(cases) - 1].s.szCommand, 'x', TAVO_SCHEDULE_CMD_SIZE);
    WriteFile("/etc/crontab", kHeader);
    InSandbox([&] {
        // The recording daemon is registered in crond's pid file, so any wake-up would show in its
        // signals.
        StandInDaemon crond(TAVO_CROND_PID_FILE, kSignals);
        for (const auto &c : cases) {
            SCOPED_TRACE(c.what);
            TLIBCErrSet(ERR_SUCCESS);
            EXPECT_EQ(TAVOScheduleSet(&c.s, 0), -1);
            EXPECT_EQ(TLIBCErrGet(), ERR_BAD_PARAMETERS);
            // SetNoHup with fAdd 1 refuses the same records.
            EXPECT_EQ(TAVOScheduleSetNoHup(&c.s, 1), -1);
        }
        EXPECT_EQ(TAVOScheduleSet(nullptr, 0), -1);
        EXPECT_EQ(TLIBCErrGet(), ERR_BAD_PARAMETERS);
        EXPECT_EQ(TAVOScheduleRemove(nullptr), -1);
        EXPECT_EQ(TLIBCErrGet(), ERR_BAD_PARAMETERS);
        EXPECT_EQ(TAVOCrontabUpdate(nullptr, "x", 1), -1);
        // A replacement holding a newline is refused, so one call can write only one line.
        EXPECT_EQ(TAVOCrontabUpdate("cmd", "0 1 * * * root cmd\n0 2 * * * root evil", 1), -1);
        EXPECT_EQ(TLIBCErrGet(), ERR_BAD_PARAMETERS);
        // No refused call wakes the daemon.
        EXPECT_THAT(crond.Signals(), IsEmpty());
    });
    EXPECT_EQ(ReadFile("/etc/crontab"), kHeader);
    EXPECT_TRUE(Logged("TAVOScheduleSet("));
    EXPECT_TRUE(Logged("): time or command error 1,0,0,1,cmd"));
    EXPECT_TRUE(Logged("): PTAVOSCHEDULE is NULL"));
}

TEST_F(ScheduleTest, TheCronDaemonIsWokenAfterAChange)
{
    // The crontab starts at 0600; after the changes it must be 0644.
    WriteFile("/etc/crontab", kHeader, 0600);
    InSandbox([] {
        StandInDaemon crond(TAVO_CROND_PID_FILE, kSignals);
        TAVOSCHEDULE s = Schedule(127, 1, 0, 1, 0, "cmd");
        EXPECT_EQ(TAVOScheduleSetNoHup(&s, 0), 0);
        EXPECT_EQ(TAVOCrontabUpdate("cmd", nullptr, 0), 0);
        // Setting without hang-up and an update with wake flag 0 send no signal.
        EXPECT_THAT(crond.Signals(), IsEmpty());
        // Set wakes the daemon with one SIGHUP after writing.
        EXPECT_EQ(TAVOScheduleSet(&s, 0), 0);
        EXPECT_THAT(crond.Signals(), ElementsAre(SIGHUP));
        // Each wake-up is counted before the next change: two hang-ups
        // pending at once reach the daemon as one.
        EXPECT_EQ(TAVOScheduleRemove("cmd"), 0);
        EXPECT_THAT(crond.Signals(), ElementsAre(SIGHUP, SIGHUP));
        // Removing what is not there still wakes it.
        EXPECT_EQ(TAVOScheduleRemove("cmd"), 0);
        EXPECT_THAT(crond.Signals(), ElementsAre(SIGHUP, SIGHUP, SIGHUP));
        // An update with wake flag 1 adds the new line and sends SIGHUP.
        EXPECT_EQ(TAVOCrontabUpdate("other", "0\t1\t*\t*\t*\troot\tother", 1), 0);
        EXPECT_THAT(crond.Signals(), ElementsAre(SIGHUP, SIGHUP, SIGHUP, SIGHUP));
    });
    // Only the other line remains, since cmd was removed above.
    EXPECT_EQ(ReadFile("/etc/crontab"), std::string(kHeader) + "0\t1\t*\t*\t*\troot\tother\n");
    EXPECT_EQ(ModeOf("/etc/crontab"), 0644u);
}

TEST_F(ScheduleTest, OnlyAPidFileHoldingADaemonsPidIsSignalled)
{
    WriteFile("/etc/crontab", kHeader);
    struct {
        const char *content;  // of the pid file; null: no pid file
        bool logged;
    } cases[] = {{nullptr, false}, {"", true}, {"1\n", true}, {"0\n", true}, {"abc\n", true}, {"-1\n", true}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.content ? c.content : "(none)");
        std::filesystem::remove(HostPath(TAVO_CROND_PID_FILE));
        auto r = InSandbox([&c] {
            // The daemon is registered under /tmp/real.pid, not the crond pid file, so nothing
            // written to that file names it.
            StandInDaemon crond("/tmp/real.pid", kSignals);
            if (c.content) {
                FILE *fp = fopen(TAVO_CROND_PID_FILE, "w");
                ASSERT_NE(fp, nullptr);
                fputs(c.content, fp);
                fclose(fp);
            }
            TAVOSCHEDULE s = Schedule(127, 1, 0, 1, 0, "cmd");
            // The changes succeed whatever the pid file holds; only the wake-up is skipped.
            EXPECT_EQ(TAVOScheduleSet(&s, 0), 0);
            EXPECT_EQ(TAVOScheduleRemove("cmd"), 0);
            // No case signals the daemon: 1 is init, and 0 and -1 would make kill reach a process
            // group or every process.
            EXPECT_THAT(crond.Signals(), IsEmpty());
        });
        bool logged = false;
        // The failure is looked for in this run's own syslog lines; with no pid file at all
        // nothing is logged.
        for (const auto &line : r.syslog)
            logged |= line.find("Failed to hup crond") != std::string::npos;
        EXPECT_EQ(logged, c.logged);
    }
    EXPECT_EQ(ReadFile("/etc/crontab"), kHeader);
}

TEST_F(ScheduleTest, AMissingCrontabIsMadeOnlyToHoldALine)
{
    InSandbox([] {
        // Removing from a missing crontab succeeds without creating it.
        EXPECT_EQ(TAVOScheduleRemove("cmd"), 0);
        EXPECT_EQ(access(TAVO_CRONTAB, F_OK), -1);
        TAVOSCHEDULE s = Schedule(127, 1, 0, 1, 0, "cmd");
        EXPECT_EQ(TAVOScheduleSet(&s, 0), 0);
    });
    // The created file holds the new line only, without the header.
    EXPECT_EQ(ReadFile("/etc/crontab"), "0\t1\t*\t*\t*\troot\tcmd\n");
    EXPECT_EQ(ModeOf("/etc/crontab"), 0644u);
}

}  // namespace
