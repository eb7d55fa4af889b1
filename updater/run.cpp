// Entry point of the updater: options, mode choice and the update run
// from the first progress record to the final report.
#include <dirent.h>
#include <fcntl.h>
#include <getopt.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "flash_layout.h"
#include "tavo/sdk.h"
#include "updater.h"

#undef TAVO_LOG_UNIT
#define TAVO_LOG_UNIT "updater"

char gszVolume[32];
char gszUpdateDir[256];
int gIsGroupUpdate;
int gIsNetInstall;

namespace {

constexpr const char *kDefaultVolume = "/volume1";

// Error numbers of the update run, which are its exit status:
//   0  success
//   1  the working folder at start cannot be opened
//   2  returning to it at the end failed (overrides any other number)
//   3  cannot change into the update folder
//   5, 6, 7, 8, 9, 10, 12, 13, 16, 20  the package analysis refused the package
//   15 saving the old partitions, or the journal beside them, failed
//   16 no memory for the FIS directory
//   18 the FIS directory cannot be read
//   19 the boot-loader script cannot be started, or the patch plan built
//   20 writing the new images failed (then rolled back)
//   23 allocating or releasing the MTD driver buffer failed
//   26 moving the system archive to the volume failed (then rolled back)
//   27 the FIS directory or the patch plan has overlapping partitions, or
//      ones outside the flash or not of whole erase blocks: nothing written
//   28 an interrupted update was found and the firmware saved before it
//      could not be restored: nothing else done, its journal stays
constexpr int kErrFlashLayout = 27;
constexpr int kErrRecovery = 28;

void PrintHelp()
{
    fputs("updater - firmware update and configuration migration of the appliance\n"
          "updater [-h] [[-g][-v vol][-x]] [[-c before_network_start|before_service_start]"
          "[-p version file]] [-d vol]\n"
          " -g: for group update\n"
          " -c: Do configuration upgrade\n"
          " -p: version file path for '-c' option\n"
          " -v: specify an avaible volume for upgrade task.\n"
          " -x: decompress hda1.tgz to TavoUpgrade.tar, default to mv hda1.tgz to TavoUpgrade.tar.gz\n"
          " -d: specify an upd@ter path and check version of system on disk.\n",
          stdout);
}

void SetVolume(const char *szVolume)
{
    snprintf(gszVolume, sizeof(gszVolume), "%s", szVolume);
}

struct Options {
    char szVersionFile[128] = "";
    char szEvent[64] = "";
    bool fSkipAnalysis = false; // -r
    bool fMigrate = false;      // -c
    bool fDiskCheck = false;    // -d
};

// Stage letter and error number of the run, with the progress helper that
// keeps the letter moving forward only.
struct Run {
    char stage = 'A';
    int err = 0;
    void Progress(int value) { UPDTProgressSet(stage, value); }
    void Enter(char next)
    {
        stage = next;
        Progress(0);
    }
};

using FisBuffer = std::unique_ptr<FIS_ENTRY[], decltype(&free)>;

// Reads the FIS directory of the board: a counting call for the size,
// then the entries. Returns the entry count, or an error number (< 0).
int ReadFisDirectory(FisBuffer &entries)
{
    int cbUsed = 0;
    if (TAVOMTDGetPartitionInfo(gszDevMtdPartition, nullptr, 0, &cbUsed) < 0) {
        TAVO_LOGERR("fail to get partition info");
        return -18;
    }
    entries.reset(static_cast<FIS_ENTRY *>(malloc(cbUsed > 0 ? cbUsed : 1)));
    if (!entries) {
        TAVO_LOGERR("malloc fail, errno = %d, %s", errno, strerror(errno));
        return -16;
    }
    int count = TAVOMTDGetPartitionInfo(gszDevMtdPartition, entries.get(), cbUsed, &cbUsed);
    if (count < 0) {
        TAVO_LOGERR("fail to get partition info");
        return -18;
    }
    TAVO_LOGERR("number of partitions = [%d]", count);
    for (int i = 0; i < count; i++) {
        const FIS_ENTRY &e = entries[i];
        TAVO_LOGERR("[%.16s]  0x%08lX  0x%08lX  0x%08lX\n", e.name,
                    static_cast<unsigned long>(UPDTFisGet(e.flash_base)),
                    static_cast<unsigned long>(UPDTFisGet(e.size)),
                    static_cast<unsigned long>(UPDTFisGet(e.data_length)));
    }
    return count;
}

// Derives the update folder from the program path: the folder the
// program lies in, or upd@te on the volume for a bare program name.
// Returns false when the path does not fit the folder buffer.
bool DeriveUpdateDir(const char *szProgram)
{
    const char *slash = strrchr(szProgram, '/');
    if (!slash) {
        snprintf(gszUpdateDir, sizeof(gszUpdateDir), "%s/%s", gszVolume, UPDT_UPDATE_FOLDER);
        return true;
    }
    size_t len = static_cast<size_t>(slash - szProgram);
    if (len >= sizeof(gszUpdateDir))
        return false;
    if (len == 0)
        len = 1; // the program lies in "/"
    memcpy(gszUpdateDir, szProgram, len);
    gszUpdateDir[len] = '\0';
    return true;
}

// Where the run goes after its steps: straight to the clean-up, or
// through the rollback first.
enum class Road { Cleanup, Rollback };

struct RunContext {
    Run run;
    UPDT_PATCH_VERSION patch{};
    char szOldMtu[16] = "";
    bool fMtuChanged = false;
    bool fFlashReady = false; // MTU lowered and MTD driver buffer taken
    FisBuffer fis{nullptr, &free};
    int cFis = 0;
};

// Lowers the MTU and takes the MTD driver buffer, once per run; false
// (error 23) when the buffer is refused.
bool PrepareFlash(RunContext &c)
{
    if (c.fFlashReady)
        return true;
    c.fFlashReady = true;
    c.fMtuChanged = UPDTLowerMTU(c.szOldMtu, sizeof(c.szOldMtu)) == 1;
    if (UPDTMtdBufferAlloc() < 0) {
        c.run.err = 23;
        return false;
    }
    return true;
}

// Steps 2 to 19 of the update run; sets the error number on failure.
Road RunSteps(RunContext &c, const Options &opt, const char *szProgram)
{
    Run &run = c.run;
    if (!DeriveUpdateDir(szProgram) || chdir(gszUpdateDir) != 0 ||
        !getcwd(gszUpdateDir, sizeof(gszUpdateDir))) {
        int e = errno;
        TAVO_LOGERR("fail to chdir, errno = %d, %s", e, strerror(e));
        run.err = 3;
        return Road::Cleanup;
    }
    run.Progress(10);

    // An interrupted run's flash is made consistent before anything else,
    // whatever the package in the folder is now.
    if (UPDTJournalExists()) {
        if (!PrepareFlash(c))
            return Road::Cleanup;
        if (UPDTRecoverFlash() < 0) {
            run.err = kErrRecovery;
            return Road::Cleanup;
        }
    }

    if (!gIsGroupUpdate && !opt.fSkipAnalysis) {
        int ret = UPDTAnalyze(gIsNetInstall, &c.patch);
        if (ret != 0) {
            TAVO_LOGERR("fail to analyze, error = %d, %s", ret, strerror(errno));
            run.err = ret;
            return Road::Cleanup;
        }
        run.Progress(100);
    }

    if (!PrepareFlash(c))
        return Road::Cleanup;

    run.Enter('P');
    if (TAVORedBootUpdCheckAndApply() != 0) {
        TAVO_LOGERR("fail to check if the uboot update is needed");
        run.err = 19;
        return Road::Cleanup;
    }
    c.cFis = ReadFisDirectory(c.fis);
    if (c.cFis < 0) {
        run.err = -c.cFis;
        c.cFis = 0;
        return Road::Cleanup;
    }
    run.Progress(10);
    if (UPDTInitPatchInfo(c.fis.get(), c.cFis) < 0) {
        TAVO_LOGERR("fail to initialize patch info ");
        run.err = 19;
        return Road::Cleanup;
    }
    if (UPDTCheckFlashLayout(c.fis.get(), c.cFis) < 0) {
        TAVO_LOGERR("refusing the flash layout: nothing is written");
        run.err = kErrFlashLayout;
        return Road::Cleanup;
    }
    run.Progress(20);
    if (!gIsGroupUpdate && UPDTBackupOldPartition(c.fis.get(), c.cFis) < 0) {
        TAVO_LOGERR("fail to backup old patch info ");
        run.err = 15;
        return Road::Cleanup;
    }
    if (!gIsGroupUpdate && UPDTJournalBegin(c.fis.get(), c.cFis) < 0) {
        TAVO_LOGERR("fail to write the journal of the update: nothing is written");
        run.err = 15;
        return Road::Cleanup;
    }
    run.Progress(60);
    if (UPDTDoPatch(c.fis.get(), c.cFis) < 0) {
        TAVO_LOGERR("fail to patch new binaries!!");
        run.err = 20;
        return Road::Rollback;
    }
    UPDTJournalWritten();
    run.Progress(100);

    run.Enter('C');
    if (!gIsGroupUpdate && !opt.fSkipAnalysis) {
        if (UPDTMoveUpgradeFiles(gszUpdateDir, gszVolume, &c.patch) < 0) {
            TAVO_LOGERR("Fail to move/extract hda1 and packages!!");
            run.err = 26;
            return Road::Rollback;
        }
        UPDTBackupSysImage();
    }
    if (!gIsNetInstall)
        UPDTConfigUpdateByEvent("/etc.defaults/VERSION", "all", 0);
    run.Progress(100);

    run.Enter('R');
    TAVO_LOGERR("Congratulation!! The update has been completed!!");
    UPDTLogAppend("Congratulation!! The update has been completed!!");
    UPDTRemoveBackup();
    return Road::Cleanup;
}

int UpdateRun(const Options &opt, const char *szProgram)
{
    RunContext c;
    Run &run = c.run;

    int dirFd = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd < 0) {
        TAVO_LOGERR("fail to open current directory. errno=%d, %s", errno, strerror(errno));
        run.err = 1;
    } else {
        if (RunSteps(c, opt, szProgram) == Road::Rollback) {
            // The FIS entries as read before the update describe the saved
            // partitions. When they cannot all be written back, they and
            // the journal stay: the next run restores them.
            bool restored = true;
            if (!gIsGroupUpdate) {
                UPDTJournalRollingBack();
                restored = UPDTRollBack(c.fis.get(), c.cFis) == 0;
            }
            if (restored) {
                UPDTRemoveBackup();
            } else {
                TAVO_LOGERR("UPDTRollBack() fail");
                TAVO_LOGERR("the saved partitions and the journal stay in %s/%s for the next run", gszUpdateDir,
                            UPDT_BACKUP_FOLDER);
                UPDTLogAppend("The firmware saved before the update could not be restored; "
                              "the next update run restores it.");
            }
        }
        // Clean-up, on every road from the change into the update folder on.
        if (UPDTMtdBufferFree() < 0)
            run.err = 23;
        if (c.fMtuChanged)
            UPDTRestoreMTU(c.szOldMtu);
        c.fis.reset();
        if (fchdir(dirFd) != 0)
            run.err = 2;
        close(dirFd);
    }

    if (run.err == 0) {
        run.Progress(0);
        return 0;
    }
    char szMsg[128];
    snprintf(szMsg, sizeof(szMsg), "Failed to accomplish the update! (errno = %d)", run.err);
    TAVO_LOGERR("%s", szMsg);
    UPDTLogAppend(szMsg);
    run.Progress(-run.err);
    return run.err;
}

}  // namespace

int UpdaterMain(int argc, char **argv)
{
    TAVO_LOGERR("Start of the updater...");
    UPDTProgressSet('A', 0);
    UPDTLogCheckSize();
    UPDTLogAppend("Start of the update...");
    SetVolume(kDefaultVolume);

    Options opt;
    int ch;
    opterr = 0; // the invalid-option line below replaces the parser's message
    while ((ch = getopt(argc, argv, "hgxv:r:c:p:d:")) != -1) {
        switch (ch) {
        case 'h':
            PrintHelp();
            return 0;
        case 'g':
            gIsGroupUpdate = 1;
            break;
        case 'x':
            break;
        case 'v':
            SetVolume(optarg);
            break;
        case 'r':
            SetVolume(optarg);
            opt.fSkipAnalysis = true;
            break;
        case 'c':
            snprintf(opt.szEvent, sizeof(opt.szEvent), "%s", optarg);
            opt.fMigrate = true;
            break;
        case 'p':
            snprintf(opt.szVersionFile, sizeof(opt.szVersionFile), "%s", optarg);
            break;
        case 'd':
            SetVolume(optarg);
            opt.fDiskCheck = true;
            break;
        default:
            TAVO_LOGERR("updater: invalid option [%c]", ch);
            return -1;
        }
    }

    gIsNetInstall = access("/initrd", F_OK) != 0;

    if (opt.fDiskCheck)
        return UPDTCheckDiskVersion(gszVolume, gIsNetInstall);
    if (opt.fMigrate)
        return UPDTConfigUpdateByEvent(opt.szVersionFile, opt.szEvent, 1);

    UPDTSelectBoard(TAVOIsJunior());
    return UpdateRun(opt, argv[0]);
}
