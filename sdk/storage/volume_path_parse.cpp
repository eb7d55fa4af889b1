// Kinds of volume paths: internal volumes, X volumes, USB and eSATA disks.
#include <cctype>
#include <cstdlib>
#include <cstring>

#include "tavo/log.h"
#include "tavo/storage.h"

namespace {

struct Prefix {
    const char *text;
    int kind;
    bool numbered; // the number must run to the end or to a "/"
};

// Longer prefixes first: "/volume" begins all of them.
constexpr Prefix kPrefixes[] = {
    {"/volumeX", TAVO_VOLUME_X, true},
    {"/volumeUSB", TAVO_VOLUME_USB, false},
    {"/volumeSATA", TAVO_VOLUME_SATA, false},
    {"/volume", TAVO_VOLUME_INTERNAL, true},
};

bool NumberRunsToEnd(const char *sz)
{
    const char *p = sz;
    while (isdigit(static_cast<unsigned char>(*p)))
        p++;
    return p > sz && (*p == '\0' || *p == '/');
}

}  // namespace

int TAVOVolumePathParse(const char *szPath, TAVO_VOLUME *pVolume)
{
    if (!szPath || !pVolume) {
        TAVO_SETERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    for (const Prefix &p : kPrefixes) {
        size_t len = strlen(p.text);
        if (strncmp(szPath, p.text, len) != 0)
            continue;
        const char *rest = szPath + len;
        if (p.numbered && !NumberRunsToEnd(rest))
            break;
        pVolume->number = static_cast<int32_t>(strtol(rest, nullptr, 10));
        pVolume->kind = p.kind;
        return 1;
    }
    TAVO_SYSLOG(LOG_DEBUG, "NOT supported volume path: %s", szPath);
    return 0;
}
