// The kernel's idea of the time zone is machine-wide; TAVOZoneSet reaches
// it through this seam, which tests point at a recorder.
#ifndef TAVO_SERVICES_INTERNAL_ZONE_KERNEL_H
#define TAVO_SERVICES_INTERNAL_ZONE_KERNEL_H

namespace tavo {

// Tells the kernel the minutes west of UTC (settimeofday without a time);
// 0, or -1 with errno.
using KernelZoneSetter = int (*)(int minutesWest);
extern KernelZoneSetter gKernelZoneSetter;

}  // namespace tavo

#endif
