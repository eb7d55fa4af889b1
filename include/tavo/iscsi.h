/* iSCSI configuration: targets, logical units (LUNs), access-control
 * entries and the mapping of LUNs to targets, each kind in its own
 * sectioned file under /usr/tavo/etc (lines "\t<key>=<value>").
 *
 * Every operation takes the iSCSI configuration lock (the storage-space
 * named lock, exclusive) and rewrites the file it changes through a
 * temporary file. */
#ifndef TAVO_ISCSI_H
#define TAVO_ISCSI_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define TAVO_ISCSI_TARGET_CONF  "/usr/tavo/etc/iscsi_target.conf"
#define TAVO_ISCSI_LUN_CONF     "/usr/tavo/etc/iscsi_lun.conf"
#define TAVO_ISCSI_ACL_CONF     "/usr/tavo/etc/iscsi_acl.conf"
#define TAVO_ISCSI_MAPPING_CONF "/usr/tavo/etc/iscsi_mapping.conf"

/* The initiator list every initiator belongs to. */
#define TAVO_ISCSI_DEFAULT_ACL "iqn.2000-01.com.tavo:default.acl"

#define TAVO_ISCSI_AUTH_NONE   0
#define TAVO_ISCSI_AUTH_CHAP   1
#define TAVO_ISCSI_AUTH_MUTUAL 2

#define TAVO_ISCSI_LUN_FILE  1
#define TAVO_ISCSI_LUN_BLOCK 2

typedef struct {
    int tid;
    int fEnabled;
    int fHdrDigest;
    int fDataDigest;
    char szName[256]; /* "Target-<n>" */
    char szIqn[256];
    int recvSegBytes;
    int sendSegBytes;
    int maxSessions;
    int authType; /* TAVO_ISCSI_AUTH_* */
    char szUser[64];
    char szPassword[64];
    char szMutualUser[64];
    char szMutualPassword[64];
    int fBackup;
} TAVOISCSITARGET;

typedef struct {
    int lid;
    int fPreAlloc;
    int fBackup;
    int fVaai;
    uint64_t cbSize;
    char szName[256];
    char szPath[4096];
    int kind; /* TAVO_ISCSI_LUN_* */
} TAVOISCSILUN;

/* 1 when a target carries the name, 0 when none does, -1 on error. */
int TAVOISCSITargetNameExist(const char *szName);
/* Adds (or replaces) the target's section "iSCSI_T<tid>"; removes it. */
int TAVOISCSIConfTargetAdd(const TAVOISCSITARGET *pTarget);
int TAVOISCSIConfTargetRemove(const TAVOISCSITARGET *pTarget);
/* The access entry "iSCSI_ACL_T<tid>_<list>" with its authority. */
int TAVOISCSIConfAclAdd(int tid, const char *szAclName, int authority);
int TAVOISCSIConfAclRemove(int tid, const char *szAclName);
/* The LUN's section "iSCSI_L<lid>". */
int TAVOISCSIConfLunAdd(const TAVOISCSILUN *pLun);
int TAVOISCSIConfLunRemove(const TAVOISCSILUN *pLun);
/* The mapping "iSCSI_MAP_T<tid>_L<lid>" under which initiators see the
 * LUN as mappedLun. */
int TAVOISCSIConfMappingAdd(int tid, int lid, int mappedLun);

#ifdef __cplusplus
}
#endif

#endif
