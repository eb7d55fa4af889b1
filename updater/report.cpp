// The update's outputs for people and for the process that watches the
// run: the update log, the progress file and the message file.
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <utility>

#include "tavo/sdk.h"
#include "updater.h"

#undef TAVO_LOG_UNIT
#define TAVO_LOG_UNIT "updater"

namespace {
constexpr off_t kLogSizeLimit = 10000;
constexpr int kLockTries = 21;
constexpr useconds_t kLockPauseUs = 337;

// The last progress record written, and the file it went to, for
// UPDTProgressUpdate.
struct LastProgress {
    char stage = 0;
    int value = -1;
    dev_t dev = 0;
    ino_t ino = 0;
} gLastProgress;

// The progress file's identity; {0, 0} when it cannot be examined.
std::pair<dev_t, ino_t> ProgressFileId()
{
    struct stat st;
    if (stat(UPDT_PROGRESS_FILE, &st) != 0)
        return {0, 0};
    return {st.st_dev, st.st_ino};
}
}  // namespace

// Appends "<local time>\t<text>" to the update log; failures are ignored.
void UPDTLogAppend(const char *szText)
{
    if (!szText)
        return;
    char szTime[64] = "";
    time_t now = time(nullptr);
    struct tm tmLocal;
    if (localtime_r(&now, &tmLocal))
        strftime(szTime, sizeof(szTime), "%Y/%m/%d %H:%M:%S", &tmLocal);
    std::string line;
    line.reserve(strlen(szText) + 24);
    line.append(szTime).append("\t").append(szText);
    TLIBCErrorLogSet(UPDT_LOG_FILE, line.c_str());
}

// Empties the update log when it has grown beyond its limit.
void UPDTLogCheckSize(void)
{
    struct stat st;
    if (stat(UPDT_LOG_FILE, &st) == 0 && st.st_size > kLogSizeLimit)
        TLIBCErrorLogClear(UPDT_LOG_FILE);
}

// Writes szText at the start of szPath, without truncating it, under an
// exclusive advisory lock that is never waited on for long: 0, -1 (cannot
// open or create), -2 (lock refused), -3 (write failed).
int UPDTWriteLockedFile(const char *szPath, const char *szText, int fWait)
{
    FILE *fp = fopen(szPath, "r+");
    if (!fp)
        fp = fopen(szPath, "w");
    if (!fp)
        return -1;
    int fd = fileno(fp);
    int tries = fWait ? kLockTries : 1;
    bool locked = false;
    for (int i = 0; i < tries && !locked; i++) {
        locked = flock(fd, LOCK_EX | LOCK_NB) == 0;
        if (!locked && fWait)
            usleep(kLockPauseUs);
    }
    if (!locked) {
        fclose(fp);
        return -2;
    }
    size_t len = strlen(szText);
    int ret = (fwrite(szText, 1, len, fp) == len && fflush(fp) == 0) ? 0 : -3;
    flock(fd, LOCK_UN);
    fclose(fp);
    return ret;
}

// One progress record: the stage letter, the value and six blanks that
// cover what a longer earlier record left behind.
int UPDTProgressSet(char stage, int value)
{
    char szRecord[32];
    snprintf(szRecord, sizeof(szRecord), "%c:%d:      ", stage, value);
    int r = UPDTWriteLockedFile(UPDT_PROGRESS_FILE, szRecord, 1);
    gLastProgress = LastProgress{};
    if (r == 0) {
        auto [dev, ino] = ProgressFileId();
        gLastProgress = LastProgress{stage, value, dev, ino};
    }
    return r;
}

int UPDTProgressUpdate(char stage, int value)
{
    // Written again when the file is another one than the record went to.
    if (gLastProgress.stage == stage && gLastProgress.value == value && gLastProgress.ino != 0 &&
        ProgressFileId() == std::make_pair(gLastProgress.dev, gLastProgress.ino))
        return 0;
    return UPDTProgressSet(stage, value);
}

void UPDTMessageSet(const char *szText)
{
    TLIBCFileSetKeyValue(UPDT_MESSAGE_FILE, "extramsg", szText, TAVO_INFO_FORMAT);
}
