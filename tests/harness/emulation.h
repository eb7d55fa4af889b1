/* Whether the test program runs under a user-mode emulator (qemu-user, as
 * tools/cross.sh runs another processor's build). Such an emulator
 * answers ENOSYS to requests it does not know (the MTD driver's, the
 * ethtool request) and numbers the processes of a new PID namespace in its
 * own way; tests that need those skip with the limit named:
 *
 *   TAVO_SKIP_UNDER_EMULATION(tavo::harness::kEmulatedMtdRequests);
 */
#ifndef TAVO_HARNESS_EMULATION_H
#define TAVO_HARNESS_EMULATION_H

#include <gtest/gtest.h>

namespace tavo::harness {

/* The machine that uname() reports differs from the kernel's own
 * (/proc/sys/kernel/arch): an emulator reports the target's. Decided once. */
bool RunningUnderEmulation();

/* The limits of qemu-user that tests meet, as their skip messages name them. */
inline constexpr const char *kEmulatedMtdRequests =
    "qemu-user answers ENOSYS to the MTD requests";
inline constexpr const char *kEmulatedEthtool = "qemu-user answers ENOSYS to SIOCETHTOOL";
inline constexpr const char *kEmulatedSpeed =
    "under qemu-user one store outlasts the 5 seconds a reader waits for its lock";
inline constexpr const char *kEmulatedPidNamespace =
    "qemu-user numbers the processes of a new PID namespace in its own way";

}  // namespace tavo::harness

#define TAVO_SKIP_UNDER_EMULATION(reason)                                      \
    do {                                                                      \
        if (::tavo::harness::RunningUnderEmulation())                         \
            GTEST_SKIP() << "skipped under emulation: " << (reason);          \
    } while (0)

#endif
