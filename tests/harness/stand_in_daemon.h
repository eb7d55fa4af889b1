/* A stand-in for a daemon of the appliance that other programs signal
 * through its pid file (the cron daemon, the hardware monitor ...).
 * Made inside the sandbox (in a Call or InSandbox function): it writes its
 * pid to the pid file and appends the number of every signal it gets,
 * one per line, to a record file; at scope exit it is killed and
 * collected (the pid file stays).
 *
 *   InSandbox([] {
 *       StandInDaemon crond("/var/run/crond.pid", "/tmp/crond.signals");
 *       EXPECT_EQ(TAVOScheduleRemove("cmd"), 0);
 *       EXPECT_EQ(crond.Signals(), std::vector<int>{SIGHUP});
 *   }); */
#ifndef TAVO_HARNESS_STAND_IN_DAEMON_H
#define TAVO_HARNESS_STAND_IN_DAEMON_H

#include <sys/types.h>

#include <string>
#include <vector>

namespace tavo::harness {

class StandInDaemon {
public:
    /* Returns once the daemon catches signals and its pid file is
     * written; throws std::runtime_error when it cannot be started. */
    StandInDaemon(std::string pidFile, std::string recordFile);
    ~StandInDaemon();
    StandInDaemon(const StandInDaemon &) = delete;
    StandInDaemon &operator=(const StandInDaemon &) = delete;

    pid_t Pid() const { return pid_; }
    /* Every signal sent to it so far, in the order it handled them:
     * first a marker signal (the highest real-time one, delivered after
     * every lower signal already pending) is sent and awaited, so that
     * nothing sent before this call is missed. */
    std::vector<int> Signals() const;

private:
    std::string recordFile_;
    pid_t pid_ = -1;
    mutable int markers_ = 0;  // marker signals sent so far
};

}  // namespace tavo::harness

#endif
