// The updater's run state and the steps the update run calls.
#pragma once

#include <mtd/mtd-user.h>
#include <stdint.h>

#include "tavo/mtd_kernel_ext.h"

// Run state, process-wide (read by the flash plan and writer too).
extern char gszVolume[32];         // data volume of the update, "/volume1" by default
extern char gszUpdateDir[256];     // the update folder, absolute once the run is in it
extern char gszDevMtdPartition[16]; // MTD device holding the board's FIS directory
extern int gIsGroupUpdate;         // -g
extern int gIsNetInstall;          // running from the flash ramdisk ("/initrd" absent)
extern int gIsJunior;

#define UPDT_UPDATE_FOLDER "upd@te"
#define UPDT_BACKUP_FOLDER "b@ckup"
#define UPDT_ROOT_MOUNT "/tmpRoot"
#define UPDT_SYS_DISK "/dev/hda1"

// One entry of the boot loader's FIS directory as it lies in flash:
// 256 bytes, words big-endian. Only name, flash base, size and data
// length are used; the directory ends at the first entry whose first byte
// is 0xFF (erased flash).
typedef struct {
    char name[16];
    uint8_t flash_base[4];
    uint8_t reserved1[4];
    uint8_t size[4];
    uint8_t reserved2[4];
    uint8_t data_length[4];
    uint8_t reserved3[256 - 36];
} FIS_ENTRY;
static_assert(sizeof(FIS_ENTRY) == 256, "FIS entries are 256 bytes in flash");

uint32_t UPDTFisGet(const uint8_t be[4]);
void UPDTFisPut(uint8_t be[4], uint32_t value);

// One entry of the patch plan.
typedef struct {
    const char *part;    // partition name as in the FIS directory
    const char *file;    // image file, relative to the update folder
    uint32_t start;      // flash address of the partition
    int32_t datalen;     // bytes to write, or the FIS data length when not written
    uint32_t size;       // partition size in bytes
    int32_t balance;     // spare erase blocks (negative: the image does not fit)
    int32_t delta;       // erase blocks gained (+) or given away (-) by the resize
    int32_t fneedupdate; // 1 when the partition is written
} UPDT_PATCH_INFO;

typedef struct {
    const char *part;    // partition name; null ends the map
    const char *device;  // MTD device path
} UPDT_PART_DEV;

#define UPDT_PLAN_SLOTS 9
extern UPDT_PATCH_INFO gPatchInfo[UPDT_PLAN_SLOTS];
extern int gPatchCount;
extern UPDT_PART_DEV gPartDevMap[UPDT_PLAN_SLOTS];

// The package's version record (72 bytes on the board).
typedef struct {
    char unique[36];
    int32_t major;
    int32_t minor;
    int32_t buildphase;
    int32_t buildnumber;
    int32_t versioncode;     // major * 100 + minor % 100
    int64_t extractsize;     // KiB
    int64_t packageextractsize; // KiB
} UPDT_PATCH_VERSION;

// The installed system's version record; note the order differs.
typedef struct {
    char unique[36];
    int32_t major;
    int32_t minor;
    int32_t versioncode;
    int32_t buildnumber;
    int32_t buildphase;
} UPDT_SYS_VERSION;

// Entry point (main.cpp calls it).
int UpdaterMain(int argc, char **argv);

// MTD device access. Each call opens the device, issues its requests and
// closes it again; every failure is logged and gives -1.

// Reads the device's MTD information (MEMGETINFO) into pInfo, which is
// zeroed first; cbInfo is its size, at least sizeof(struct mtd_info_user).
int TAVOMTDGetDeviceInfo(const char *szDevice, struct mtd_info_user *pInfo, int cbInfo);
// Reads the FIS directory on szDevice: 256-byte entries up to the first
// one whose first byte is 0xFF. Returns the number of entries and sets
// *pcbUsed to 256 times that. pEntries null counts only; otherwise the
// entries are copied into it and must fit cbEntries bytes, else -1
// ("not enough memory").
int TAVOMTDGetPartitionInfo(const char *szDevice, FIS_ENTRY *pEntries, int cbEntries, int *pcbUsed);
// Erases the whole partition (size as MEMGETINFO reports it).
int TAVOMTDErasePartition(const char *szDevice);
// Lock or unlock the whole partition: TAVOMTDILock with fLock 1 or 0.
int TAVOMTDLockPartition(const char *szDevice);
int TAVOMTDUnlockPartition(const char *szDevice);
// Locks the whole partition when fLock is 1, else unlocks it.
int TAVOMTDILock(const char *szDevice, int fLock);
// Maps the device onto the flash range [start, start + size); its size
// becomes size. A range that is empty or passes 4 GiB is refused (EINVAL).
int TAVOMTDModifyPartitionSize(const char *szDevice, uint32_t start, uint32_t size);
// Sends pEntry to the FIS directory device szDevice: the directory entry
// of that name gets its flash base, size and data length. At most 15
// characters of the name are sent, always NUL-terminated.
int TAVOMTDModifyFISEntry(const char *szDevice, const struct mtd_fis_entry_user *pEntry);

// Board decision; copies the board's plan template and device map.
int TAVOIsJunior(void);
void UPDTSelectBoard(int isJunior);

// Update log, progress and message files.
#define UPDT_LOG_FILE "/var/log/tavoupdate.log"
#define UPDT_PROGRESS_FILE "/tmp/update.progress"
#define UPDT_MESSAGE_FILE "/tmp/update.message"
void UPDTLogAppend(const char *szText);
void UPDTLogCheckSize(void);
int UPDTProgressSet(char stage, int value);
int UPDTWriteLockedFile(const char *szPath, const char *szText, int fWait);
// Sets "extramsg" of the message file; failures never change the run.
void UPDTMessageSet(const char *szText);

// Package analysis and version gate.
int UPDTAnalyze(int isNetInstall, UPDT_PATCH_VERSION *pPatch);
int UPDTGetPatchVersion(const char *szDir, UPDT_PATCH_VERSION *pPatch, int *pErr);
int UPDTGetSysVersion(const char *szRoot, UPDT_SYS_VERSION *pSys, int *pErr);
int UPDTCheckVersion(const UPDT_SYS_VERSION *pSys, const UPDT_PATCH_VERSION *pPatch,
                     int isNetInstall, int fSameBuild, int *pErr);
int UPDTCheckUnique(const char *szSysUnique, const char *szPatchUnique);
int UPDTCheckSysPartition(const UPDT_PATCH_VERSION *pPatch);
int UPDTSysPartitionIsSufficient(int64_t extractSizeKiB);
int UPDTSysPartitionIsResizable(uint64_t hda1Sectors);
int CheckPackageSize(const UPDT_PATCH_VERSION *pPatch);
int UPDTCheckDiskVersion(const char *szDir, int isNetInstall);
int UPDTMountRoot(const char *szDevice, const char *szDir);
int UPDTUmountRoot(const char *szDir);

// Flash phase.
int UPDTLowerMTU(char *szOldMtu, int cbOldMtu);
int UPDTRestoreMTU(const char *szOldMtu);
int UPDTMtdBufferAlloc(void);
int UPDTMtdBufferFree(void);
int TAVORedBootUpdCheckAndApply(void);
int UPDTInitPatchInfo(FIS_ENTRY *pEntries, int cEntries);
int UPDTBackupOldPartition(FIS_ENTRY *pEntries, int cEntries);
int UPDTDoPatch(FIS_ENTRY *pEntries, int cEntries);
int UPDTRollBack(FIS_ENTRY *pEntries, int cEntries);

// Archives and the system-migration backup.
int UPDTMoveUpgradeFiles(const char *szUpdateDir, const char *szVolume, const UPDT_PATCH_VERSION *pPatch);
int UPDTBackupSysImage(void);
void UPDTRemoveBackup(void);

// Configuration migration.
int UPDTConfigUpdateByEvent(const char *szVersionFile, const char *szEvent, int fPlatformCheck);
