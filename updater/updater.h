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
// The entry's name as a C string; szName holds 17 bytes (flash may leave
// the 16-byte field unterminated).
void UPDTFisName(const FIS_ENTRY *pEntry, char *szName);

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
/* UPDTProgressSet only when the record differs from the last one written:
 * a reader sees the same sequence of values, with fewer writes. */
int UPDTProgressUpdate(char stage, int value);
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

// External programs. They run without a shell, in the working folder,
// with the updater's environment and their standard streams on /dev/null;
// the command text of a log line is only what a person reads.

// Runs the program argv[0] (a path) with argv (null-terminated) and waits:
// its exit status (255 when it cannot be executed), 128 + the signal's
// number when a signal ended it, -1 when no child could be started.
int UPDTRunProgram(const char *const argv[]);
// As UPDTRunProgram with the program's standard output read into szOut
// (cbOut bytes, always NUL-terminated; the rest is read and dropped).
int UPDTRunProgramOutput(const char *const argv[], char *szOut, int cbOut);
// As UPDTRunProgram with the program's standard output on fdOut.
int UPDTRunProgramToFd(const char *const argv[], int fdOut);
// Runs argv as UPDTRunProgram: 0 when it exited with status 0, else -1
// with a line naming szCmd, the command as the log shows it. Null
// arguments give -1 without a line.
int UPDTExecute(const char *szCmd, const char *const argv[]);

// Flash partition layout and patch plan.

// Erase block size of the flash, from the FIS directory's device; every
// block count of the plan is in these units.
extern uint32_t gEraseBlockSize;
// The device of a partition name (any letter case) in gPartDevMap, or null.
const char *SzUPDTGetDeviceByName(const char *szName);
// Index of the FIS entry of that name (any letter case), or -1.
int GetIdxByName(const char *szName, const FIS_ENTRY *pEntries, int cEntries);
// 1 for the partitions that never move or give blocks away, else 0.
int UPDTIsFixedPartition(const char *szName);
// Fills gPatchInfo from the package and the FIS directory and sets
// gEraseBlockSize; 0, or -1 when the plan cannot be built.
int UPDTInitPatchInfo(FIS_ENTRY *pEntries, int cEntries);
// The same for the erase block size the flash reports.
int UPDTInitPatchInfoForBlock(FIS_ENTRY *pEntries, int cEntries, uint32_t cbEraseBlock);
// Describes a partition that is left alone, from its FIS entry; 0.
int UPDTPatchInfoFromFIS(UPDT_PATCH_INFO *pEntry, const FIS_ENTRY *pFis);
// 1 when one of the first count entries has a negative balance, else 0.
int UPDTNeedResize(const UPDT_PATCH_INFO *pPlan, int count);
// Lends erase blocks to the entries whose image does not fit, one at a
// time from the movable entry with the most spare blocks, then moves the
// following movable partitions and marks every changed one for writing.
// 0, or -1 when no spare block is left.
int ErrUPDTAdjustPartitionSize(UPDT_PATCH_INFO *pPlan, int count);
// The plan as UPDTDoPatch will carry it out: gPatchInfo (UPDT_PLAN_SLOTS
// entries) with the resize made, quietly; without it when it cannot be
// made (UPDTDoPatch then fails before writing).
void UPDTPlannedPatchInfo(UPDT_PATCH_INFO *pOut);
// Checksums "/dev/mtd<mtdNum>" and the entry's image padded with erased
// bytes to the device's size: 1 when they differ (or the image cannot be
// copied), 0 when equal, -1 when the device cannot be checksummed.
int UPDTBootLoaderChanged(const UPDT_PATCH_INFO *pEntry, int mtdNum);
// The POSIX cksum CRC and byte count of a file as texts (16 bytes each);
// 0, or -1 when cksum fails.
int UPDTGetChecksum(const char *szPath, char *szCrc, char *szSize);

// Flash write, verify and rollback.

// Twice the bytes of the partitions to write (written once, read back
// once), and how many of them are done: the progress of the writing.
extern uint64_t gTotalBytes;
extern uint64_t gDoneBytes;
int UPDTLowerMTU(char *szOldMtu, int cbOldMtu);
int UPDTRestoreMTU(const char *szOldMtu);
int UPDTMtdBufferAlloc(void);
int UPDTMtdBufferFree(void);
int TAVORedBootUpdCheckAndApply(void);
// Saves every partition of the FIS directory into b@ckup of the update
// folder; 0, or -1.
int UPDTBackupOldPartition(FIS_ENTRY *pEntries, int cEntries);
// Writes and verifies every marked plan entry (three attempts each) and
// records it in the FIS directory; 0, or -1.
int UPDTDoPatch(FIS_ENTRY *pEntries, int cEntries);
// Copies szSrc to its end onto szDst in blocks of cbBlock bytes, counting
// into gDoneBytes; 0, or -1. A source shorter than cbData is logged only.
int UPDTCopyFile(const char *szSrc, const char *szDst, uint64_t cbData, uint32_t cbBlock);
// Compares szSrc to its end with the start of szDev, in blocks; 0, or -1.
int UPDTVerifyFile(const char *szSrc, const char *szDev, uint64_t cbData, uint32_t cbBlock);
// Writes the saved partitions of every marked entry back to their old
// place with their old FIS entries (pEntries as read before the update);
// stops at the first failure: 0, or -1.
int UPDTRollBack(FIS_ENTRY *pEntries, int cEntries);
// Maps szDevice onto [base, base + size), unlocks and erases it and
// writes the saved partition b@ckup/mtd_<szName> back; log lines name
// szFunc. 0, or -1.
int UPDTRestorePartition(const char *szFunc, const char *szDevice, const char *szName, uint32_t base,
                         uint32_t size);

// The journal of the flash writing, "journal" in b@ckup beside the saved
// partitions: the FIS directory as read before the update, the plan, the
// partitions finished and the state. It exists from before the first
// erase until the run ends, so that the next run knows an interrupted
// one; every change is synced.

// Makes the saved partitions durable, then writes the journal (state
// "writing") with pEntries and the plan UPDTDoPatch will carry out;
// 0, or -1 (nothing written to flash).
int UPDTJournalBegin(const FIS_ENTRY *pEntries, int cEntries);
// Notes a partition written, verified and recorded in the FIS directory.
void UPDTJournalDone(const char *szPart);
// The flash holds the whole new firmware: the next run restores nothing.
void UPDTJournalWritten(void);
// The rollback starts: the next run must restore the old firmware.
void UPDTJournalRollingBack(void);
// Removes the journal (before the saved partitions it describes).
void UPDTJournalRemove(void);
// 1 when the update folder holds the journal of an earlier run, else 0.
int UPDTJournalExists(void);
// Brings the flash back to a consistent state when the journal of an
// interrupted run is in the update folder: 0 when there is none, 1 when
// the flash was restored (the journal is then gone), -1 when it could
// not be (the journal and saved partitions stay for the next run).
int UPDTRecoverFlash(void);

// Archives and the system-migration backup.
#define UPDT_SYS_PATCH_DIR UPDT_ROOT_MOUNT "/.tavo/patch"
#define UPDT_SYS_PATCH_NAME_LEN 64
#define UPDT_SYS_PATCH_MAX 9
int UPDTMoveUpgradeFiles(const char *szUpdateDir, const char *szVolume, const UPDT_PATCH_VERSION *pPatch);
// Removes what an update left on gszVolume: the archive (packed and
// unpacked) and the packages folder.
void UPDTCleanUpgradeFiles(void);
// Removes the partition backups of the update folder.
void UPDTRemoveBackup(void);
int UPDTBackupSysImage(void);
// The files of the system-migration copy, relative to the update folder;
// their number, or -1 when cMax slots are too few.
int UPDTGetSysPatchFiles(char (*rgszFiles)[UPDT_SYS_PATCH_NAME_LEN], int cMax);
// 0 when the file system of szDir has room for the files, else -1.
int UPDTCheckBackupSpace(int cFiles, const char (*rgszFiles)[UPDT_SYS_PATCH_NAME_LEN], const char *szDir);
// Empties szDir (made anew): 0, or mkdir's exit status.
int UPDTResetFolder(const char *szDir);
// Copies the files into szDir: 0, or the first failing copy's exit status.
int UPDTCopyImages(int cFiles, const char (*rgszFiles)[UPDT_SYS_PATCH_NAME_LEN], const char *szDir);

// Configuration migration.
int UPDTConfigUpdateByEvent(const char *szVersionFile, const char *szEvent, int fPlatformCheck);
