/* Telling an emulated run from a native one: see emulation.h. */
#include "harness/emulation.h"

#include <sys/utsname.h>

#include <fstream>
#include <string>

namespace tavo::harness {

namespace {

bool Decide()
{
    // An emulator passes this file through. Without it (an old kernel)
    // the run counts as native.
    std::ifstream in("/proc/sys/kernel/arch");
    std::string kernel;
    if (!std::getline(in, kernel) || kernel.empty())
        return false;
    struct utsname u {};
    if (uname(&u) != 0)
        return false;
    return kernel != u.machine;
}

}  // namespace

bool RunningUnderEmulation()
{
    // Decided before any sandbox, whose /proc/sys/kernel may be replaced.
    static const bool emulated = Decide();
    return emulated;
}

}  // namespace tavo::harness
