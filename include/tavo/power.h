/* Scheduled power-on and power-off of the box: /etc/power_sched.conf.
 *
 *   [Power On schedule]
 *   <entry>            one decimal number per line
 *   [Power Off schedule]
 *   <entry>
 *
 * An entry packs: bit 24 enabled, bits 16-22 the week days (bit 16 + k
 * for day k, 0 Sunday), bits 8-12 the hour, bits 0-5 the minute. */
#ifndef TAVO_POWER_H
#define TAVO_POWER_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define TAVO_POWER_SCHED_FILE    "/etc/power_sched.conf"
#define TAVO_POWER_SCHED_ON      "Power On schedule"
#define TAVO_POWER_SCHED_OFF     "Power Off schedule"
#define TAVO_POWER_SCHED_MAX     100 /* entries of each kind read back */

#define TAVO_POWER_ENTRY(enabled, weekDayMask, hour, minute)                              \
    ((uint32_t)((enabled) ? 1u << 24 : 0u) | ((uint32_t)((weekDayMask) & 0x7F) << 16) | \
     ((uint32_t)((hour) & 0x1F) << 8) | (uint32_t)((minute) & 0x3F))

/* Reads up to cOnMax power-on and cOffMax power-off entries (at most
 * TAVO_POWER_SCHED_MAX each) into the arrays and their numbers into *pcOn
 * and *pcOff. No file: none of either. 0, or -1 (ERR_BAD_PARAMETERS,
 * ERR_OPEN_FAILED, ERR_READ_FAILED, ERR_FORMAT_ERROR for a line that is
 * neither one of the two section headers nor a number). */
int TAVOPowerSchedGet(uint32_t *rgOn, int cOnMax, int *pcOn, uint32_t *rgOff, int cOffMax, int *pcOff);
/* Writes the file with these entries, replacing it whole. 0, or -1. */
int TAVOPowerSchedSet(const uint32_t *rgOn, int cOn, const uint32_t *rgOff, int cOff);

#ifdef __cplusplus
}
#endif

#endif
