/* Whether the test program runs under a user-mode emulator (qemu-user, as
 * tools/cross.sh runs another processor's build). Such an emulator
 * answers ENOSYS to requests it does not know (the MTD driver's, the
 * ethtool request) and numbers the processes of a new PID namespace in its
 * own way; tests that need those skip with the limit named:
 *
 *   TAVO_SKIP_UNDER_EMULATION("qemu-user does not pass on the MTD requests");
 */
#ifndef TAVO_HARNESS_EMULATION_H
#define TAVO_HARNESS_EMULATION_H

#include <gtest/gtest.h>

namespace tavo::harness {

/* The machine that uname() reports differs from the kernel's own
 * (/proc/sys/kernel/arch): an emulator reports the target's. Decided once. */
bool RunningUnderEmulation();

}  // namespace tavo::harness

#define TAVO_SKIP_UNDER_EMULATION(reason)                                      \
    do {                                                                      \
        if (::tavo::harness::RunningUnderEmulation())                         \
            GTEST_SKIP() << "skipped under emulation: " << (reason);          \
    } while (0)

#endif
