/* Users of the appliance: lookups through the user cache, stores, id
 * assignment, application privileges, the multi-result record of batch
 * stores, the caches themselves and the Windows-domain query.
 *
 * Accounts live in /etc/passwd, /etc/shadow, /etc/group, /etc/tavouser.conf,
 * /etc/tavoappprivilege.conf, /etc/group_desc and the Samba password file;
 * lookups read keyed record caches under /tmp that are rebuilt whenever a
 * source changed or a cache is missing or damaged. The text files stay the
 * authority: a store writes the cache and then the text files.
 *
 * A name with a backslash is a Windows-domain account, a name with "@" (and
 * no backslash) an LDAP account; both are answered by the name service
 * (getpwnam_r and friends), never by the cache. Every other name is local.
 *
 * Results: 0 (or a count) on success, -1 with the reason in the error
 * state, unless said otherwise. Null arguments give ERR_BAD_PARAMETERS. */
#ifndef TAVO_USER_H
#define TAVO_USER_H

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#include "tavo/bdb.h"
#include "tavo/err.h"
#include "tavo/list.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Kind of an account name; also a bit mask of enumerations. */
typedef enum {
    AUTH_MIN = 0,
    AUTH_LOCAL = 1,
    AUTH_DOMAIN = 2,
    AUTH_DOMAIN_USED = 4, /* domain users named in share permissions */
    AUTH_LDAP = 8,
    AUTH_ALL = 11,
    AUTH_MAX = 12,
} AUTH_TYPE;

/* One user in one allocated block that also holds its texts; an absent
 * text points at the empty text at the end of the block. */
typedef struct {
    char *szName;              /* as stored */
    char *szPasswd;            /* hash of the shadow record; "" when not read */
    int32_t pw_uid;            /* -1: TAVOUserSet assigns one */
    int32_t pw_gid;            /* -1: TAVOUserSet uses the users group (100) */
    char *szFullname;          /* description, decoded */
    char *pw_dir;
    char *pw_shell;
    int32_t expire;            /* days since 1970-01-01; -1 never */
    int32_t blDisallowChPasswd;
    char *szMail;              /* "" when none */
    AUTH_TYPE authType;        /* AUTH_LOCAL, AUTH_DOMAIN or AUTH_LDAP */
    int32_t oldAppPrivilege;   /* privilege number of /etc/tavouser.conf */
    size_t nAlloc;             /* bytes of the block */
} TAVOUSER, *PTAVOUSER;

/* The user cache: six databases "/tmp/.db.user" + suffix, opened together.
 * Keys are names upper-cased with their NUL, ids as "%016u". */
typedef struct {
    PTAVOBDB pPWDName;        /* ".name.2668": passwd line */
    PTAVOBDB pPWDUID;         /* ".uid.2668": uid -> upper-cased name; "#CURRENT_UID" */
    PTAVOBDB pPWDSMB;         /* ".smb.2668": Samba password line */
    PTAVOBDB pPWDTavoser;     /* ".misc.2668": "name:0:mail" */
    PTAVOBDB pPWDShadow;      /* ".shadow.2668": shadow line */
    PTAVOBDB pPWDTavoAppPriv; /* ".appprivilege.2668": privilege list records */
} TAVOUSERDB, *PTAVOUSERDB;

/* The group cache: three databases "/tmp/.db.group" + suffix. */
typedef struct {
    PTAVOBDB pGRPName;        /* ".name.2668": group line of only existing members */
    PTAVOBDB pGRPGID;         /* ".id.2668": gid -> name; "#CURRENT_GID" */
    PTAVOBDB pGRPDesc;        /* ".desc.2668": description */
} TAVOGROUPDB, *PTAVOGROUPDB;

/* Per-item results of a batch store. A new record is 80 bytes. */
typedef struct {
    uint32_t nItems;          /* items of the batch */
    uint32_t cbAlloc;         /* bytes of the block */
    int32_t fPluginFail;      /* 1 when a plug-in stage failed */
    TAVOERR rgErr[];          /* one code per item */
} TAVOMRESULT, *PTAVOMRESULT;

/* One node of TAVOLocalUserInfoEnum's list. */
typedef struct _tag_TAVOLOCALUSERINFO_ {
    struct _tag_TAVOLOCALUSERINFO_ *pNext;
    int32_t uid;
    int32_t gid;
    char *szName;             /* a copy, freed with the node */
} TAVOLOCALUSERINFO, *PTAVOLOCALUSERINFO;

/* Kind of a name: AUTH_DOMAIN with a backslash, else AUTH_LDAP with "@",
 * else AUTH_LOCAL. AUTH_MIN for null. */
AUTH_TYPE TAVOAccountNameKind(const char *szName);

/* Looking users up. */

/* The user of szName (any letter case for local names) into *ppUser: a
 * null *ppUser gets a new block, a block of the caller is reused or
 * enlarged. ERR_NO_SUCH_USER when there is none; ERR_LOCK_FAILED when the
 * password lock cannot be had in 5 seconds. On failure *ppUser is as it
 * was (a reused block may have been refilled only on success). */
int TAVOUserGet(const char *szName, PTAVOUSER *ppUser);
/* The local user whose uid is uid, as TAVOUserGet. */
int TAVOUserGetByUid(uint32_t uid, PTAVOUSER *ppUser);
void TAVOUserFree(PTAVOUSER pUser);
/* Copies the fields and texts of pFields (texts may be null: empty) into
 * *ppUser, reused when large enough. A text lying inside the block being
 * refilled is refused (ERR_BAD_PARAMETERS). */
int TAVOUserFill(PTAVOUSER *ppUser, const TAVOUSER *pFields);
/* Uid and gid of the user (either address may be null, not both); -1
 * also when the id asked for is -1. */
int TAVOUserGetUGID(const char *szName, int32_t *pUid, int32_t *pGid);
/* 1 when the expiry day has ended in the appliance's time zone, 0 when not
 * (and for a negative day). */
int TAVOUserIsExpired(int32_t expire);

/* Appends the user names of the kinds in mask (at least one of the bits
 * 1, 2, 4, 8), local ones in ascending order of their upper-cased names,
 * to *ppList. Local users with a uid below 1024 (but 1022), and the guest
 * (uid 1025) when guestsupport is "no", are left out. The number of names
 * appended. */
int TAVOUserEnum(PTLIBSZLIST *ppList, int mask);
/* A new list of every listed local user (as TAVOUserEnum) with uid and
 * gid, in key order, into *ppHead; the number of nodes. */
int TAVOLocalUserInfoEnum(PTAVOLOCALUSERINFO *ppHead);
void TAVOLocalUserInfoFree(PTAVOLOCALUSERINFO pHead);

/* The names of the null-terminated rgszName that exist, in order and each
 * once, joined by "," into *pszList (a null or malloc'd buffer of *pcbList
 * bytes, enlarged as needed). "nobody" is dropped; a domain name is kept
 * only while the appliance is joined to a domain; other names only when
 * the user cache knows them, as stored. A group reference ("@name") fails
 * the call with ERR_FORMAT_ERROR. */
int TAVOUserGetValidUserList(const char *const rgszName[], char **pszList, size_t *pcbList);
/* The same for the comma-separated szNames with caches the caller opened;
 * "@group" is kept, as "@" and the stored name, when the group cache knows
 * the group. */
int TAVOUserGetValidUserList2(const char *szNames, char **pszList, size_t *pcbList, PTAVOGROUPDB pGroupDb,
                              PTAVOUSERDB pUserDb);
/* A free uid between 1024 and 5120 after "#CURRENT_UID", wrapping;
 * ERR_TOO_MANY_USERS when all are taken. */
int TAVOUserGetFreeUid(PTAVOUSERDB pUserDb, int32_t *pUid);

/* Storing users. */

/* Stores count users: rgszOldName[i] null creates rgpUser[i] (uid -1
 * assigns a free uid, gid -1 gives 100), else changes (and may rename)
 * the user of that name (uid -1 keeps the uid, but a uid of 1022 is
 * renewed). The home folder is "/var/services/homes/<name>". Runs the
 * "user_set" plug-ins around the batch under the password, group and
 * Samba locks, writes the text files back from the cache, and follows a
 * rename in the Samba configuration and the group file. Per-user results
 * go into *ppMResult (a record from TAVOMResultAlloc, enlarged as needed).
 * 0 when every user was stored. */
int TAVOUserSet(const char *const rgszOldName[], const TAVOUSER *const rgpUser[], int count,
                PTAVOMRESULT *ppMResult);

/* Multi-result records. */

PTAVOMRESULT TAVOMResultAlloc(void);
void TAVOMResultFree(PTAVOMRESULT pMResult);
/* Makes room for n items, sets nItems to n, clears the plug-in flag and
 * sets every code to errStart. */
int TAVOMResultPrepare(PTAVOMRESULT *ppMResult, uint32_t n, TAVOERR errStart);
/* Sets the code of item idx (below nItems). */
int TAVOMResultSet(PTAVOMRESULT pMResult, uint32_t idx, TAVOERR err);
/* 1 when there is at least one item and every code is 0, else 0. */
int TAVOMResultIsSuccess(const TAVOMRESULT *pMResult);
/* 1 unless the plug-in flag is 1. */
int TAVOMResultIsPluginSuccess(const TAVOMRESULT *pMResult);

/* Application privileges. */

/* A new list of the user's application privileges (the default list
 * when the user has none of its own), or null: always for "admin" and
 * "guest", and on failure. */
PTLIBSZLIST TLIBUserPrivilegeGet(const char *szUser);
/* Stores sorted copies of the lists (a null list removes the user's
 * privileges; the user must then exist) and writes the text files back. */
int TLIBUserPrivilegeSet(const char *const rgszUser[], const PTLIBSZLIST rgpList[], int count);
int TLIBUserPrivilegeSetOne(const char *szUser, const TLIBSZLIST *pList);
/* Writes the line "name:priv:priv...\n" of /etc/tavoappprivilege.conf, each
 * privilege's own ":" escaped. */
int TLIBUserPrivilegeDump(FILE *fp, const char *szUser, const TLIBSZLIST *pList);

/* Windows domain. */

/* Reads the section "global" of the Samba configuration: the domain name
 * (the realm for security "ads", else the workgroup) into szDomain, cut to
 * cbDomain; *pfDomainMode 1 for security "domain" or "ads"; *pfFileService
 * (when given) 1 when the file service runs. Joined to a domain means both
 * are 1. */
int WINIQuery1(char *szDomain, int cbDomain, int *pfDomainMode, int *pfFileService);

/* A change of the Windows network membership. Only leaving a domain for
 * a workgroup is built: fDomain 0 and the workgroup's name; the other
 * fields are for joining and stay empty. */
typedef struct {
    int fDomain;
    char szWorkgroup[64];
    char szDomain[256];
    char szAdmin[128];
    char szPassword[128];
} TAVOWINJOIN;

/* Applies the membership to the section "global" of the Samba
 * configuration under the Samba lock: "security" becomes "user",
 * "workgroup" the name, and the domain's "realm" and "password server"
 * go. 0; -1 (ERR_BAD_PARAMETERS for an empty or unusable name,
 * ERR_NOT_SUPPORT for joining a domain, ERR_LOCK_FAILED, what the file
 * change recorded). */
int TAVOWinJoin1(const TAVOWINJOIN *pJoin);

/* Stores whether the appliance counts as joined: "domainjoined" of
 * /etc/tavoinfo.conf "yes" or "no". 0, or -1. */
int TAVOWinDomainJoinedSet(int fJoined);

/* The caches. The caller holds the password lock (and the group lock for
 * the group cache) while a cache is open; nothing stays open between
 * calls of the functions above. */

/* Opens the six files of the user cache under szBase with flags
 * (O_RDONLY or O_RDWR). 0 when usable, 1 when open but to be rebuilt (files
 * that could not be opened were created, only for "/tmp/.db.user"), -1. */
int TAVOUserDBOpenFile(const char *szBase, int flags, PTAVOUSERDB pUserDb);
/* Opens "/tmp/.db.user", rebuilding it first when a file is missing,
 * damaged or deprecated or a source changed since it was synchronised. */
int TAVOUserDBOpen(int flags, PTAVOUSERDB pUserDb);
/* Closes every open file; -1 when a close reported a lost write. */
int TAVOUserDBClose(PTAVOUSERDB pUserDb);
/* Builds the cache from the text files into temporary files and renames
 * them over the cache. */
int TAVOUserDBRebuild(void);
/* The cache record of szName (local or not) into *ppUser, as TAVOUserGet. */
int TAVOUserDBGet(PTAVOUSERDB pUserDb, const char *szName, PTAVOUSER *ppUser);
/* Writes the text files back from a cache opened for writing, and
 * records the new files as its sources. */
int TAVOUserDBDump(PTAVOUSERDB pUserDb);

int TAVOGroupDBOpenFile(const char *szBase, int flags, PTAVOGROUPDB pGroupDb);
int TAVOGroupDBOpen(int flags, PTAVOGROUPDB pGroupDb);
int TAVOGroupDBClose(PTAVOGROUPDB pGroupDb);
int TAVOGroupDBRebuild(void);

#ifdef __cplusplus
}
#endif

#endif
