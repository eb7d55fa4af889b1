/* Hardware services of the board: the fan table of the model, the fan
 * speed type the hardware monitor runs, and what the board can do. */
#ifndef TAVO_HARDWARE_H
#define TAVO_HARDWARE_H

#ifdef __cplusplus
extern "C" {
#endif

#define TAVO_SCEMD_PID_FILE "/var/run/scemd.pid"
/* Signal that makes the hardware monitor read its fan settings again. */
#define TAVO_SCEMD_SIG_FAN_RELOAD 46

/* Key of /etc/tavoinfo.conf holding the fan speed type. */
#define TAVO_KEY_FAN_SPEED_TYPE "fan_config_type_internal"

/* Fan table types of the models. */
#define TAVO_FAN_TABLE_FIXED     1 /* one speed: nothing to choose */
#define TAVO_FAN_TABLE_TWO_SPEED 2 /* runs "low" */
#define TAVO_FAN_TABLE_DEFAULT   3 /* "high" unless chosen otherwise */
#define TAVO_FAN_TABLE_DUAL_MODE 4 /* "low" and "low_stop" */

/* Fan speed types and their texts. */
#define TAVO_FAN_SPEED_HIGH     0 /* "high" */
#define TAVO_FAN_SPEED_LOW      1 /* "low" */
#define TAVO_FAN_SPEED_LOW_STOP 2 /* "low_stop" */

/* Capabilities of the board. */
#define TAVO_HW_CAP_RTC_POWERON 3 /* the clock can switch the box on */

/* The fan table type of this model, from "unique" and
 * "support_fan_adjust_dual_mode" of /etc.defaults/tavoinfo.conf: a model
 * with dual mode has type 4, the others as the model table says. The
 * type, or 0 for a model the table does not know (ERR_NOT_SUPPORT), or -1
 * when the model cannot be read. */
int TAVOFanTypeCheck(void);
/* Stores the text of the speed type in fan_config_type_internal and has
 * the hardware monitor read it again (signal 46 to the pid of its pid
 * file; nothing is sent when the file holds no pid above 1). 0, or -1
 * (ERR_BAD_PARAMETERS for an unknown type, what the write recorded,
 * ERR_SYS_UNKNOWN when the signal could not be sent). */
int TAVOFanSpeedTypeSet(int type);
/* 1 when the board has the capability, 0 when not (also for one this
 * build does not know). The board's answers are read from
 * /etc.defaults/tavoinfo.conf ("hw_rtc_poweron" for
 * TAVO_HW_CAP_RTC_POWERON), "yes" meaning it has it. */
int TAVOHWCapabilityGet(int capability);

#ifdef __cplusplus
}
#endif

#endif
