/* Groups of the appliance: lookups through the group cache, enumeration,
 * members and stores. Names and results as in tavo/user.h. */
#ifndef TAVO_GROUP_H
#define TAVO_GROUP_H

#include <stdint.h>

#include "tavo/list.h"
#include "tavo/user.h"

#ifdef __cplusplus
extern "C" {
#endif

/* One group in one allocated block. */
typedef struct {
    char *szName;
    int32_t nGid;              /* -1: TAVOGroupSet assigns one */
    char **rgszMem;            /* member names, null-terminated */
    AUTH_TYPE authType;
    size_t nAlloc;             /* bytes of the block */
} TAVOGROUP, *PTAVOGROUP;

/* A new block of the group (rgszMem null: no members). */
int TAVOGroupAlloc2(const char *szName, int32_t nGid, const char *const *rgszMem, AUTH_TYPE authType,
                    PTAVOGROUP *ppGroup);
void TAVOGroupFree(PTAVOGROUP pGroup);

/* The group of szName into *ppGroup (null: a new block; else the block is
 * replaced and the old one freed). ERR_NO_SUCH_GROUP when there is none. */
int TAVOGroupGet(const char *szName, PTAVOGROUP *ppGroup);
/* Its gid; -1 also when the gid is -1. */
int TAVOGroupGetGID(const char *szName, int32_t *pGid);

/* Appends the group names of the kinds in mask (1, 2 or 8) in ascending
 * order of their upper-cased names. Of the local groups only "users",
 * "administrators", the group of gid 102 and groups above gid 65535 are
 * listed. The number of names appended. */
int TAVOGroupEnum(PTLIBSZLIST *ppList, int mask);
/* Appends the group's existing members; for "users" every local user. */
int TAVOGroupListMember(const char *szGroup, PTLIBSZLIST *ppList);

/* Stores a local group and writes /etc/group and /etc/group_desc. A gid of
 * -1 assigns a free one above 65535 to the group of that name (new or
 * not); a gid that belongs to a group of another name renames that group;
 * otherwise the group of that name is created or changed. Members that do
 * not exist are left out. Runs the "group_set" plug-ins around the change.
 * ERR_AUTH_TYPE for a domain or LDAP group. */
int TAVOGroupSet(const TAVOGROUP *pGroup);

/* Sets "admin users" of the Samba configuration's section "global" to the
 * domain's administrators groups (empty when not in a domain). */
int TAVOGroupAddDomainAdminGrp(void);

/* Group cache internals (see TAVOUserDBOpen). */

/* A group line "name:x:gid:member,member" into *ppGroup (as
 * TAVOGroupGet): ERR_FORMAT_ERROR unless 4 fields, ERR_INVALID_GROUPNAME
 * for an empty name. */
int TAVOGroupDBUnpack(const char *szLine, PTAVOGROUP *ppGroup);
/* The group at the cursor of pGRPName (moved as its cursor type says),
 * as TAVOGroupDBUnpack; ERR_BDB_CURSOR_FINISH past the last one. */
int TAVOGroupDBGetByCursor(PTAVOGROUPDB pGroupDb, PTAVOGROUP *ppGroup);

#ifdef __cplusplus
}
#endif

#endif
