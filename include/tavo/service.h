/* Service links and service records.
 *
 * Built-in services that keep their data on a volume are reached through
 * a fixed symbolic link under /var/services that points at the current
 * folder of the service. Service description files are installed into
 * the folders the firewall and the web front end learn the services
 * from; firewall rules name service records in their "ports". */
#ifndef TAVO_SERVICE_H
#define TAVO_SERVICE_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define TAVO_SERVICES_DIR "/var/services"
#define TAVO_FIREWALL_DIR "/etc/firewall"

/* Service ids (1-11). */
#define TAVO_SERVICE_WEB          1
#define TAVO_SERVICE_PHOTO        2
#define TAVO_SERVICE_NETBACKUP    3
#define TAVO_SERVICE_DOWNLOAD     4
#define TAVO_SERVICE_VIDEO        5
#define TAVO_SERVICE_MUSIC        6
#define TAVO_SERVICE_MYSQL        7
#define TAVO_SERVICE_SPOOL        8
#define TAVO_SERVICE_SURVEILLANCE 9
#define TAVO_SERVICE_HOMES        10
#define TAVO_SERVICE_PGSQL        11
#define TAVO_SERVICE_MAX          11

/* Kinds of service description folders. */
#define TAVO_SERVICE_CONF_SYSTEM  1 /* "/usr/tavo/etc/services.d" */
#define TAVO_SERVICE_CONF_PACKAGE 2 /* "/usr/local/etc/services.d" */

/* Folder kinds: how the folder name is made from the service name. */
#define TAVO_SERVICE_FOLDER_AT       0 /* "@" and the name */
#define TAVO_SERVICE_FOLDER_NAME     1 /* the name */
#define TAVO_SERVICE_FOLDER_DATABASE 2 /* "@database/" and the name */

/* Where a link may point: any target a symbolic link can hold. */
#define TAVO_SERVICE_PATH_SIZE 4096

typedef struct {
    int32_t id;
    int32_t fLinkUsable;       /* the link points at an existing folder */
    char szName[52];
    char szLinkPath[52];
    char szEnableKey[52];      /* key of /etc/tavoinfo.conf; empty for the spool */
    char szLinkTarget[TAVO_SERVICE_PATH_SIZE];  /* as read from the link */
    char szVolumePath[TAVO_SERVICE_PATH_SIZE];  /* the volume folder holding the target */
    char szFolderName[128];    /* the service's folder on a volume */
    int32_t fSupported;        /* the model supports the service */
    int32_t folderKind;        /* TAVO_SERVICE_FOLDER_* */
    int32_t setting1;          /* two settings carried for services outside */
    int32_t setting2;          /* this system */
    int32_t fExternalDisk;     /* the target lies on a USB or eSATA volume */
} TAVOSERVICESETTING;

/* Fills *pSetting from the service table, the support keys of
 * /etc.defaults/tavoinfo.conf and the service's link. 1 when the link
 * points at an existing folder, 0 when it is missing (target and volume
 * empty) or points at no folder, -1 (ERR_BAD_PARAMETERS for an id outside
 * 1-11 or a null record, ERR_UNKNOWN when the link cannot be read). */
int TAVOServiceSettingGet(int id, TAVOSERVICESETTING *pSetting);
/* Points the service's link at szFolder, making /var/services a folder
 * first when it is not one. 0, or -1 (ERR_BAD_PARAMETERS, ERR_MKDIR_FAILED,
 * ERR_NOT_ENOUGH_SPACE, ERR_REMOVE_FAILED, ERR_CREATE_FAILED); a failure
 * after the old link was removed leaves the service without a link. */
int TAVOServiceLinkSet(int id, const char *szFolder);
/* Copies the description file szFile into the folder of the kind (made
 * when missing), replacing an installed file of that name. 0, or -1
 * (ERR_BAD_PARAMETERS, ERR_FILE_NOT_FOUND, ERR_MKDIR_FAILED,
 * ERR_COPY_FAILED). */
int TAVOServiceConfInstall(const char *szFile, int kind);
/* 0 when szFile is a regular file and szDir holds no regular file of its
 * name; -1 with ERR_FILE_NOT_FOUND (no such source), ERR_NAME_EXISTS
 * (installed already) or ERR_BAD_PARAMETERS. */
int TAVOServiceConfFileVerify(const char *szFile, const char *szDir);
/* 1 when the absolute szPath (two characters at least) is a folder, links
 * followed; 0 when it is something else or missing; -1 for a bad path
 * (ERR_BAD_PARAMETERS) or another failure (ERR_STAT_FAILED). */
int TAVOShareCheckFolderState(const char *szPath);
/* Takes the service record szRecord out of the "SYS:" ports of every rule
 * (section "RULE...") of every file in /etc/firewall, in name order; a
 * rule left without records goes. 0, or -1 at the first file that cannot
 * be read or changed, or when the folder is empty or unreadable. */
int TAVOFirewallServRemoveRec(const char *szRecord);

/* PHP settings of the web server: the extension list (one line
 * "extension = NAME" per extension, commented out with ";" when off) and
 * the user-adjustable settings ("key= value" lines). */
#define TAVO_PHP_EXTENSION_CONF "/usr/tavo/etc/php/extension.ini"
#define TAVO_PHP_USER_SETTING   "/usr/tavo/etc/php/user-setting.ini"

/* Switches the extension line of szExtension ("mbstring.so") on or off;
 * an extension without a line is not added. The file is rewritten through
 * a temporary file only when a line changes. 0, or -1 (ERR_BAD_PARAMETERS,
 * ERR_OPEN_FAILED also for a missing file, ERR_WRITE_FAILED,
 * ERR_RENAME_FAILED). */
int TAVOServicePHPExtensionSet(const char *szExtension, int fOn);
/* Adds the folder szPath to the front of open_basedir of the user
 * settings (fAdd 1) unless it is one of its folders already, or takes it
 * out (fAdd 0); a ";" comment after the folders is dropped. 0, or -1
 * (ERR_BAD_PARAMETERS, or what the write recorded). */
int TAVOServicePHPOpenBaseDirSet(const char *szPath, int fAdd);

#ifdef __cplusplus
}
#endif

#endif
