/* The two requests that the appliance's kernel adds to the MTD driver.
 * Their records are in the platform's native word order; the request
 * numbers come from the ioctl encoding of the platform, so never compare
 * them with literal numbers. */
#ifndef TAVO_MTD_KERNEL_EXT_H
#define TAVO_MTD_KERNEL_EXT_H

#include <linux/ioctl.h>
#include <stdint.h>

/* Partition range record: the device then reads, writes and erases this
 * flash range, and its size becomes `size`. */
struct mtd_part_range_user {
    uint32_t start; /* flash address */
    uint32_t size;  /* bytes */
};

/* FIS entry update record, sent to the FIS directory's own device: the
 * directory entry called `name` gets the three values. */
struct mtd_fis_entry_user {
    char name[16];        /* NUL-padded, at most 15 characters */
    uint32_t flash_base;
    uint32_t size;
    uint32_t data_length;
};

#ifdef __cplusplus
static_assert(sizeof(struct mtd_part_range_user) == 8, "range record is 8 bytes");
static_assert(sizeof(struct mtd_fis_entry_user) == 28, "FIS update record is 28 bytes");
#else
_Static_assert(sizeof(struct mtd_part_range_user) == 8, "range record is 8 bytes");
_Static_assert(sizeof(struct mtd_fis_entry_user) == 28, "FIS update record is 28 bytes");
#endif

/* Move or resize the partition of this device. */
#define MEMSETPARTRANGE _IOW('M', 0x16, struct mtd_part_range_user)
/* Rewrite one entry of the FIS directory. */
#define MEMSETFISENTRY _IOW('M', 0x17, struct mtd_fis_entry_user)

#endif
