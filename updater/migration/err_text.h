// The recorded SDK failure as the steps print it in "[0x%04X %s:%d]".
#pragma once

#include "tavo/err.h"

// The source unit of the last recorded failure; "" when none was
// recorded, as printf must not be given null.
inline const char *UPDTErrFileText(void)
{
    const char *sz = TLIBCErrGetFile();
    return sz ? sz : "";
}
