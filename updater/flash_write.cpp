// Writing the flash: every partition is saved first, then each planned
// partition is unlocked, erased, written and read back (three attempts)
// and its new place recorded in the FIS directory.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/internal/malloc_ptr.h"
#include "core/internal/unique_handles.h"
#include "tavo/sdk.h"
#include "flash_layout.h"
#include "read_full.h"
#include "updater.h"

#undef TAVO_LOG_UNIT
#define TAVO_LOG_UNIT "updater"

// gTotalBytes is set by UPDTDoPatch to twice the marked data bytes, since each byte is written
// once and read back once. gDoneBytes counts the bytes streamed so far in both passes.
uint64_t gTotalBytes;
uint64_t gDoneBytes;

namespace {

constexpr int kAttempts = 3;
// The write pass moves 16 KiB per block and the verify pass 8 KiB.
constexpr uint32_t kWriteBlock = 0x4000;
constexpr uint32_t kVerifyBlock = 0x2000;
// Backup progress starts at 30 and adds 5 per partition, so the fourth partition (i = 3) reports
// 45.
constexpr int kBackupProgressFirst = 30;
constexpr int kBackupProgressStep = 5;

using tavo::MallocPtr;
using tavo::UniqueFd;

// 60 to 100 while the images are written and read back.
void WriteProgress()
{
    // Example: with gTotalBytes 1000 and gDoneBytes 500, this reports 60 + 20000/1000 = 80. The
    // check keeps a plan with nothing marked from dividing by zero.
    if (gTotalBytes != 0)
        UPDTProgressUpdate('P', static_cast<int>(60 + gDoneBytes * 40 / gTotalBytes));
}

// Retries only when a signal interrupts the call. A short count is returned as it is, and the
// caller treats any count other than len as a failure.
ssize_t WriteSome(int fd, const void *buf, size_t len)
{
    ssize_t n;
    do {
        n = write(fd, buf, len);
    } while (n < 0 && errno == EINTR);
    return n;
}

// The image file of a plan entry inside the update folder; false when
// the path does not fit.
bool ImagePath(const UPDT_PATCH_INFO &e, char *szPath, size_t cbPath)
{
    // snprintf returns the length it would have needed, so a value of cbPath or more means the
    // path was cut short.
    int n = snprintf(szPath, cbPath, "%s/%s", gszUpdateDir, e.file);
    return n >= 0 && static_cast<size_t>(n) < cbPath;
}

// Records the entry's new place in the FIS directory, under the name as
// the directory spells it.
bool RecordInFis(const UPDT_PATCH_INFO &e, const FIS_ENTRY *pEntries, int cEntries)
{
    mtd_fis_entry_user rec;
    memset(&rec, 0, sizeof(rec));
    // Uses the directory's own spelling of the name when GetIdxByName finds e.part, otherwise
    // e.part itself. The place and data length come from the plan entry, with datalen cut to 32
    // bits.
    int idx = GetIdxByName(e.part, pEntries, cEntries);
    char name[17];
    if (idx >= 0)
        UPDTFisName(&pEntries[idx], name);
    else
        snprintf(name, sizeof(name), "%s", e.part);
    memcpy(rec.name, name, strnlen(name, sizeof(rec.name) - 1));
    rec.flash_base = e.start;
    rec.size = e.size;
    rec.data_length = static_cast<uint32_t>(e.datalen);
    if (TAVOMTDModifyFISEntry(gszDevMtdPartition, &rec) < 0) {
        syslog(LOG_ERR, "%s: TAVOMTDModifyFISEntry() fail", "UPDTDoPatch");
        return false;
    }
    return true;
}

}  // namespace

// Empties and recreates the backup folder, then copies every partition listed in pEntries, marked
// or not, to mtd_<name>, which UPDTRestorePartition reads back. Any failure returns -1 at once, so
// later partitions get no backup.
int UPDTBackupOldPartition(FIS_ENTRY *pEntries, int cEntries)
{
    if (!pEntries || cEntries <= 0) {
        TAVO_FLASHLOG("parameter error ");
        return -1;
    }
    char szDir[4096], szCmd[4096];
    snprintf(szDir, sizeof(szDir), "%s/%s", gszUpdateDir, UPDT_BACKUP_FOLDER);
    snprintf(szCmd, sizeof(szCmd), "/bin/rm -rf %s/%s; /bin/mkdir -p %s/%s", gszUpdateDir,
             UPDT_BACKUP_FOLDER, gszUpdateDir, UPDT_BACKUP_FOLDER);
    syslog(LOG_ERR, "szCmd=[%s]", szCmd);
    // As in "rm; mkdir", only mkdir decides.
    const char *rm[] = {"/bin/rm", "-rf", szDir, nullptr};
    const char *mkdir[] = {"/bin/mkdir", "-p", szDir, nullptr};
    // rm's result is ignored, because a missing folder is not an error here.
    UPDTRunProgram(rm);
    if (UPDTExecute(szCmd, mkdir) < 0)
        return -1;

    for (int i = 0; i < cEntries; i++) {
        char name[17];
        UPDTFisName(&pEntries[i], name);
        const char *szDevice = SzUPDTGetDeviceByName(name);
        if (!szDevice) {
            TAVO_FLASHLOG("fail to get device path");
            return -1;
        }
        char szIf[64], szOf[512];
        snprintf(szIf, sizeof(szIf), "if=%s", szDevice);
        snprintf(szOf, sizeof(szOf), "of=%s/%s/mtd_%s", gszUpdateDir, UPDT_BACKUP_FOLDER, name);
        snprintf(szCmd, sizeof(szCmd), "/bin/dd if=\"%s\" of=\"%s/%s/mtd_%s\" bs=16384", szDevice,
                 gszUpdateDir, UPDT_BACKUP_FOLDER, name);
        TAVO_FLASHLOG("command=[%s]", szCmd);
        const char *dd[] = {"/bin/dd", szIf, szOf, "bs=16384", nullptr};
        if (UPDTExecute(szCmd, dd) < 0)
            return -1;
        UPDTProgressSet('P', kBackupProgressFirst + kBackupProgressStep * i);
    }
    return 0;
}

int UPDTDoPatch(FIS_ENTRY *pEntries, int cEntries)
{
    if (!pEntries || cEntries <= 0) {
        TAVO_FLASHLOG("parameter error ");
        return -1;
    }
    // Partition sizes are adjusted before the order is planned, and a failed resize returns -1
    // before any partition is erased.
    if (UPDTNeedResize(gPatchInfo, gPatchCount)) {
        TAVO_FLASHLOG("NEED RESIZE THE PARTITION");
        if (ErrUPDTAdjustPartitionSize(gPatchInfo, gPatchCount) < 0) {
            TAVO_FLASHLOG("fail to resize");
            return -1;
        }
    }
    // In a resize, the partitions go to their new places in an order that
    // never leaves the directory describing overlapping partitions.
    std::vector<int> order;
    // When no order exists, the update stops with -1 before any erase, leaving the flash
    // untouched.
    if (!UPDTPlanOrder(gPatchInfo, gPatchCount, UPDTFisRanges(pEntries, cEntries),
                       UPDTPlanRanges(gPatchInfo, gPatchCount), order)) {
        TAVO_FLASHLOG("no order of the writes keeps the FIS directory free of overlaps");
        return -1;
    }
    uint64_t total = 0;
    // Example: marked entries of 3 MiB and 1 MiB give a total of 4 MiB and a gTotalBytes of 8 MiB.
    for (int i = 0; i < gPatchCount; i++)
        if (gPatchInfo[i].fneedupdate)
            total += static_cast<uint32_t>(gPatchInfo[i].datalen);
    gTotalBytes = total * 2;

    // doneBefore holds the progress bytes of the finished entries. Each attempt resets gDoneBytes
    // to it, so a failed attempt is not counted twice.
    uint64_t doneBefore = 0;
    for (int i : order) {
        const UPDT_PATCH_INFO &e = gPatchInfo[i];
        if (!e.fneedupdate) {
            syslog(LOG_ERR, "%s: skip updating [%s]", __func__, e.part);
            continue;
        }
        const char *szDevice = SzUPDTGetDeviceByName(e.part);
        if (!szDevice) {
            TAVO_FLASHLOG("fail to get device path");
            return -1;
        }
        // The partition is resized to its planned place once, before the attempts; every attempt
        // writes into that extent.
        if (TAVOMTDModifyPartitionSize(szDevice, e.start, e.size) < 0) {
            syslog(LOG_ERR, "%s: TAVOMTDModifyPartitionSize() fail", __func__);
            return -1;
        }
        // Unlock, erase, write and read back; a failure starts the next
        // attempt with the unlock.
        // Room for the longest folder and image name.
        char szImage[512];
        // A path that does not fit ends the update with -1 before anything is written.
        if (!ImagePath(e, szImage, sizeof(szImage)))
            return -1;
        const uint64_t cb = static_cast<uint32_t>(e.datalen);
        bool written = false;
        // attempt counts from 0, so the logs read [0/3], [1/3], [2/3]. A failed step skips the
        // rest of that attempt, and the next attempt starts again with the unlock.
        for (ssize_t attempt = 0; attempt < kAttempts && !written; attempt++) {
            gDoneBytes = doneBefore;
            WriteProgress();
            if (TAVOMTDUnlockPartition(szDevice) < 0) {
                syslog(LOG_ERR, "%s: unlock [%s] fail", __func__, szDevice);
                continue;
            }
            TAVO_STEPLOG("Try to Erase MTD Partition(%s), [%zd/%d]...", szDevice, attempt, kAttempts);
            if (TAVOMTDErasePartition(szDevice) < 0) {
                syslog(LOG_ERR, "%s: TAVOMTDErasePartition() fail", __func__);
                continue;
            }
            TAVO_STEPLOG("Try to Write MTD Partition(%s), [%zd/%d]...", szDevice, attempt, kAttempts);
            if (UPDTCopyFile(szImage, szDevice, cb, kWriteBlock) < 0)
                continue;
            TAVO_STEPLOG("Try to Verify MTD Partition(%s), [%zd/%d]...", szDevice, attempt, kAttempts);
            // A mismatch in the read-back counts as a failed attempt, so the next attempt erases
            // and writes again.
            written = UPDTVerifyFile(szImage, szDevice, cb, kVerifyBlock) == 0;
        }
        if (!written) {
            TAVO_STEPLOG("Try to Update [%s] %zd counts failed ...", szDevice,
                         static_cast<ssize_t>(kAttempts));
            return -1;
        }
        // The directory gets the new place only after a verified write, and the journal mark comes
        // after that.
        if (!RecordInFis(e, pEntries, cEntries))
            return -1;
        UPDTJournalDone(e.part);
        syslog(LOG_ERR, "%s: Finish updating [%s]", __func__, e.part);
        // Adds exactly what the write and verify passes added to gDoneBytes, so the next entry's
        // resets start from the right point.
        doneBefore += 2 * uint64_t{static_cast<uint32_t>(e.datalen)};
    }
    return 0;
}

namespace {

// Streams an image of cbData bytes from szSrc in blocks of cbBlock,
// handing each block (with a spare block when asked) to onBlock, which
// logs its own failure; counts the bytes into the progress. Log lines name
// szFunc, the call being served.
template <class OnBlock>
int StreamImage(const char *szFunc, const char *szSrc, const char *szDst, int dstFlags, uint64_t cbData,
                uint32_t cbBlock, bool spare, OnBlock &&onBlock)
{
    // The device is opened after the image, so a missing image fails before the device is touched.
    // The UniqueFd and MallocPtr holders release everything on every return.
    UniqueFd src(open(szSrc, O_RDONLY | O_CLOEXEC));
    if (!src) {
        TAVO_STEPLOG_AS(szFunc, "open [%s] error: (%d) %s.", szSrc, errno, strerror(errno));
        return -1;
    }
    UniqueFd dst(open(szDst, dstFlags | O_CLOEXEC));
    if (!dst) {
        TAVO_STEPLOG_AS(szFunc, "open [%s] error: (%d) %s.", szDst, errno, strerror(errno));
        return -1;
    }
    MallocPtr<char> block(static_cast<char *>(malloc(cbBlock)));
    // second exists only for verification, where it receives the bytes read from the device.
    MallocPtr<char> second(spare ? static_cast<char *>(malloc(cbBlock)) : nullptr);
    if (!block || (spare && !second)) {
        TAVO_STEPLOG_AS(szFunc, "malloc [%zd] fail: (%d) %s.", static_cast<ssize_t>(cbBlock), errno,
                        strerror(errno));
        return -1;
    }
    uint64_t done = 0;
    // The stream stops only at the end of the image or on an error. The image must be exactly
    // cbData long: for cbData 0x5000 and cbBlock 0x4000, the reads return 0x4000, 0x1000 and then
    // 0. A longer image is still streamed in full and then fails here.
    for (;;) {
        ssize_t n = ReadFull(src.Get(), block.get(), cbBlock);
        if (n == 0) {
            // An image that is not as long as its data length would leave
            // the FIS entry describing bytes that were never written.
            if (done != cbData) {
                TAVO_STEPLOG_AS(szFunc, "read file [%s] only %lld bytes, %lld bytes needed: (%d) %s.", szSrc,
                                static_cast<long long>(done), static_cast<long long>(cbData), errno,
                                strerror(errno));
                return -1;
            }
            return 0;
        }
        if (n < 0) {
            TAVO_STEPLOG_AS(szFunc, "read file [%s] error: (%d) %s.", szSrc, errno, strerror(errno));
            return -1;
        }
        // onBlock receives the offset of the block's first byte, which is the count before this
        // block is added.
        if (!onBlock(dst.Get(), block.get(), second.get(), static_cast<size_t>(n), done))
            return -1;
        done += static_cast<uint64_t>(n);
        gDoneBytes += static_cast<uint64_t>(n);
        WriteProgress();
    }
}

}  // namespace

int UPDTCopyFile(const char *szSrc, const char *szDst, uint64_t cbData, uint32_t cbBlock)
{
    if (!szSrc || !szDst || cbData == 0 || cbBlock == 0)
        return -1;
    // The destination is opened without O_CREAT or O_TRUNC, so it must already exist, and bytes
    // beyond cbData are left as they are.
    return StreamImage(__func__, szSrc, szDst, O_WRONLY, cbData, cbBlock, false,
                       [&](int dst, const char *image, char *, size_t n, uint64_t) {
                           if (WriteSome(dst, image, n) == static_cast<ssize_t>(n))
                               return true;
                           TAVO_STEPLOG_AS("UPDTCopyFile", "write file [%s] error: (%d) %s.", szDst, errno,
                                           strerror(errno));
                           return false;
                       });
}

int UPDTVerifyFile(const char *szSrc, const char *szDev, uint64_t cbData, uint32_t cbBlock)
{
    if (!szSrc || !szDev || cbData == 0 || cbBlock == 0)
        return -1;
    return StreamImage(__func__, szSrc, szDev, O_RDONLY, cbData, cbBlock, true,
                       [&](int dev, const char *image, char *flash, size_t n, uint64_t offset) {
                           if (ReadFull(dev, flash, n) != static_cast<ssize_t>(n)) {
                               TAVO_STEPLOG_AS("UPDTVerifyFile", "read file [%s] error: (%d) %s.", szDev, errno,
                                               strerror(errno));
                               return false;
                           }
                           if (memcmp(image, flash, n) != 0) {
                               TAVO_STEPLOG_AS("UPDTVerifyFile", "compare file [%s] vs [%s] error at offset 0x%lld",
                                               szSrc, szDev, static_cast<long long>(offset));
                               return false;
                           }
                           return true;
                       });
}
