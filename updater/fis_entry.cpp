// Big-endian words of the FIS directory entries.
#include <endian.h>

#include <cstring>

#include "updater.h"

// memcpy reads the four bytes without assuming the array is aligned for a uint32_t, and be32toh
// turns the big-endian word into host order.
uint32_t UPDTFisGet(const uint8_t be[4])
{
    uint32_t v;
    memcpy(&v, be, 4);
    return be32toh(v);
}

void UPDTFisPut(uint8_t be[4], uint32_t value)
{
    uint32_t v = htobe32(value);
    memcpy(be, &v, 4);
}

void UPDTFisName(const FIS_ENTRY *pEntry, char *szName)
{
    // The name may fill its whole field with no terminator, so strnlen caps it, and szName needs
    // one byte more than the field.
    size_t len = strnlen(pEntry->name, sizeof(pEntry->name));
    memcpy(szName, pEntry->name, len);
    szName[len] = '\0';
}
