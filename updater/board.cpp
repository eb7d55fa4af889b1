// The board decision and the two boards' flash templates.
#include <cstdio>
#include <cstring>
#include <iterator>

#include "tavo/sdk.h"
#include "updater.h"

#undef TAVO_LOG_UNIT
#define TAVO_LOG_UNIT "updater"

// Run state filled by UPDTSelectBoard. The first gPatchCount slots hold the template rows and the
// rest are zero.
UPDT_PATCH_INFO gPatchInfo[UPDT_PLAN_SLOTS];
int gPatchCount;
UPDT_PART_DEV gPartDevMap[UPDT_PLAN_SLOTS];
// The device of the template's last row: /dev/mtd7 on the other board and /dev/mtd5 on the junior
// board.
char gszDevMtdPartition[16];
int gIsJunior;

namespace {

// One template row: the plan's part name, the file in the package and the flash device.
struct BoardRow {
    const char *part;
    const char *file;
    const char *device;
};

constexpr BoardRow kOtherBoard[] = {
    {"RedBoot", "RedBoot.msys", "/dev/mtd0"},
    {"zImage", "zImage", "/dev/mtd1"},
    {"rd.gz", "rd.bin", "/dev/mtd2"},
    {"AllLib.tgz", "AllLib.tgz", "/dev/mtd3"},
    {"vendor", "vendor", "/dev/mtd4"},
    {"tavocfg", "tavocfg", "/dev/mtd5"},
    {"RedBoot Config", "RedBoot Config", "/dev/mtd6"},
    {"FIS Directory", "FIS Directory", "/dev/mtd7"},
};

constexpr BoardRow kJuniorBoard[] = {
    {"RedBoot", "RedBoot.msys", "/dev/mtd0"},
    {"zImage", "zImage", "/dev/mtd1"},
    {"rd.gz", "rd.bin", "/dev/mtd2"},
    {"vendor", "vendor", "/dev/mtd3"},
    {"RedBoot Config", "RedBoot Config", "/dev/mtd4"},
    {"FIS Directory", "FIS Directory", "/dev/mtd5"},
};

constexpr const char *kHwVersionFile = "/proc/sys/kernel/tavo_hw_version";

// Tests only the first len characters, so the end can lie before the string's NUL.
bool EndsWith(const char *sz, size_t len, const char *suffix)
{
    size_t n = strlen(suffix);
    return len >= n && memcmp(sz + len - n, suffix, n) == 0;
}

// The hardware-version file decides when its first line, less its last
// character (normally the newline), ends with "-j".
bool HwVersionIsJunior()
{
    FILE *fp = fopen(kHwVersionFile, "r");
    if (!fp)
        return false;
    char line[100] = "";
    bool got = fgets(line, sizeof(line), fp) != nullptr;
    fclose(fp);
    if (!got)
        return false;
    size_t len = strlen(line);
    if (len == 0)
        return false;
    len--; // drop the last character
    return len >= 2 && EndsWith(line, len, "-j");
}

}  // namespace

// 1 when the board is a junior board, else 0.
int TAVOIsJunior(void)
{
    // An identifier shorter than six characters gives 0 without looking at the hardware file. The
    // order after that is an "sdkdebug" prefix, a "_junior" suffix, then the hardware file.
    char unique[100] = "";
    int ret = TLIBCFileGetKeyValue(TAVO_INFO_CONF_DEFAULT, "unique", unique, sizeof(unique), 0);
    size_t len = ret > 0 ? strlen(unique) : 0;
    if (len < 6)
        return 0;
    if (strncmp(unique, "sdkdebug", 8) == 0)
        return 1;
    if (len >= 7 && EndsWith(unique, len, "_junior"))
        return 1;
    return HwVersionIsJunior() ? 1 : 0;
}

// Copies the board's plan template and device map into the run state.
void UPDTSelectBoard(int isJunior)
{
    // Both tables are cleared first, so rows from an earlier call with the longer template do not
    // remain.
    const BoardRow *rows = isJunior ? kJuniorBoard : kOtherBoard;
    int count = isJunior ? static_cast<int>(std::size(kJuniorBoard))
                         : static_cast<int>(std::size(kOtherBoard));
    memset(gPatchInfo, 0, sizeof(gPatchInfo));
    memset(gPartDevMap, 0, sizeof(gPartDevMap));
    for (int i = 0; i < count; i++) {
        gPatchInfo[i].part = rows[i].part;
        gPatchInfo[i].file = rows[i].file;
        gPartDevMap[i] = {rows[i].part, rows[i].device};
    }
    gIsJunior = isJunior;
    gPatchCount = count;
    // The last row is the "FIS Directory" device in both templates.
    snprintf(gszDevMtdPartition, sizeof(gszDevMtdPartition), "%s", rows[count - 1].device);
    if (isJunior)
        TAVO_LOGERR("This is junior, gszDevMtdPartition=[%s]", gszDevMtdPartition);
    else
        TAVO_LOGERR("This is not junior, gszDevMtdPartition=[%s]", gszDevMtdPartition);
}
