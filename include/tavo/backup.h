/* Backup sets: what to back up, where to, and the state of the last run,
 * kept in one sectioned file per kind of destination (one section per
 * set, named after it; lines "\t<key>=\"<value>\""), and the host
 * identity that names a set's folder at its destination.
 *
 * Records come from TAVOBackupConfGetAll as an array of record pointers,
 * each record and each of its texts allocated on its own; a caller that
 * replaces a text frees the old one and stores a malloc()ed copy, so that
 * TAVOBackupConfFreeAll can free it. Set files that hold a server password
 * or a cloud key are created 0600; a rewrite keeps a file's owner and mode. */
#ifndef TAVO_BACKUP_H
#define TAVO_BACKUP_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Kinds of sets, with their files. */
#define TAVO_BKP_KIND_NET   0 /* "/etc/tavonetbkp.conf" */
#define TAVO_BKP_KIND_LOCAL 1 /* "/etc/tavolocalbkp.conf" */
#define TAVO_BKP_KIND_S3    2 /* "/etc/tavonetbkps3.conf" */

#define TAVO_NETBKP_CONF   "/etc/tavonetbkp.conf"
#define TAVO_LOCALBKP_CONF "/etc/tavolocalbkp.conf"
#define TAVO_NETBKPS3_CONF "/etc/tavonetbkps3.conf"

/* Destination types of local sets ("dest_type"). */
#define TAVO_LOCALBKP_DEST_NONE     (-1) /* absent or unknown; written empty */
#define TAVO_LOCALBKP_DEST_INTERNAL 0    /* "internal" */
#define TAVO_LOCALBKP_DEST_USB      1    /* "usb" */
#define TAVO_LOCALBKP_DEST_ESATA    2    /* "esata" */
#define TAVO_LOCALBKP_DEST_USBBKP   3    /* "usbbkp" */
#define TAVO_LOCALBKP_DEST_ESATABKP 4    /* "esatabkp" */

/* Data versions of network sets ("data_version"). */
#define TAVO_NETBKP_DATA_3_0 1 /* "nxm_3_0" */
#define TAVO_NETBKP_DATA_3_1 2 /* "nxm_3_1" */

/* The host identity text: at most 79 characters. */
#define TAVO_BKP_HOST_ID_SIZE 80

/* A network set; the key of each field, and its value when the key is
 * absent, in brackets. */
typedef struct {
    int32_t lastStatus;     /* "last_bkp_status" (-1) */
    int32_t ssh;            /* "ssh" (0) */
    int32_t compression;    /* read from "compression", written as "data_compression" (0) */
    int32_t blockBkp;       /* "blockbkp" (0) */
    int32_t incrBkp;        /* "incrbkp" (0) */
    int32_t metadataBkp;    /* "metadatabkp" (1); never written */
    int32_t eaBkp;          /* "tavoeabkp" (1); never written */
    int32_t serverType;     /* "server_type" (1) */
    char *szSetName;        /* the section name */
    char *szServer;         /* "bkp_server" ("") */
    char *szIP;             /* "bkp_ip" ("") */
    char *szAuthUser;       /* "bkp_auth_user" ("") */
    char *szPass;           /* "server_pass" (""): a secret, never logged */
    char *szLastTime;       /* "last_bkp_time" ("") */
    char *szModule;         /* "bkp_module" ("") */
    char *szPass2;          /* "server_pass2" (""): a secret, never logged */
    char *szFolders;        /* "bkp_folders" ("") */
    char *szApps;           /* "bkp_apps" ("") */
    int32_t dataVersion;    /* "data_version" (1): TAVO_NETBKP_DATA_* */
    char *szLastUser;       /* "last_bkp_user" ("") */
    char *szDestDir;        /* "dest_directory" (the host identity); never written */
    char *szTaskId;         /* "task_id" (host identity "_0"); never written */
    int32_t maxConfVersion; /* "maxConfVersion" (1) */
    int32_t bandwidthLimit; /* "bandwidthlimit" (0) */
    int32_t fBandwidthLimit; /* 1 when a limit is set: the value is not 0 */
} TAVONETBKPCONF;

/* A local set. */
typedef struct {
    int32_t destType;       /* "dest_type" (-1): TAVO_LOCALBKP_DEST_* */
    char *szSetName;        /* the section name */
    char *szDestId;         /* "dest_id" ("") */
    char *szDestShare;      /* "dest_share" ("") */
    char *szFolders;        /* "bkp_folders" ("") */
    char *szApps;           /* "bkp_apps" ("") */
    char *szLastTime;       /* "last_bkp_time" ("") */
    char *szLastResult;     /* "last_bkp_result" ("") */
    int32_t maxConfVersion; /* "maxConfVersion" (1) */
    int32_t incrBkp;        /* "incrbkp" (0) */
    int32_t metadataBkp;    /* "metadatabkp" (1); never written */
    int32_t eaBkp;          /* "tavoeabkp" (1); never written */
    char *szTaskId;         /* "task_id" (host identity "_0"); never written */
    char *szDestDir;        /* "dest_directory" ("LocalBackup"); never written */
} TAVOLOCALBKPCONF;

/* A cloud (S3) set. */
typedef struct {
    char *szSetName;        /* the section name */
    char *szLastTime;       /* "last_bkp_time" ("") */
    char *szFolders;        /* "bkp_folders" ("") */
    char *szApps;           /* "bkp_apps" ("") */
    char *szAccessKey;      /* "accesskey" (""): a secret, never logged */
    char *szSecretKey;      /* "secretkey" (""): a secret, never logged */
    char *szBucketName;     /* "bucket_name" ("") */
    int32_t maxConfVersion; /* "maxConfVersion" (1) */
    int32_t lastStatus;     /* "last_bkp_status" (-1) */
    int32_t incrBkp;        /* "incrbkp" (0) */
    int32_t metadataBkp;    /* "metadatabkp" (1); never written */
    int32_t eaBkp;          /* "tavoeabkp" (1); never written */
    char *szTaskId;         /* "task_id" (host identity "_0"); never written */
    char *szDestDir;        /* "dest_directory" (the host identity); never written */
} TAVONETBKPS3CONF;

/* Reads every set of the kind in file order into *prgpConf: an array of
 * pointers to records of the kind's type. The number of sets (0, and a
 * null array, when the file is missing or has no section), or -1 with
 * nothing returned (ERR_BAD_PARAMETERS for an unknown kind, ERR_OPEN_FAILED,
 * ERR_READ_FAILED, ERR_OUT_OF_MEMORY). */
int TAVOBackupConfGetAll(int kind, void ***prgpConf);
/* Frees the records, their texts and the array. */
void TAVOBackupConfFreeAll(void **rgpConf, int count, int kind);

/* Write one set: with an old set name (not null, not empty) whose section
 * exists, that section is rewritten under the record's set name, keys the
 * record does not carry keeping their values; otherwise the set is added.
 * 0, or -1 (ERR_BAD_PARAMETERS without a set name, ERR_SECTION_EXISTS
 * when the new name belongs to another set, and what the file change
 * recorded). */
int TAVONetBkpConfSetOne(const char *szOldName, const TAVONETBKPCONF *pConf);
int TAVOLocalBkpConfSetOne(const char *szOldName, const TAVOLOCALBKPCONF *pConf);
int TAVONetBkpS3ConfSetOne(const char *szOldName, const TAVONETBKPS3CONF *pConf);

/* The host identity: the host name, "_" and the hardware address of eth0
 * as 12 upper-case hex digits, into szBuf (TAVO_BKP_HOST_ID_SIZE is
 * enough). 0, or -1 (ERR_BAD_PARAMETERS, ERR_SYS_UNKNOWN when a query
 * fails, ERR_NOT_ENOUGH_MEMORY when it does not fit). */
int TAVOBkpCreateHostMac(char *szBuf, int cbBuf);

#ifdef __cplusplus
}
#endif

#endif
