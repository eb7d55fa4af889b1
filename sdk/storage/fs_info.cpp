// What is mounted on a folder: device, room, mode and file-system type.
#include <sys/vfs.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "mount_table.h"
#include "tavo/log.h"

using namespace tavo::storage;

namespace {

// The file-system type code of a mount, or -1 when it has none.
int TypeCode(const mntent &m, const struct statfs &st)
{
    // The mount table's name is checked first because statfs gives ext2, ext3 and ext4 the same
    // code.
    if (std::string_view(m.mnt_type) == "ext4")
        return FS_TYPE_EXT4;
    // Codes not listed yield -1, and FSInfoGetAll then leaves that path's slot empty.
    switch (static_cast<uint32_t>(st.f_type)) {
    case 0xEF53:     // ext2/ext3/ext4
    case 0x01021994: // tmpfs
    case 0x6969:     // NFS
        return FS_TYPE_EXT3;
    case 0x4D44:
        return FS_TYPE_VFAT;
    case 0x5346544E: // NTFS
    case 0x65735546: // FUSE
        return FS_TYPE_NTFS;
    case 0xFF534D42:
        return FS_TYPE_CIFS;
    case 0x482B:
        return FS_TYPE_HFSPLUS;
    case 0x9660:
        return FS_TYPE_ISO9660;
    case 0x15013346:
        return FS_TYPE_UDF;
    case 0x25521814:
        return FS_TYPE_REISERFS;
    default:
        return -1;
    }
}

// Frees each of the n slots, null ones included, and then the array.
void FreeAll(FS_INFO **rgp, int n)
{
    for (int i = 0; i < n; i++)
        free(rgp[i]);
    free(rgp);
}

}  // namespace

// The array has one slot per listed path, null where the path is not a mount point or its mount
// could not be read; the result counts the filled slots, and the caller frees each slot and the
// array.
int FSInfoGetAll(const TLIBSZLIST *pPaths, FS_INFO ***prgpInfo)
{
    if (!pPaths || !prgpInfo) {
        TAVO_LOGERR("null input found in FSInfoGetAll()");
        return -1;
    }
    const int n = pPaths->nItem;
    // At least one slot is allocated, so an empty list still returns an array and a count of 0.
    FS_INFO **rgp = static_cast<FS_INFO **>(calloc(n > 0 ? n : 1, sizeof(FS_INFO *)));
    if (!rgp) {
        TAVO_LOGERR("Failed to calloc for FS_INFO pointer array");
        TAVO_SETERR(ERR_OUT_OF_MEMORY);
        return -1;
    }
    bool failed = false;
    int last = 0; // the search starts where the last match was
    bool opened = ForEachMount([&](const mntent &m) {
        if (failed || IsLayered(m) || n == 0)
            return;
        int pos = -1;
        // The search runs in a circle from last, so paths listed in mount order are found on the
        // first check; e.g. with n=3 and last=2 the slots 2, 0, 1 are tried.
        for (int k = 0; k < n; k++) {
            int i = (last + k) % n;
            if (strcmp(TLIBCSzListGet(pPaths, i), m.mnt_dir) == 0) {
                pos = i;
                break;
            }
        }
        if (pos < 0)
            return;
        last = pos;
        // A mount point listed twice is answered by its last entry.
        free(rgp[pos]);
        rgp[pos] = nullptr;
        auto *info = static_cast<FS_INFO *>(calloc(1, sizeof(FS_INFO)));
        if (!info) {
            TAVO_LOGERR("Failed to calloc for %s", m.mnt_dir);
            TAVO_SETERR(ERR_OUT_OF_MEMORY);
            failed = true;
            return;
        }
        const char *path = TLIBCSzListGet(pPaths, pos);
        snprintf(info->szPath, sizeof(info->szPath), "%s", path);
        snprintf(info->szDevice, sizeof(info->szDevice), "%s", m.mnt_fsname);
        // The mode is read-only only when OptionsBegin matches "ro"; any other options count as
        // read-write.
        info->mountMode = OptionsBegin(m, "ro") ? FS_MOUNT_RO : FS_MOUNT_RW;
        struct statfs st;
        // statfs is asked about the listed path; a failure drops only this entry and the walk goes
        // on.
        if (statfs(path, &st) != 0) {
            TAVO_LOGERR("Failed to statfs %s", path);
            free(info);
            return;
        }
        int type = TypeCode(m, st);
        if (type < 0) {
            free(info);
            return;
        }
        // Both factors are widened to 64 bits before multiplying, so large volumes do not
        // overflow.
        info->ullAvail = static_cast<uint64_t>(st.f_bavail) * static_cast<uint64_t>(st.f_bsize);
        info->ullTotal = static_cast<uint64_t>(st.f_blocks) * static_cast<uint64_t>(st.f_bsize);
        info->type = type;
        rgp[pos] = info;
    });
    if (!opened) {
        TAVO_LOGERR("Failed to open /proc/mounts, errno=%m");
        FreeAll(rgp, n);
        return -1;
    }
    // An allocation failure discards every entry already found.
    if (failed) {
        FreeAll(rgp, n);
        return -1;
    }
    int count = 0;
    for (int i = 0; i < n; i++)
        count += rgp[i] != nullptr;
    *prgpInfo = rgp;
    return count;
}

// Looks up one path through FSInfoGetAll; it returns 0 with *ppInfo null when the path is not a
// mount point.
int FSInfoGet(const char *szPath, FS_INFO **ppInfo)
{
    if (!szPath || !ppInfo) {
        TAVO_LOGERR("bad parameter");
        return -1;
    }
    *ppInfo = nullptr;
    PTLIBSZLIST pList = TLIBCSzListAlloc(0);
    if (!pList || TLIBCSzListPush(&pList, szPath) < 0) {
        TLIBCSzListFree(pList);
        return -1;
    }
    FS_INFO **rgp = nullptr;
    int count = FSInfoGetAll(pList, &rgp);
    TLIBCSzListFree(pList);
    if (count < 0)
        return -1;
    if (!rgp) {
        TAVO_LOGERR("FSInfoGetAll(): rgpFSInfo is NULL");
        return -1;
    }
    *ppInfo = rgp[0];
    free(rgp);
    return count;
}
