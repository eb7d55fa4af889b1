/* File-system and volume path queries, answered from the kernel's mount
 * table and statfs(2); nothing is cached. */
#ifndef TAVO_STORAGE_H
#define TAVO_STORAGE_H

#include <stdint.h>

#include "tavo/list.h"

#ifdef __cplusplus
extern "C" {
#endif

#define TAVO_MOUNTS "/proc/mounts"

/* Filter of TAVOFSPathEnum. */
#define TAVO_FS_RW 0x1 /* read-write mounts (options beginning "rw") */
#define TAVO_FS_RO 0x2 /* read-only mounts (options beginning "ro") */
typedef struct {
    const char *szPrefix; /* only mount points beginning with it, or null */
    uint32_t flags;       /* 0: any mount */
} TAVO_FS_PATH_FILTER;

typedef enum {
    FS_TYPE_REISERFS = 0, FS_TYPE_VFAT = 1, FS_TYPE_EXT3 = 2, FS_TYPE_EXT4 = 3,
    FS_TYPE_NTFS = 4, FS_TYPE_CIFS = 5, FS_TYPE_HFSPLUS = 6, FS_TYPE_ISO9660 = 7,
    FS_TYPE_UDF = 8,
} FS_TYPE;

#define FS_MOUNT_RW 1
#define FS_MOUNT_RO 2

typedef struct {
    char szPath[256];      /* the mount point, as asked for */
    char szDevice[256];    /* the mounted device, as in the mount table */
    uint64_t ullAvail;     /* available bytes */
    uint64_t ullTotal;     /* total bytes */
    int32_t mountMode;     /* FS_MOUNT_RW or FS_MOUNT_RO */
    int32_t type;          /* FS_TYPE */
} FS_INFO;

/* Volume kinds (bits) of TAVOVolumePathParse. */
#define TAVO_VOLUME_INTERNAL 0x1 /* "/volume<N>" */
#define TAVO_VOLUME_X        0x2 /* "/volumeX<N>" */
#define TAVO_VOLUME_USB      0x4 /* "/volumeUSB<N>" */
#define TAVO_VOLUME_SATA     0x8 /* "/volumeSATA<N>" */
typedef struct {
    int32_t number;
    int32_t kind;
} TAVO_VOLUME;

/* Appends the matching mount points in mount-table order (aufs never);
 * 0, or -1. */
int TAVOFSPathEnum(const TAVO_FS_PATH_FILTER *pFilter, PTLIBSZLIST *ppList);
/* One record per asked mount point that is mounted, in *prgpInfo (the
 * caller frees each record and the array); their number, or -1. */
int FSInfoGetAll(const TLIBSZLIST *pPaths, FS_INFO ***prgpInfo);
/* 1 and the record, 0 and null when nothing is mounted there, or -1. */
int FSInfoGet(const char *szPath, FS_INFO **ppInfo);
/* Available bytes of the file system holding szPath; 0 on error. */
uint64_t TAVOFSGetFSAvailSize(const char *szPath);
/* Bytes of the regular files under szDir (names beginning with "." are
 * not counted); 0 on error. */
uint64_t TAVOFSGetFullDirSize(const char *szDir);
/* 1 and the record for a volume path, 0 when not one, -1 on bad arguments. */
int TAVOVolumePathParse(const char *szPath, TAVO_VOLUME *pVolume);
/* Size in 512-byte sectors of partition iPart of disk szDisk ("hda" or
 * "/dev/hda"), its start sector and type; -1 on failure. */
int64_t RCPartitionConfigs(int iPart, const char *szDisk, uint64_t *pStart, int *pType);

#ifdef __cplusplus
}
#endif

#endif
