// Is the package's boot loader already in flash? The image is compared
// with the whole device after padding it with erased bytes, so that an
// unchanged boot loader is never rewritten.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "tavo/sdk.h"
#include "updater.h"

#undef TAVO_LOG_UNIT
#define TAVO_LOG_UNIT "updater"

namespace {

constexpr const char *kCksum = "/usr/bin/cksum";
constexpr const char *kImageCopy = "/tmp/imgbuff.tmp";

// Removes the padded copy on every way out.
struct CopyRemover {
    ~CopyRemover() { unlink(kImageCopy); }
};

// Appends cb erased bytes (0xFF) to the copy; false when that fails.
bool PadWithErasedBytes(long long cb)
{
    int fd = open(kImageCopy, O_WRONLY | O_APPEND | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return false;
    char ff[4096];
    memset(ff, 0xFF, sizeof(ff));
    bool ok = true;
    while (ok && cb > 0) {
        size_t n = cb < static_cast<long long>(sizeof(ff)) ? static_cast<size_t>(cb) : sizeof(ff);
        ok = write(fd, ff, n) == static_cast<ssize_t>(n);
        cb -= static_cast<long long>(n);
    }
    return close(fd) == 0 && ok;
}

}  // namespace

int UPDTGetChecksum(const char *szPath, char *szCrc, char *szSize)
{
    const char *argv[] = {kCksum, szPath, nullptr};
    char out[256];
    // Without both words there is nothing to compare: a device that cannot
    // be read must not pass for a changed (or unchanged) boot loader.
    char crc[16], size[16];
    if (!szPath || UPDTRunProgramOutput(argv, out, sizeof(out)) != 0 ||
        sscanf(out, "%15s %15s", crc, size) != 2) {
        syslog(LOG_ERR, "Fail to get checksum of %s\n", szPath ? szPath : "");
        return -1;
    }
    memcpy(szCrc, crc, sizeof(crc));
    memcpy(szSize, size, sizeof(size));
    return 0;
}

int UPDTBootLoaderChanged(const UPDT_PATCH_INFO *pEntry, int mtdNum)
{
    char szDevice[32];
    snprintf(szDevice, sizeof(szDevice), "%s%d", "/dev/mtd", mtdNum);
    char crcDevice[16], sizeDevice[16];
    if (UPDTGetChecksum(szDevice, crcDevice, sizeDevice) != 0)
        return -1;

    CopyRemover remover;
    // cp follows a link at its target; the copy is always made anew.
    unlink(kImageCopy);
    char szCmd[512];
    snprintf(szCmd, sizeof(szCmd), "/bin/cp %s %s", pEntry->file, kImageCopy);
    const char *argv[] = {"/bin/cp", pEntry->file, kImageCopy, nullptr};
    int status = UPDTRunProgram(argv);
    if (status != 0) {
        TAVO_LOGERR("fail to copy Image (%s) to a temp file. WEXITSTATUS()=%d", szCmd, status);
        return status > 0 ? status : 1;
    }
    // A copy that cannot be padded would compare short: rewrite instead.
    long long pad = strtoll(sizeDevice, nullptr, 10) - pEntry->datalen;
    if (!PadWithErasedBytes(pad))
        return 1;

    char crcImage[16], sizeImage[16];
    if (UPDTGetChecksum(kImageCopy, crcImage, sizeImage) != 0)
        return 0;
    return strcmp(crcDevice, crcImage) != 0 ? 1 : 0;
}
